// File type queries over a fixture tree: type codes, type identifiers,
// kinds, and the resource fork length through getattrlist.
#include "foundation/FileTypes.h"
#include "carbon/ResourceForkFormat.h"
#include "forks/ForkStore.h"
#include "foundation/AttrList.h"
#include "foundation/NSURL.h"
#include "framework/FolderItem.h"
#include "support/AppleDoubleFixture.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Builds a 32-byte Finder info block whose first four bytes are the type code and the rest zero;
// type must hold at least four characters, as in "TEXT".
QByteArray finderInfo(const char *type)
{
    QByteArray info(32, '\0');
    for (int i = 0; i < 4; ++i)
        info[i] = type[i];
    return info;
}

// Each test gets its own temporary folder; path joins a name onto it in the file system's
// encoding, and file writes a one-byte file there with the given mode and, if a type code is
// given, its Finder info.
class FileTypesTest : public ::testing::Test {
protected:
    QByteArray path(const QByteArray &name) const
    {
        return QFile::encodeName(dir.path()) + '/' + name;
    }

    QByteArray file(const QByteArray &name, const char *type = nullptr, mode_t mode = 0644)
    {
        const QByteArray p = path(name);
        EXPECT_TRUE(testfiles::writeFile(p, "x", mode));
        if (type) {
            // The Finder info goes through the fork store, so a test that deletes the file also
            // removes its companion path.
            EXPECT_EQ(forks::writeFinderInfo(p, finderInfo(type)), forks::Status::Ok);
        }
        return p;
    }

    // Asks getattrlist for the resource fork length alone. The reply is a 4-byte reply length
    // followed by an 8-byte off_t, so a good reply is exactly 12 bytes; anything else, or a failed
    // call, gives -1. The default option leaves a symbolic link unfollowed.
    static int64_t forkLength(const QByteArray &p, unsigned options = FSOPT_NOFOLLOW)
    {
        attrlist request{ATTR_BIT_MAP_COUNT, 0, 0, 0, 0, ATTR_FILE_RSRCLENGTH, 0};
        char reply[12] = {};
        if (getattrlist(p.constData(), &request, reply, sizeof reply, options) != 0)
            return -1;
        uint32_t length = 0;
        off_t fork = 0;
        memcpy(&length, reply, 4);
        memcpy(&fork, reply + 4, 8);
        return length == 12 ? fork : -1;
    }

    QTemporaryDir dir;
};

struct Identified {
    QByteArray name;
    const char *type;
    mode_t mode;
    const char *uti;
    const char *kind;
};

TEST_F(FileTypesTest, TypeIdentifierAndKind)
{
    // The extension decides before the type code ("plain.txt" typed clpt is plain text). An
    // unknown extension or type code gives a dyn identifier, the execute bit gives a Unix
    // executable, and names with no usable extension (leading dot, trailing dot, invalid UTF-8)
    // fall back to public.data.
    const Identified cases[] = {
        {"note.textClipping", nullptr, 0644, "com.apple.finder.textclipping", "Text Clipping"},
        {"site.WebLoc", nullptr, 0644, "com.apple.web-internet-location", "Web Internet Location"},
        {"plain.txt", "clpt", 0644, "public.plain-text", "Plain Text Document"}, // extension first
        {"clipping", "clpt", 0644, "com.apple.finder.textclipping", "Text Clipping"},
        {"server", "ilaf", 0644, "com.apple.afp-internet-location", "AFP Internet Location"},
        {"odd.xyz", "TEXT", 0644, "com.apple.traditional-mac-plain-text", "Plain Text Document"},
        {"odd.xyz", nullptr, 0644, "dyn.ext-78797a", "Document"},
        {"coded", "ZZZZ", 0644, "dyn.ostype-5a5a5a5a", "Document"},
        {"tool", nullptr, 0755, "public.unix-executable", "Unix Executable File"},
        {"blob", nullptr, 0644, "public.data", "Document"},
        {".hidden", nullptr, 0644, "public.data", "Document"},
        {"trailing.", nullptr, 0644, "public.data", "Document"},
        {"caf\xc3\xa9.txt", nullptr, 0644, "public.plain-text", "Plain Text Document"},
        {"bad\xff name", nullptr, 0644, "public.data", "Document"},
    };
    // Rows reuse names, "odd.xyz" first typed TEXT and then untyped, so each row deletes its file
    // and companion, or the second row would still see TEXT.
    for (const Identified &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QByteArray p = file(c.name, c.type, c.mode);
        // The same answer must come from the direct query and from the URL resource values.
        EXPECT_EQ(foundation::typeIdentifierOfFile(p), c.uti);
        const QString url = FolderItem(p).URLPath();
        QString uti, kind;
        ASSERT_TRUE(foundation::getResourceValue(url, NSURLTypeIdentifierKey, uti));
        ASSERT_TRUE(foundation::getResourceValue(url, NSURLLocalizedTypeDescriptionKey, kind));
        EXPECT_EQ(uti, c.uti);
        EXPECT_EQ(kind, c.kind);
        ::unlink(p.constData());
        ::unlink(forks::companionPath(p).constData());
    }
}

// A folder is public.folder despite its .txt extension. A missing file, a non-file URL and an
// unsupported key each fail.
TEST_F(FileTypesTest, FoldersAndMissingFiles)
{
    const QByteArray folder = path("folder.txt");
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    EXPECT_EQ(foundation::typeIdentifierOfFile(folder), "public.folder");
    QString value = "unchanged";
    EXPECT_FALSE(foundation::getResourceValue(FolderItem(path("none")).URLPath(),
                                              NSURLTypeIdentifierKey, value));
    EXPECT_FALSE(
        foundation::getResourceValue("http://example.com/", NSURLTypeIdentifierKey, value));
    EXPECT_FALSE(foundation::getResourceValue(FolderItem(folder).URLPath(), "NSURLNameKey", value));
    // None of the three failed gets wrote its out parameter.
    EXPECT_EQ(value, "unchanged");
}

TEST_F(FileTypesTest, HFSTypeCodes)
{
    // The four type characters are read big-endian, so 'T','E','X','T' give 0x54455854. No Finder
    // info gives 0 and the quoted empty text.
    EXPECT_EQ(foundation::hfsTypeCodeOfFile(file("t", "TEXT")), 0x54455854u);
    EXPECT_EQ(NSHFSTypeOfFile(QFile::decodeName(path("t"))), "'TEXT'");
    EXPECT_EQ(foundation::hfsTypeCodeOfFile(file("none")), 0u);
    EXPECT_EQ(NSHFSTypeOfFile(QFile::decodeName(path("none"))), "''");
    // A byte above 0x7F is shown as a non-ASCII character, here 0xA5 as U+2022, followed by "abc".
    EXPECT_EQ(foundation::typeCodeText(0xA5616263), u"\u2022abc"_qs);
}

// No companion, an empty fork and a fork holding only the blank notice all measure 0; a fork with
// content measures its length; a malformed companion or a missing file gives -1.
TEST_F(FileTypesTest, ResourceForkLengthOfCompanions)
{
    const QByteArray none = file("none");
    EXPECT_EQ(forkLength(none), 0);

    const QByteArray empty = file("empty");
    ASSERT_EQ(forks::writeResourceFork(empty, QByteArray()), forks::Status::Ok);
    EXPECT_EQ(forkLength(empty), 0);

    QByteArray blankFork = rsrcfork::emptyFork();
    // The 43-character notice overwrites bytes 16 to 58 in place, so the fork keeps its length and
    // layout.
    blankFork.replace(16, 43, "This resource fork intentionally left blank");
    const QByteArray blank = file("blank");
    ASSERT_EQ(forks::writeResourceFork(blank, blankFork), forks::Status::Ok);
    EXPECT_EQ(forkLength(blank), 0);

    const QByteArray real = file("real");
    ASSERT_EQ(forks::writeResourceFork(real, rsrcfork::emptyFork()), forks::Status::Ok);
    EXPECT_EQ(forkLength(real), 286);

    const QByteArray malformed = file("malformed");
    ASSERT_TRUE(testfiles::writeFile(forks::companionPath(malformed),
                                     QByteArray::fromHex("0005160700020000")));
    EXPECT_EQ(forkLength(malformed), -1);

    EXPECT_EQ(forkLength(path("missing")), -1);
}

// With FSOPT_NOFOLLOW the link itself is measured and has no fork (0); options 0 follow it to the
// target's 286.
TEST_F(FileTypesTest, SymlinkIsMeasuredItselfUnlessFollowed)
{
    const QByteArray target = file("target");
    ASSERT_EQ(forks::writeResourceFork(target, rsrcfork::emptyFork()), forks::Status::Ok);
    const QByteArray link = path("link");
    ASSERT_EQ(::symlink(target.constData(), link.constData()), 0);
    EXPECT_EQ(forkLength(link), 0);
    EXPECT_EQ(forkLength(link, 0), 286);
}

TEST_F(FileTypesTest, GetattrlistRefusesOtherRequests)
{
    const QByteArray p = file("f");
    // The third field is commonattr; asking for a common attribute beside the fork length is
    // refused.
    attrlist request{ATTR_BIT_MAP_COUNT, 0, 0x1, 0, 0, ATTR_FILE_RSRCLENGTH, 0};
    char reply[12];
    EXPECT_EQ(getattrlist(p.constData(), &request, reply, sizeof reply, FSOPT_NOFOLLOW), -1);
    request.commonattr = 0;
    // With commonattr cleared, an 8-byte buffer is too small for the 12-byte reply and is refused
    // too.
    EXPECT_EQ(getattrlist(p.constData(), &request, reply, 8, FSOPT_NOFOLLOW), -1);
}

} // namespace
