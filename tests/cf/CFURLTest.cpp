// URL wrappers: file URLs of odd names, base resolution, components and
// the file reference of a URL; which file URLs name a local file at all.
#include "cf/CFURL.h"
#include "cf/CFStream.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(CFURLWrapper, OddFileNamesComeBackAsTheSamePath)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    for (const QByteArray &name : {QByteArray("with space"), QByteArray("hash#and?query"),
                                   QByteArray("100% sure"), QByteArray("bad \xff\xfe bytes")}) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray path = folder + '/' + name;
        // Created by its bytes: a name that is not UTF-8 has no QString.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        const CFURL url(FolderItem::fromNativePath(path));
        ASSERT_FALSE(IsNil(std::make_shared<CFURL>(url.Reference(), false)));
        EXPECT_EQ(url.PathBytes(true), path);
        EXPECT_EQ(url.PathBytes(false), path);
        EXPECT_EQ(url.Scheme(), "file");
        EXPECT_EQ(url.QueryString(""), "");
        const FolderItemPtr item = url.Item(false, false);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->NativePath(), path);
    }
}

// A file URL names a local file only without a host (or with
// "localhost") and only when its decoded path holds no NUL byte; otherwise
// it has no path, and streams on it neither open nor touch any file.
TEST(CFURLWrapper, WhichFileURLsNameALocalFile)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QString d = QString::fromLatin1(folder.toPercentEncoding("/"));
    const struct {
        QString text;
        QByteArray path; // below the folder; empty: none
    } cases[] = {
        {"file://" + d + "/victim%00.tmp", ""},
        {"file://" + d + "/victim%00", ""},
        {"file://" + d + "/%00", ""},
        {"file://otherhost" + d + "/victim", ""},
        {"file://user@localhost" + d + "/victim", ""},
        {"file://localhost:80" + d + "/victim", ""},
        {"file://localhost" + d + "/victim", "/victim"},
        {"file://LocalHost" + d + "/victim", "/victim"},
        {"file://" + d + "/victim", "/victim"},
        {"file:" + d + "/victim", "/victim"},
        {"file://" + d + "/odd%20name%23%3F%25", "/odd name#?%"},
        {"file://" + d + "/caf%C3%A9", "/caf\xc3\xa9"},
        {"file://" + d + "/not%FF%FEutf8", "/not\xff\xfeutf8"},
    };
    int written = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ASSERT_TRUE(testfiles::writeFile(folder + "/victim", "keep"));
        const auto url = std::make_shared<CFURL>(c.text);
        ASSERT_FALSE(IsNil(url));
        const QByteArray expected = c.path.isEmpty() ? QByteArray() : folder + c.path;
        EXPECT_EQ(url->PathBytes(true), expected);
        EXPECT_EQ(url->PathBytes(false), expected);
        EXPECT_EQ(url->Path(true), QString::fromUtf8(expected));

        const QByteArray text = "written " + QByteArray::number(++written);
        CFWriteStream out(url, false);
        EXPECT_EQ(out.Open(), !expected.isEmpty());
        EXPECT_EQ(out.Write(text), expected.isEmpty() ? -1 : text.size());
        out.Close();
        CFReadStream in(url);
        QByteArray back;
        EXPECT_EQ(in.Open(), !expected.isEmpty());
        EXPECT_EQ(in.Read(100, back), !expected.isEmpty());
        if (expected.isEmpty()) {
            EXPECT_EQ(testfiles::readFile(folder + "/victim"), "keep");
        } else {
            EXPECT_EQ(back, text);
            EXPECT_EQ(testfiles::readFile(expected), text);
        }
    }
    // victim, odd name, café and the name that is not UTF-8: nothing else.
    EXPECT_EQ(testfiles::namesIn(folder).size(), 4)
        << testfiles::namesIn(folder).join(" | ").constData();
}

TEST(CFURLWrapper, SpaceInANameGivesThePlainPath)
{
    const CFURL url(QStringLiteral("file:///tmp/a%20b"));
    EXPECT_EQ(url.Path(true), "/tmp/a b");
    EXPECT_EQ(url.Path(false), "/tmp/a b");
}

TEST(CFURLWrapper, TextIsResolvedAgainstTheBase)
{
    const auto base = std::make_shared<CFURL>(QStringLiteral("http://example.com/folder/"));
    const CFURL rooted(base, QStringLiteral("/x"));
    EXPECT_EQ(rooted.StringValue(), "http://example.com/x");
    const CFURL plain(base, QStringLiteral("x"));
    EXPECT_EQ(plain.StringValue(), "http://example.com/folder/x");
    EXPECT_EQ(plain.RelativeURL(), "x");
    ASSERT_TRUE(plain.BaseURL());
    EXPECT_EQ(plain.BaseURL()->Reference(), base->Reference());
    EXPECT_FALSE(base->BaseURL());
    EXPECT_EQ(plain.AppendComponent("a b", true)->StringValue(),
              "http://example.com/folder/x/a%20b/");
}

TEST(CFURLWrapper, NilItemGivesAWrapperOfNull)
{
    const CFURL url{FolderItemPtr()};
    EXPECT_EQ(url.Reference(), nullptr);
    EXPECT_EQ(url.StringValue(), "");
    EXPECT_EQ(url.Path(true), "");
    EXPECT_EQ(url.Port(), -1);
    EXPECT_FALSE(url.IsDecomposable());
    EXPECT_FALSE(url.BaseURL());
    EXPECT_FALSE(url.Item(true, true));
    const CFURLPtr absolute = url.AbsoluteURL();
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->Reference(), nullptr);
    EXPECT_EQ(CFURL(QStringLiteral("not a url because of spaces")).Reference(), nullptr);
}

TEST(CFURLWrapper, Components)
{
    const CFURL web(QStringLiteral("https://me:secret@example.com:8080/p?q=%41#f"));
    EXPECT_EQ(web.Scheme(), "https");
    EXPECT_EQ(web.HostName(), "example.com");
    EXPECT_EQ(web.UserName(), "me");
    EXPECT_EQ(web.Password(), "secret");
    EXPECT_EQ(web.NetLocation(), "me:secret@example.com:8080");
    EXPECT_EQ(web.Port(), 8080);
    EXPECT_EQ(web.QueryString(""), "q=%41");
    EXPECT_EQ(web.QueryString("%"), "q=A");
    EXPECT_EQ(web.VariantValue().toString(), web.StringValue());
    EXPECT_EQ(CFURL(QStringLiteral("http://example.com/")).Port(), -1);
    EXPECT_EQ(CFURL(QStringLiteral("file:///tmp")).HostName(), "");
}

TEST(CFURLWrapper, ItemOfAMissingFile)
{
    QTemporaryDir dir;
    const CFURL url(FolderItem::fromNativePath(QFile::encodeName(dir.filePath("missing"))));
    EXPECT_FALSE(url.Item(false, false));
    const FolderItemPtr item = url.Item(false, true);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->Exists());
}

TEST(CFURLWrapper, PathStyleConstructors)
{
    QTemporaryDir dir;
    const CFURLPtr folder = CFURL::CreateFromPOSIXPath(dir.path(), true);
    EXPECT_TRUE(folder->StringValue().endsWith('/'));
    EXPECT_EQ(folder->Path(true), dir.path());
    EXPECT_EQ(CFURL::CreateFromHFSPath("Disk:tmp:a", false)->Path(true), "/tmp/a");
    EXPECT_THROW(CFURL::CreateFromFSRef(QByteArray()), NilObjectException);
}

TEST(CFURLWrapper, FactoryMakesURLWrappers)
{
    const CFURLRef ref = CFURLCreateWithString(nullptr, CFSTR("http://x/"), nullptr);
    const CFTypePtr wrapper = CFType::NewObject(ref, true, 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<CFURL>(wrapper));
}

} // namespace
