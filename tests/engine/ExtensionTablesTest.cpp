/*
 * Tests the tables that map classic four-character type codes, and the descriptions printed by
 * file(1), to file name extensions. The parsers' line rules are checked on small inline texts. The
 * shipped tables are loaded into globals, once, and the file(1) table is compared with what the
 * installed file command prints for small sample files. The engine's mapping from type identifiers
 * to classic scrap codes is checked last.
 */
#include "engine/ExtensionTables.h"
#include "engine/MainWinEngine.h"
#include "framework/ProcessRunner.h"
#include "resfork/Helpers.h"
#include "support/Needs.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Packs four characters big-endian into the key the tables are looked up by, so code("TEXT") is
// 'T'<<24 | 'E'<<16 | 'X'<<8 | 'T'. Each character goes through uint8_t first, so a byte above
// 0x7F is not sign-extended into the higher bytes.
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
           uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3]));
}

TEST(OSTypeMappings, LineRules)
{
    // A line's first four characters are its code, taken as they stand even when they are spaces,
    // a Tab or '#'. The value after them is trimmed and loses one leading dot. Only a '#' in the
    // first column makes a comment, and CR, LF or CRLF each end a line.
    const OSTypeTable table = parseOSTypeMappings("# comment line\r\n"
                                                  " #ab  skipped? no: a code\r\n"
                                                  "TEXT txt\r\n"
                                                  "PDF\tpdf\n"
                                                  "JPEG\t  .jpg  \r"
                                                  "    txt\n"
                                                  "APPL\n"
                                                  "alis -\n"
                                                  "dots ..txt\n"
                                                  "\t \n"
                                                  "dup1 one\n"
                                                  "ABC\u0416 cyr\n"
                                                  "dup1 two");
    EXPECT_EQ(table.value(code(" #ab")), "skipped? no: a code");
    EXPECT_EQ(table.value(code("TEXT")), "txt");
    EXPECT_EQ(table.value(code("PDF\t")), "pdf"); // the Tab is the code's fourth character
    EXPECT_EQ(table.value(code("JPEG")), "jpg");
    // Four spaces make the code 0x20202020, read from the line that begins with them.
    EXPECT_EQ(table.value(0x20202020), "txt");
    EXPECT_TRUE(table.contains(code("APPL")));
    // A code with no value is still listed, with an empty extension.
    EXPECT_EQ(table.value(code("APPL")), "");
    EXPECT_EQ(table.value(code("alis")), "-");
    EXPECT_EQ(table.value(code("dots")), ".txt");
    // A repeated code keeps the value from its last line.
    EXPECT_EQ(table.value(code("dup1")), "two");
    // A character that Mac Roman lacks keys like a file's code would, never
    // as a stand-in character that could name another code.
    EXPECT_EQ(table.value(Helpers::Str4ToInt(QStringLiteral("ABC\u0416"))), "cyr");
    EXPECT_FALSE(table.contains(code("ABC?")));
    // Ten codes: the comment line and the short blank line add none.
    EXPECT_EQ(table.size(), 10);
    EXPECT_TRUE(parseOSTypeMappings("").isEmpty());
}

TEST(FileCmdMappings, LineRules)
{
    // Key and value are split at the first Tab, and text after a second Tab is dropped. The key
    // loses trailing spaces but keeps leading ones, while the value is trimmed and loses a leading
    // dot. A line with no Tab is a key with an empty value.
    const FileCmdTable table = parseFileCmdMappings("# comment\n"
                                                    "  PDF document \t .pdf \tcomment\r\n"
                                                    "ASCII text\ttxt\r"
                                                    "No extension here  \n"
                                                    "Tab at end\t\n");
    EXPECT_EQ(table.value("  PDF document"), "pdf");
    EXPECT_EQ(table.value("ASCII text"), "txt");
    EXPECT_TRUE(table.contains("No extension here"));
    EXPECT_EQ(table.value("No extension here"), "");
    EXPECT_EQ(table.value("Tab at end"), "");
    EXPECT_EQ(table.size(), 4);
}

TEST(ShippedTables, LoadOnceFromTheResourcesFolder)
{
    // Expects the OS type table not yet loaded in this process, so no earlier test of this program
    // may load it.
    EXPECT_EQ(gLegacyOSTypes(), nullptr);
    loadLegacyOSTypes();
    loadFileCmdTypes();
    const OSTypeTable *types = gLegacyOSTypes();
    ASSERT_NE(types, nullptr);
    ASSERT_NE(gFileCmdTypes(), nullptr);
    EXPECT_EQ(types->value(code("clpt")), "textClipping");
    EXPECT_EQ(types->value(code("ilht")), "webloc");
    EXPECT_EQ(types->value(code("PDF ")), "pdf");
    for (const uint32_t none : {code("APPL"), code("alis"), code("fdrp")})
        EXPECT_EQ(types->value(none), "-") << none;
    // Loading again leaves the table already in place, so the pointer stays the same.
    loadLegacyOSTypes();
    EXPECT_EQ(gLegacyOSTypes(), types);
}

// Small samples of common formats: the type text that Debian's file(1)
// prints for each must map to the expected extension.
struct Sample {
    const char *name;
    QByteArray bytes;
    const char *ext;
};

// Lengths are given wherever the bytes hold NULs, because a QByteArray built from a plain C string
// stops at the first one.
std::vector<Sample> samples()
{
    return {
        {"text", "hello world\n", "txt"},
        {"mactext", "caf\x8e\rline two\r", "txt"},
        {"utf8", "h\xc3\xa9llo w\xc3\xb6rld\n", "txt"},
        {"latin1", "caf\xe9 na\xefve\n", "txt"},
        {"pdf", "%PDF-1.4\n%%EOF\n", "pdf"},
        {"png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29),
         "png"},
        {"gif", QByteArray("GIF89a\x01\0\x01\0\0\0\0", 13), "gif"},
        {"jpeg", QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20), "jpg"},
        {"tiff", QByteArray("MM\0*\0\0\0\x08", 8) + QByteArray(16, '\0'), "tif"},
        {"rtf", "{\\rtf1\\ansi hello}", "rtf"},
        {"html", "<!DOCTYPE html>\n<html><head><title>x</title></head><body>hi</body></html>\n",
         "html"},
        {"xml", "<?xml version=\"1.0\"?>\n<a/>\n", "xml"},
        {"postscript", "%!PS-Adobe-3.0\n%%EOF\n", "ps"},
        {"psd",
         QByteArray("8BPS\0\x01\0\0\0\0\0\0\0\x03\0\0\0\x01\0\0\0\x01\0\x08\0\x03", 26) +
             QByteArray(16, '\0'),
         "psd"},
        {"zip",
         QByteArray("PK\x03\x04\x14\0\0\0\0\0\0\0!\0\0\0\0\0\0\0\0\0\0\0\0\0\x05\0\0\0x.txtPK\x05"
                    "\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                    57),
         "zip"},
        {"gzip",
         QByteArray("\x1f\x8b\x08\0\0\0\0\0\x02\x03\xcbH\xcd\xc9\xc9\x07\0\x86\xa6\x10"
                    "6\x05\0\0\0",
                    25),
         "gz"},
        {"bzip2", QByteArray("BZh91AY&SY\0\0\0\0\0\0\0\0", 18), "bz2"},
        {"sit",
         "StuffIt (c)1997-2002 Aladdin Systems, Inc., http://www.aladdinsys.com/StuffIt/\r\n",
         "sit"},
        {"mp3", QByteArray("ID3\x03\0\0\0\0\0\0\xff\xfb\x90\0", 14) + QByteArray(400, '\0'), "mp3"},
        {"bplist",
         QByteArray("bplist00\xd0\x08\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0\0"
                    "\0\0\0\x09",
                    42),
         "plist"},
    };
}

// Keeps the output before the first comma, trimmed, which is the form the table's keys take. For
// example, "ASCII text, with CR line terminators" gives "ASCII text".
QString typeText(const QByteArray &output)
{
    const QString description = QString::fromUtf8(output).trimmed();
    return description.section(QLatin1Char(','), 0, 0).trimmed();
}

TEST(ShippedTables, MatchWhatFileCommandPrints)
{
    TARVELO_NEEDS(testfiles::exists("/usr/bin/file"), "/usr/bin/file is not installed");
    loadFileCmdTypes();
    const FileCmdTable &table = *gFileCmdTypes();
    QTemporaryDir dir;
    for (const Sample &sample : samples()) {
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + sample.name;
        ASSERT_TRUE(testfiles::writeFile(path, sample.bytes));
        // -b leaves the file name out of the output, and -- keeps the path from being read as an
        // option.
        const ProcessResult run =
            ProcessRunner::current()->run("/usr/bin/file", {"-b", "--", path});
        ASSERT_TRUE(run.succeeded()) << sample.name;
        const QString type = typeText(run.standardOutput);
        // The "(missing)" default tells a description absent from the table apart from one listed
        // with an empty extension.
        EXPECT_EQ(table.value(type, "(missing)"), QString::fromLatin1(sample.ext))
            << sample.name << ": " << type.toStdString();
    }
}

} // namespace

namespace {

TEST(ScrapTypes, ClassicTypeCodesOfTypeIdentifiers)
{
    EXPECT_EQ(MainWinEngine::UTIToScrapType("com.apple.traditional-mac-plain-text"), "TEXT");
    EXPECT_EQ(MainWinEngine::UTIToScrapType("org.example.unregistered"), "");
    // The list alternates type identifier and classic code, so 20 entries make ten pairs; the
    // first and last pairs are checked.
    const QStringList pairs = MainWinEngine::scrapTypeForUTIs();
    ASSERT_EQ(pairs.size(), 20);
    EXPECT_EQ(pairs.mid(0, 2), (QStringList{"public.file-url", "furl"}));
    EXPECT_EQ(pairs.mid(18, 2), (QStringList{"com.apple.flat-rtfd", "rtfd"}));
}

} // namespace
