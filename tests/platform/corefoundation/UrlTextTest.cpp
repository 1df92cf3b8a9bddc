// URL text: odd file names survive the trip path -> URL -> path, and
// references resolve as RFC 3986 says.
#include "corefoundation/UrlText.h"

#include <gtest/gtest.h>

using namespace urltext;

namespace {

TEST(UrlText, OddNamesSurviveEncoding)
{
    const std::vector<QByteArray> paths{
        "/tmp/plain",           "/tmp/with space", "/tmp/hash#tag",
        "/tmp/what?",           "/tmp/100%",       "/tmp/caf\xc3\xa9",
        "/tmp/latin1 \xe9\xff", "/tmp/a;b=c&d+e",  "/tmp/[x]{y}|\\^`\"<>",
    };
    for (const QByteArray &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // Characters such as '#', '?', '%' and space must be escaped, so the URL shows no query or
        // fragment. Decoding then restores the raw bytes, even the non-UTF-8 Latin-1 ones.
        const QString url = fileUrl(path, false);
        EXPECT_TRUE(isValid(url)) << url.toStdString();
        const Components parts = split(url);
        EXPECT_EQ(parts.scheme, "file");
        EXPECT_FALSE(parts.hasQuery);
        EXPECT_FALSE(parts.hasFragment);
        EXPECT_EQ(decode(parts.path), path);
    }
    // The true argument appends a trailing slash.
    EXPECT_EQ(fileUrl("/tmp/a b", true), "file:///tmp/a%20b/");
}

TEST(UrlText, Validity)
{
    // Relative references are valid. A raw space, a bad percent escape, a non-ASCII character and
    // a scheme starting with a digit are not.
    EXPECT_TRUE(isValid("http://user:pw@host:8080/p?q=1#f"));
    EXPECT_TRUE(isValid("relative/path"));
    EXPECT_FALSE(isValid("http://host/a b"));
    EXPECT_FALSE(isValid("http://host/%zz"));
    EXPECT_FALSE(isValid("http://host/caf\u00e9"));
    EXPECT_FALSE(isValid("1http://host/"));
}

TEST(UrlText, Components)
{
    // Authority and user info stay percent-encoded, and host() drops the IPv6 brackets.
    const Components web = split("http://us%40er:pw@[::1]:8080/a/b?x=%41&y#frag");
    EXPECT_EQ(web.scheme, "http");
    EXPECT_EQ(web.authority, "us%40er:pw@[::1]:8080");
    EXPECT_EQ(web.host(), "::1");
    EXPECT_EQ(web.port(), 8080);
    EXPECT_EQ(web.userInfo(), "us%40er:pw");
    EXPECT_EQ(web.path, "/a/b");
    EXPECT_EQ(web.query, "x=%41&y");
    EXPECT_EQ(web.fragment, "frag");
    // The second argument names characters left escaped, so %41 stays as it is.
    EXPECT_EQ(decode(web.query, "A"), "x=%41&y");
    EXPECT_EQ(decode(web.query), "x=A&y");
    // With no port, port() is -1, and an empty authority gives an empty host.
    EXPECT_EQ(split("file:///x").port(), -1);
    EXPECT_EQ(split("file:///x").host(), "");
}

TEST(UrlText, Resolution)
{
    const QString base = "http://a/b/c/d;p?q";
    // Dot segments that climb past the root stop at "/". An empty reference gives the base, and
    // "g:h" has its own scheme, so it is taken as it is.
    const std::vector<std::pair<QString, QString>> cases{
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"},
        {"", "http://a/b/c/d;p?q"},
        {"g:h", "g:h"},
        {"../..", "http://a/"},
    };
    for (const auto &[reference, expected] : cases)
        EXPECT_EQ(resolve(base, reference), expected) << reference.toStdString();
}

} // namespace
