// File queries of Helpers and the BSD calls.
#include "resfork/Helpers.h"
#include "carbon/ResourceForkFormat.h"
#include "forks/ForkStore.h"
#include "resfork/BSD.h"
#include "resfork/Errors.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class HelpersTest : public ::testing::Test {
protected:
    // Builds a native path inside the test's temporary folder, encoded with QFile::encodeName.
    QByteArray path(const QByteArray &name) const
    {
        return QFile::encodeName(dir.path()) + '/' + name;
    }

    // Creates a one-byte file with the given mode. When a type is given, it also writes 32 bytes
    // of Finder info whose first four bytes are the type and the rest zero. An empty type leaves
    // the file without Finder info.
    FolderItemPtr file(const QByteArray &name, const QByteArray &type = {}, mode_t mode = 0644)
    {
        const QByteArray p = path(name);
        EXPECT_TRUE(testfiles::writeFile(p, "x", mode));
        if (!type.isEmpty()) {
            QByteArray info(32, '\0');
            info.replace(0, 4, type);
            EXPECT_EQ(forks::writeFinderInfo(p, info), forks::Status::Ok);
        }
        return FolderItem::fromNativePath(p);
    }

    QTemporaryDir dir;
};

// Packs the first four bytes big-endian. For example, "TEXT" is 0x54 0x45 0x58 0x54, which is
// 0x54455854 = 1413830740. Extra characters are ignored ("TEXTS"), short text is padded with zero
// bytes on the right ("AB" gives 0x41420000), and characters are read as Mac Roman bytes.
TEST(Str4ToInt, ReadsFirstFourBytesBigEndian)
{
    const struct {
        QString text;
        uint32_t value;
    } cases[] = {
        {"TEXT", 1413830740u},          {"URL ", 1431456800u}, {"    ", 0x20202020u},
        {"TEXTS", 0x54455854u},         {"AB", 0x41420000u},   {"", 0u},
        {u"\u2022abc"_qs, 0xA5616263u}, // Mac Roman bullet
    };
    for (const auto &c : cases)
        EXPECT_EQ(Helpers::Str4ToInt(c.text), c.value) << c.text.toStdString();
    // Raw bytes count as they are: a zero byte in the middle does not end the text.
    EXPECT_EQ(Helpers::Str4ToInt(QByteArray("\xff\x00\x01", 3)), 0xFF000100u);
}

TEST_F(HelpersTest, MacTypeIsTheFourCharactersWithoutQuotes)
{
    EXPECT_EQ(Helpers::MacType(file("t", "TEXT")), "TEXT");
    EXPECT_EQ(Helpers::MacType(file("u", "URL ")), "URL ");
    // A file without Finder info and a missing file both give an empty type rather than an error.
    EXPECT_EQ(Helpers::MacType(file("none")), "");
    const QString roman = Helpers::MacType(file("r", "\xa5"
                                                     "abc"));
    EXPECT_EQ(roman, u"\u2022abc"_qs);
    // Converting the text back gives the original byte 0xA5, so the Mac Roman mapping works both
    // ways.
    EXPECT_EQ(Helpers::Str4ToInt(roman), 0xA5616263u) << "round trip to the number";
    EXPECT_EQ(Helpers::MacType(FolderItem::fromNativePath(path("missing"))), "");
}

TEST_F(HelpersTest, UTIAndKind)
{
    // The UTI comes from the name extension, the Finder type code ("clpt") or the execute bit. A
    // missing file gives empty strings for both UTI and Kind.
    EXPECT_EQ(Helpers::UTI(file("a.txt")), "public.plain-text");
    EXPECT_EQ(Helpers::Kind(file("a.txt")), "Plain Text Document");
    EXPECT_EQ(Helpers::UTI(file("clip", "clpt")), "com.apple.finder.textclipping");
    EXPECT_EQ(Helpers::UTI(file("loc.webloc")), "com.apple.web-internet-location");
    EXPECT_EQ(Helpers::UTI(file("run", {}, 0755)), "public.unix-executable");
    EXPECT_EQ(Helpers::UTI(FolderItem::fromNativePath(path("missing"))), "");
    EXPECT_EQ(Helpers::Kind(FolderItem::fromNativePath(path("missing"))), "");
}

TEST_F(HelpersTest, MacFSRef)
{
    const auto ref = Helpers::MacFSRef(file("f"));
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(ref->size(), 80);
    EXPECT_FALSE(Helpers::MacFSRef(FolderItem::fromNativePath(path("missing"))).has_value());
    // A FolderItem with an empty path yields no reference, just like a missing file.
    EXPECT_FALSE(Helpers::MacFSRef(std::make_shared<FolderItem>(QByteArray())).has_value());
}

TEST_F(HelpersTest, ResourceForkLength)
{
    const FolderItemPtr none = file("none");
    EXPECT_EQ(Helpers::ResourceForkLength(none), 0);
    const FolderItemPtr with = file("with");
    ASSERT_EQ(forks::writeResourceFork(with->NativePath(), rsrcfork::emptyFork()),
              forks::Status::Ok);
    // The fork written here is 286 bytes. A file without a fork reports 0 through Helpers, while
    // the BSD call reports -1 for a path that does not exist.
    EXPECT_EQ(Helpers::ResourceForkLength(with), 286);
    EXPECT_EQ(BSD::ResourceForkLength(path("missing")), -1);
}

TEST_F(HelpersTest, NilFileRaises)
{
    EXPECT_THROW(Helpers::ResourceForkLength(nullptr), NilObjectException);
    EXPECT_THROW(Helpers::MacType(nullptr), NilObjectException);
    EXPECT_THROW(Helpers::UTI(nullptr), NilObjectException);
    EXPECT_THROW(Helpers::Kind(nullptr), NilObjectException);
    EXPECT_THROW(Helpers::MacFSRef(nullptr), NilObjectException);
}

TEST_F(HelpersTest, LstatGetMode)
{
    const QByteArray p = file("m", {}, 0755)->NativePath();
    // Sets the mode explicitly, so the check below does not depend on how writeFile applied the
    // requested mode.
    ASSERT_EQ(::chmod(p.constData(), 0755), 0);
    uint16_t mode = 0;
    ASSERT_TRUE(BSD::lstat_get_mode(p, mode));
    // Masking with 07777 drops the file-type bits and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(mode & 07777, 0755);
    EXPECT_TRUE(S_ISREG(mode));

    const QByteArray link = path("link");
    ASSERT_EQ(::symlink(p.constData(), link.constData()), 0);
    ASSERT_TRUE(BSD::lstat_get_mode(link, mode));
    EXPECT_TRUE(S_ISLNK(mode)) << "the link itself";

    // This sentinel shows that a failed lstat leaves the output argument untouched.
    mode = 0x1234;
    EXPECT_FALSE(BSD::lstat_get_mode(path("missing"), mode));
    EXPECT_EQ(mode, 0x1234);
}

TEST_F(HelpersTest, ChmodWritesOnlyPermissionBitsAndNeverFollowsLinks)
{
    const QByteArray target = file("target", {}, 0755)->NativePath();
    ASSERT_EQ(::chmod(target.constData(), 0755), 0);
    uint16_t mode = 0;
    ASSERT_TRUE(BSD::lstat_get_mode(target, mode));
    // The mode as lstat gave it, file-type bits included, minus execute.
    EXPECT_EQ(BSD::chmod(target, mode & ~0111), 0);
    EXPECT_EQ(testfiles::permissions(target), 0644u);

    const QByteArray link = path("link");
    ASSERT_EQ(::symlink(target.constData(), link.constData()), 0);
    // The call refuses a symlink instead of following it, and reports -1 just as it does for a
    // missing path.
    EXPECT_EQ(BSD::chmod(link, 0600), -1);
    EXPECT_EQ(testfiles::permissions(target), 0644u) << "the target is untouched";
    EXPECT_EQ(BSD::chmod(path("missing"), 0644), -1);
}

} // namespace
