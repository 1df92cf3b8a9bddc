// The byte-level property-list codecs: round trips of every value type,
// hostile inputs refused, and the binary output read by another reader.
#include "corefoundation/PlistBinary.h"
#include "corefoundation/PlistXml.h"
#include "support/BplistBuilder.h"
#include "support/CappedChecks.h"
#include "support/Needs.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace plist;

namespace {

// Builds one dictionary that covers the edges of each value kind. It holds both int64 extremes, -1
// and 0xFFFFFFFF, a tiny negative real, a date before the reference date (negative seconds), data
// containing both 0x00 and 0xFF, a character outside the Basic Multilingual Plane, and a nested
// dictionary with an empty array.
NodePtr sampleTree()
{
    std::vector<DictEntry> inner{{QStringLiteral("empty"), Node::makeArray({})},
                                 {QStringLiteral("flag"), Node::makeBoolean(false)}};
    return Node::makeDictionary({
        {QStringLiteral("text"), Node::makeString(QStringLiteral("plain"))},
        {QStringLiteral("unicode"), Node::makeString(QStringLiteral("Grüße \u2603 \U0001F600"))},
        {QStringLiteral("big"), Node::makeInteger(std::numeric_limits<int64_t>::max())},
        {QStringLiteral("small"), Node::makeInteger(std::numeric_limits<int64_t>::min())},
        {QStringLiteral("minus one"), Node::makeInteger(-1)},
        {QStringLiteral("u32"), Node::makeInteger(0xFFFFFFFFLL)},
        {QStringLiteral("real"), Node::makeReal(3.141592653589793)},
        {QStringLiteral("tiny"), Node::makeReal(-2.5e-300)},
        {QStringLiteral("date"), Node::makeDate(-3061152000.0)}, // 1904-01-01
        {QStringLiteral("bytes"), Node::makeData(QByteArray("\0\1\2\xff", 4))},
        {QStringLiteral("yes"), Node::makeBoolean(true)},
        {QStringLiteral("list"), Node::makeArray({Node::makeInteger(1), Node::makeString("two"),
                                                  Node::makeDictionary(std::move(inner))})},
        {QStringLiteral("many"), Node::makeArray(std::vector<NodePtr>(40, Node::makeInteger(7)))},
        {QString(200, QLatin1Char('k')), Node::makeData(QByteArray(70000, 'x'))},
    });
}

// One named value to round-trip. `xml` is false for values the XML form cannot hold: a
// single-precision real, or a string containing NUL.
struct Case {
    const char *name;
    NodePtr value;
    bool xml; // also expressible in XML
};

std::vector<Case> valueCases()
{
    return {
        {"true", Node::makeBoolean(true), true},
        {"false", Node::makeBoolean(false), true},
        {"zero", Node::makeInteger(0), true},
        {"int64 max", Node::makeInteger(std::numeric_limits<int64_t>::max()), true},
        {"int64 min", Node::makeInteger(std::numeric_limits<int64_t>::min()), true},
        {"real", Node::makeReal(0.1), true},
        {"float", Node::makeReal(1.5, true), false},
        {"nan", Node::makeReal(std::numeric_limits<double>::quiet_NaN()), true},
        {"-inf", Node::makeReal(-HUGE_VAL), true},
        {"date", Node::makeDate(123456789.0), true},
        {"empty data", Node::makeData({}), true},
        {"empty string", Node::makeString({}), true},
        {"string with NUL", Node::makeString(QString::fromUtf16(u"a\0b", 3)), false},
        {"utf16 with NUL", Node::makeString(QString::fromUtf16(u"\u00e9\0\u00e9", 3)), false},
        {"long ascii", Node::makeString(QString(300, QLatin1Char('a'))), true},
        {"line ends", Node::makeString(QString::fromUtf16(u"a\rb\r\nc\n\td &<>\"'")), true},
        {"tree", sampleTree(), true},
    };
}

TEST(PlistCodec, BinaryRoundTripsEveryValueType)
{
    for (const Case &c : valueCases()) {
        SCOPED_TRACE(c.name);
        QString error;
        // The writer reports problems through `error`. An empty message is the success signal,
        // checked before looksBinary inspects the header.
        const QByteArray bytes = writeBinary(c.value, &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_TRUE(looksBinary(bytes));
        const NodePtr back = parseBinary(bytes, &error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_TRUE(deepEqual(c.value, back));
        // The single-precision flag is compared on its own for reals, because deepEqual is not
        // relied on to cover it.
        if (c.value->kind == Kind::Real) {
            EXPECT_EQ(back->singlePrecision, c.value->singlePrecision);
        }
    }
}

TEST(PlistCodec, XmlRoundTripsEveryValueType)
{
    for (const Case &c : valueCases()) {
        SCOPED_TRACE(c.name);
        QString error;
        const QByteArray bytes = writeXml(c.value, &error);
        // Cases marked as not XML are skipped. Only the string ones must make the writer return no
        // bytes at all; the single-precision real gets no check here.
        if (!c.xml) {
            if (c.value->kind == Kind::String) {
                EXPECT_TRUE(bytes.isEmpty()) << "NUL cannot be written as XML";
            }
            continue;
        }
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        const NodePtr back = parseXml(bytes, &error);
        // On failure the written XML is printed as well, so the refused text can be seen.
        ASSERT_TRUE(back) << error.toStdString() << "\n" << bytes.toStdString();
        EXPECT_TRUE(deepEqual(c.value, back));
    }
}

TEST(PlistCodec, XmlReadsTheCommonDialect)
{
    // The document has a DOCTYPE, a comment, an escaped ampersand, an integer padded with spaces,
    // a hexadecimal integer, a real with an exponent, base64 split across lines and indented, and
    // an empty true element.
    const QByteArray text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<!-- a comment -->
	<key>URL</key>
	<string>http://example.com/?a=1&amp;b=2</string>
	<key>n</key><integer> -42 </integer>
	<key>hex</key><integer>0x1F</integer>
	<key>r</key><real>1e3</real>
	<key>d</key><date>2001-01-02T00:00:00Z</date>
	<key>b</key><data>
	AAEC
	/w==
	</data>
	<key>t</key><true/>
</dict>
</plist>
)";
    QString error;
    const NodePtr root = parseXml(text, &error);
    ASSERT_TRUE(root) << error.toStdString();
    // Values traced from the text: 0x1F is 31, and 1e3 is 1000. 2001-01-02T00:00:00Z lies one day
    // after the reference date, so it is 86400 seconds. The two base64 lines together must give
    // the four data bytes shown.
    const NodePtr expected = Node::makeDictionary({
        {"URL", Node::makeString("http://example.com/?a=1&b=2")},
        {"n", Node::makeInteger(-42)},
        {"hex", Node::makeInteger(31)},
        {"r", Node::makeReal(1000)},
        {"d", Node::makeDate(86400)},
        {"b", Node::makeData(QByteArray("\0\1\2\xff", 4))},
        {"t", Node::makeBoolean(true)},
    });
    EXPECT_TRUE(deepEqual(root, expected));
}

// The text in the encoding, after its byte-order mark.
QByteArray withMark(QStringConverter::Encoding encoding, const char *text)
{
    // With WriteBom the encoder puts the byte-order mark first, so the reader must work out the
    // encoding from the mark. Building the text through Latin-1 limits the input to single-byte
    // characters.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(QString::fromLatin1(text));
}

TEST(PlistCodec, XmlMarkupAroundTheValueIsSteppedOver)
{
    // What a valid list may hold besides elements: quoted '>' and '[' in the
    // document type and the version, comments, processing instructions.
    const std::vector<QByteArray> lists{
        "<!DOCTYPE plist SYSTEM \"a>[b\"><plist version='1>['><true/></plist>",
        "<?xml version=\"1.0\"?><!-- <plist a=\"1\"> --><?pi a=\"1\"?>\n<plist ><true /></plist>",
        "<plist><string><![CDATA[<a b=\"c\">]]></string></plist>",
        QByteArray("\xFF\xFE", 2) +
            QByteArray(reinterpret_cast<const char *>(u"<plist version=\"1.0\"><true/></plist>"),
                       2 * 36),
        // The encoding the bytes are in may be declared, in any case and
        // with either quote; UTF-16 and UTF-32 with their byte order too.
        "<?xml version='1.0' encoding = 'utf-8' standalone=\"yes\"?><plist><true/></plist>",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><true/></plist>",
        withMark(QStringConverter::Utf16LE,
                 "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><true/></plist>"),
        withMark(QStringConverter::Utf16BE,
                 "<?xml version=\"1.0\" encoding=\"utf-16be\"?><plist><true/></plist>"),
        withMark(QStringConverter::Utf32BE,
                 "<?xml version=\"1.0\" encoding=\"UTF-32\"?><plist><true/></plist>"),
    };
    // Every input must parse. The trace prints the raw bytes, so a failure shows which form was
    // refused.
    for (const QByteArray &bytes : lists) {
        SCOPED_TRACE(bytes.toStdString());
        QString error;
        EXPECT_TRUE(parseXml(bytes, &error)) << error.toStdString();
    }
}

TEST(PlistCodec, XmlRealsIgnoreTheLocale)
{
    // Passing nullptr only queries the locale. The name is copied into a std::string at once,
    // because the next setlocale call may overwrite the buffer `saved` points to.
    const char *saved = setlocale(LC_NUMERIC, nullptr);
    const std::string restore = saved ? saved : "C";
    setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may be missing; then C stays
    QString error;
    const NodePtr value = parseXml("<plist><real>2.5</real></plist>", &error);
    // The locale is restored before any ASSERT can return early, so a failure cannot leave a
    // comma-decimal locale behind for later tests.
    setlocale(LC_NUMERIC, restore.c_str());
    ASSERT_TRUE(value) << error.toStdString();
    // Under a locale that uses a comma as the decimal separator, a locale-aware conversion would
    // stop at the dot, and the result would not be 2.5.
    EXPECT_EQ(value->real, 2.5);
}

TEST(PlistCodec, MalformedXmlIsRefused)
{
    // 100000 nested arrays, far past the depth limit. The reader must refuse this rather than
    // recurse through it.
    const QByteArray deep = QByteArray("<plist>") + QByteArray("<array>").repeated(100000) +
                            QByteArray("</array>").repeated(100000) + "</plist>";
    // Each input must be refused. "integer overflow" is one past int64's maximum. In "entity
    // bomb", each entity repeats the one before it many times, so full expansion would grow
    // geometrically from a short document.
    const std::vector<std::pair<const char *, QByteArray>> cases{
        {"empty", ""},
        {"not xml", "hello"},
        {"unknown tag", "<plist><thing/></plist>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"value without key", "<plist><dict><string>a</string></dict></plist>"},
        {"two roots", "<plist><true/><false/></plist>"},
        {"bad integer", "<plist><integer>12x</integer></plist>"},
        {"integer overflow", "<plist><integer>9223372036854775808</integer></plist>"},
        {"bad real", "<plist><real>1,5</real></plist>"},
        {"bad date", "<plist><date>2001-13-01T00:00:00Z</date></plist>"},
        // Dates the writer would not write, and days no month has.
        {"year 0", "<plist><date>0000-06-01T00:00:00Z</date></plist>"},
        {"second 60", "<plist><date>2016-12-31T23:59:60Z</date></plist>"},
        {"February 31st", "<plist><date>2021-02-31T00:00:00Z</date></plist>"},
        {"February 29th of a common year", "<plist><date>2100-02-29T00:00:00Z</date></plist>"},
        {"April 31st", "<plist><date>2021-04-31T00:00:00Z</date></plist>"},
        {"bad base64", "<plist><data>@@@@</data></plist>"},
        {"text in array", "<plist><array>x</array></plist>"},
        {"unclosed", "<plist><array><true/>"},
        {"element in string", "<plist><string>a<b/></string></plist>"},
        {"internal entity",
         "<!DOCTYPE plist [<!ENTITY e \"text\">]><plist><string>&e;</string></plist>"},
        {"unused internal entity", "<!DOCTYPE plist [<!ENTITY e \"text\">]><plist><true/></plist>"},
        {"external entity",
         "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist><string>&e;</string>"
         "</plist>"},
        {"entity bomb",
         "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
         "<plist><string>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</string></plist>"},
        {"deep nesting", deep},
        // Markup property lists never carry, refused before it is read.
        {"second attribute on the root", "<plist version=\"1.0\" a=\"b\"><true/></plist>"},
        {"other attribute on the root", "<plist a=\"b\"><true/></plist>"},
        {"attribute inside", "<plist version=\"1.0\"><true a='1'/></plist>"},
        {"namespace declaration", "<plist xmlns:p=\"urn:p\"><true/></plist>"},
        {"default namespace inside", "<plist><dict xmlns=\"urn:p\"></dict></plist>"},
        {"attribute defaults",
         "<!DOCTYPE plist [<!ATTLIST true a CDATA \"x\">]><plist><true/></plist>"},
        {"UTF-16 attributes",
         QByteArray("\xFF\xFE", 2) +
             QByteArray(reinterpret_cast<const char *>(u"<plist a=\"1\"><true/></plist>"), 2 * 28)},
        // A property list is UTF-8, or UTF-16 or UTF-32 with its byte-order
        // mark: a declaration may name no other encoding, nor another
        // byte order.
        {"UTF-7 declared", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><plist><true/></plist>"},
        {"Latin-1 declared",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><true/></plist>"},
        {"EBCDIC declared", "<?xml version=\"1.0\" encoding=\"IBM037\"?>\x4C\x97\x93\x89\xA2\xA3"
                            "\x6E\x4C\xA3\x99\xA4\x85\x61\x6E\x4C\x61\x97\x93\x89\xA2\xA3\x6E"},
        {"UTF-16 declared without its mark",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><true/></plist>"},
        {"UTF-8 declared in UTF-16",
         withMark(QStringConverter::Utf16LE,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><true/></plist>")},
        {"other byte order declared",
         withMark(QStringConverter::Utf16LE,
                  "<?xml version=\"1.0\" encoding=\"UTF-16BE\"?><plist><true/></plist>")},
        {"not UTF-8", "<plist><string>\xC3\x28</string></plist>"},
    };
    // A refusal must always come with a message, never with an empty error.
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(parseXml(bytes, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// Both readers take as deep a tree as both writers write: 512 containers
// around a value (the root at level 0, the value at 512), and no deeper.
TEST(PlistCodec, ReadersAndWritersAgreeOnTheDepthLimit)
{
    // Wraps one true element in `containers` array elements.
    const auto xml = [](int containers) {
        return "<plist>" + QByteArray("<array>").repeated(containers) + "<true/>" +
               QByteArray("</array>").repeated(containers) + "</plist>";
    };
    // Gives the same shape in binary. Object i is a container whose single reference, i + 1,
    // points to the next object, and the last object pushed is the leaf. Two-byte references and
    // four-byte offsets leave room for more than 512 objects.
    const auto binary = [](int containers) {
        Bplist list;
        list.refSize = 2;
        list.offsetSize = 4;
        for (int i = 0; i < containers; ++i) {
            QByteArray array("\xA1", 1);
            Bplist::append(array, uint64_t(i + 1), list.refSize);
            list.objects.push_back(array);
        }
        list.objects.push_back(QByteArray(1, '\x09'));
        return list.build();
    };
    // Tests exactly at the limit and one past it, the point where both readers must switch from
    // accepting to refusing.
    for (const int containers : {kMaxDepth, kMaxDepth + 1}) {
        SCOPED_TRACE(containers);
        const bool fits = containers <= kMaxDepth;
        QString error;
        const NodePtr fromXml = parseXml(xml(containers), &error);
        EXPECT_EQ(fromXml != nullptr, fits) << error.toStdString();
        const NodePtr fromBinary = parseBinary(binary(containers), &error);
        EXPECT_EQ(fromBinary != nullptr, fits) << error.toStdString();
        if (!fits) {
            // Both readers must give the same message for excess depth.
            EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));
            continue;
        }
        ASSERT_TRUE(fromXml && fromBinary);
        // `height` counts the containers above the value, so kMaxDepth containers give a height of
        // kMaxDepth.
        EXPECT_EQ(fromXml->height, kMaxDepth);
        EXPECT_TRUE(deepEqual(fromXml, fromBinary));
        // What each writer writes, each reader reads back.
        for (const QByteArray &written :
             {writeXml(fromXml, &error), writeBinary(fromXml, &error)}) {
            ASSERT_FALSE(written.isEmpty()) << error.toStdString();
            // Written output is told apart by its "bplist" prefix and handed to the matching
            // reader.
            const NodePtr back = written.startsWith("bplist") ? parseBinary(written, &error)
                                                              : parseXml(written, &error);
            EXPECT_TRUE(back && deepEqual(back, fromXml)) << error.toStdString();
        }
    }
}

TEST(PlistCodec, HostileBinaryIsRefused)
{
    // A one-byte object used as a valid leaf in several of the lists below.
    const QByteArray yes(1, '\x09');
    // Object 0 is an array holding itself.
    const Bplist cycle({QByteArray("\xA1\x00", 2)});
    // 0 -> [1], 1 -> [0].
    const Bplist longCycle({QByteArray("\xA1\x01", 2), QByteArray("\xA1\x00", 2)});
    // The array refers to object 5 in a list that holds only two objects.
    const Bplist badRef({QByteArray("\xA1\x05", 2), yes});
    Bplist badOffset({QByteArray("\xA1\x01", 2), yes});
    // Object 1's entry in the offset table is forced to 200, past the end of this small file.
    badOffset.offsetOverrides = {{1, 200}};
    Bplist offsetIntoTable({QByteArray("\xA1\x01", 2), yes});
    // Object 1's offset is forced to 11, so it lands in the offset table after the objects instead
    // of on an object's bytes.
    offsetIntoTable.offsetOverrides = {{1, 11}};
    Bplist topOutside({yes});
    // The top object index 3 names an object that a list of one does not have.
    topOutside.top = 3;
    Bplist countTooLarge({yes});
    // countDelta and tableDelta push the trailer's object count and table position 1000 past what
    // the file holds, as the case names below describe.
    countTooLarge.countDelta = 1000;
    Bplist tablePastEnd({yes});
    tablePastEnd.tableDelta = 1000;
    // An array header claiming an element count no file of this size could hold.
    Bplist hugeCount({QByteArray("\xAF\x13\x7f\xff\xff\xff\xff\xff\xff\xff", 10)});
    Bplist stringPastEnd({QByteArray("\x5F\x10\x7f", 3) + "abc"});
    Bplist intKey({QByteArray("\xD1\x01\x01", 3), QByteArray("\x10\x01", 2)});
    Bplist wideRefs({QByteArray("\xA1\x00\x00\x00\x00\x00\x00\x00\x09", 9), yes});
    // References eight bytes wide, used for a reference whose value lies outside the list.
    wideRefs.refSize = 8;
    Bplist hugeInt({QByteArray("\x14", 1) + QByteArray(7, '\0') + QByteArray("\x01", 1) +
                    QByteArray(8, '\xff')});
    Bplist uid({QByteArray("\x80\x01", 2)});
    // A chain of 5000 nested arrays: 0 -> [1] -> [2] ...
    Bplist deep;
    deep.refSize = 2;
    deep.offsetSize = 2;
    // Object i refers to i + 1 until the last slot, which holds the leaf instead. That makes 4999
    // containers in a chain, far past kMaxDepth.
    for (int i = 0; i < 5000; ++i) {
        QByteArray o("\xA1", 1);
        Bplist::append(o, i + 1 < 5000 ? i + 1 : i, 2);
        deep.objects.push_back(i + 1 < 5000 ? o : yes);
    }
    // A valid one-object list with its last five bytes removed, which leaves the trailer
    // incomplete.
    QByteArray truncated = Bplist({yes}).build();
    truncated.chop(5);

    const std::vector<std::pair<const char *, QByteArray>> cases{
        {"empty", ""},
        {"magic only", "bplist00"},
        {"truncated trailer", truncated},
        {"self cycle", cycle.build()},
        {"two-object cycle", longCycle.build()},
        {"reference out of range", badRef.build()},
        {"offset past end", badOffset.build()},
        {"offset into the table", offsetIntoTable.build()},
        {"top object outside", topOutside.build()},
        {"object count too large", countTooLarge.build()},
        {"table past end", tablePastEnd.build()},
        {"huge array count", hugeCount.build()},
        {"string past end", stringPastEnd.build()},
        {"non-string key", intKey.build()},
        {"wide reference out of range", wideRefs.build()},
        {"integer beyond 64 bits", hugeInt.build()},
        {"uid", uid.build()},
        {"deep nesting", deep.build()},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(parseBinary(bytes, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(PlistCodec, SharedObjectsStayShared)
{
    // Capped: a walk that copied what the list shares would run out of
    // memory or time instead of passing slowly.
    EXPECT_TRUE(childprocess::checkCapped([&] {
        // 0 -> [1, 1], 1 -> [2, 2], ... 40 levels: 2^40 paths, 41 objects.
        Bplist bomb;
        // Object i is a two-element array with both single-byte references pointing at object i +
        // 1, so each level doubles the number of paths.
        for (int i = 0; i < 40; ++i)
            bomb.objects.push_back(QByteArray("\xA2", 1) + char(i + 1) + char(i + 1));
        bomb.objects.push_back(QByteArray(1, '\x09'));
        QString error;
        const NodePtr root = parseBinary(bomb.build(), &error);
        ASSERT_TRUE(root) << error.toStdString();
        // Both slots must hold the same node. The reader keeps one node per object instead of
        // building a copy for each path.
        EXPECT_EQ(root->array[0], root->array[1]);
        const QByteArray again = writeBinary(root, &error);
        // Rewriting must keep the sharing as well: 41 objects fit under 400 bytes, which an
        // expanded tree never could.
        EXPECT_LT(again.size(), 400);
        EXPECT_TRUE(deepEqual(root, parseBinary(again, &error)));
    }));
}

TEST(PlistCodec, SharedObjectsCountAtEveryDepth)
{
    QString error;
    // Reached again 500 levels down: 1002 levels in all.
    EXPECT_FALSE(parseBinary(sharedChainList(1000, 500), &error));
    EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));
    // 31,000 levels from a file of under 200 KB.
    error.clear();
    EXPECT_FALSE(parseBinary(sharedChainList(31000, 500), &error));
    EXPECT_FALSE(error.isEmpty());
    // Shared within the limit: 502 levels.
    const NodePtr root = parseBinary(sharedChainList(500, 250), &error);
    ASSERT_TRUE(root) << error.toStdString();
    // The height counts containers only: 501, one fewer than the 502 levels that include the
    // value.
    EXPECT_EQ(root->height, 501);
}

TEST(PlistCodec, EveryReferenceCountsTowardsTheObjectLimit)
{
    QString error;
    // The list with kMaxObjects - 1 references is accepted and the one with kMaxObjects is
    // refused, with the message checked exactly.
    EXPECT_TRUE(parseBinary(manyReferencesList(kMaxObjects - 1), &error)) << error.toStdString();
    EXPECT_FALSE(parseBinary(manyReferencesList(kMaxObjects), &error));
    EXPECT_EQ(error, QStringLiteral("too many objects"));
}

// Trees made in code: a writer refuses what the reader would refuse.
TEST(PlistCodec, WritersRefuseWhatReadersRefuse)
{
    // Wraps `bottom` in `levels` one-element arrays and returns the outermost one.
    const auto chain = [](int levels, NodePtr bottom) {
        for (int i = 0; i < levels; ++i)
            bottom = Node::makeArray({bottom});
        return bottom;
    };
    // A 300-level chain shared below another: 601 levels.
    const NodePtr shared = chain(300, Node::makeBoolean(true));
    // The second element wraps the 300-level chain in 300 more. Together with the outer array that
    // gives 601 levels above the value, past kMaxDepth. The writers see this only if they measure
    // depth along each path, not once per distinct node.
    const NodePtr deep = Node::makeArray({shared, chain(300, shared)});
    QString error;
    EXPECT_TRUE(writeBinary(deep, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));
    error.clear();
    EXPECT_TRUE(writeXml(deep, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("property list nested too deeply"));

    // Two million references to one value.
    const NodePtr wide =
        Node::makeArray(std::vector<NodePtr>(2 * kMaxObjects, Node::makeBoolean(true)));
    error.clear();
    EXPECT_TRUE(writeBinary(wide, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("too many objects"));

    // One value that makes the list larger than the reader takes, in either
    // form (XML writes data as base64, a third larger); what fits reads back.
    const struct {
        const char *label;
        qsizetype dataSize;
        bool binary;
        bool written;
    } sizes[] = {
        {"binary, past the limit", kMaxInputBytes, true, false},
        {"binary, just below it", kMaxInputBytes - 64, true, true},
        {"XML, past the limit", kMaxInputBytes / 4 * 3, false, false},
        {"XML, below it", kMaxInputBytes / 4 * 3 - 4096, false, true},
    };
    for (const auto &c : sizes) {
        SCOPED_TRACE(c.label);
        const NodePtr big = Node::makeDictionary(
            {{QStringLiteral("k"), Node::makeData(QByteArray(c.dataSize, 'x'))}});
        error.clear();
        const QByteArray bytes = c.binary ? writeBinary(big, &error) : writeXml(big, &error);
        // The byte count is printed on a mismatch, to show how near the limit the output came.
        EXPECT_EQ(!bytes.isEmpty(), c.written) << bytes.size();
        if (!c.written) {
            EXPECT_EQ(error, c.binary ? QStringLiteral("property list too large")
                                      : QStringLiteral("property list too large to write as XML"));
            continue;
        }
        const NodePtr back = c.binary ? parseBinary(bytes, &error) : parseXml(bytes, &error);
        ASSERT_TRUE(back) << error.toStdString();
        ASSERT_EQ(back->dictionary.size(), 1u);
        // Only the length of the data read back is compared, which is enough to show nothing was
        // cut.
        EXPECT_EQ(back->dictionary[0].second->data.size(), c.dataSize);
    }
}

// XML cannot share, so a small list that shares much fails to write as XML
// with a message instead of growing without bound; binary stays small.
TEST(PlistCodec, XmlWriterStopsOnListsThatShareMuch)
{
    // Capped: a walk that copied what the list shares would run out of
    // memory or time instead of passing slowly.
    EXPECT_TRUE(childprocess::checkCapped([&] {
        QString error;
        const NodePtr root = parseBinary(doublingList(20), &error);
        ASSERT_TRUE(root) << error.toStdString();
        EXPECT_TRUE(writeXml(root, &error).isEmpty());
        EXPECT_EQ(error, QStringLiteral("property list too large to write as XML"));
        // The binary writer keeps the sharing, so the same tree stays under 200 bytes.
        EXPECT_LT(writeBinary(root, &error).size(), 200);
        // A big value written at many places stops at the reader's size limit.
        const NodePtr big = Node::makeData(QByteArray(1 << 20, 'x'));
        // Twenty references to one 1 MiB block. XML has to spell out each of them in base64, so
        // the writer gives up with a message instead of writing it all.
        const NodePtr many = Node::makeArray(std::vector<NodePtr>(20, big));
        error.clear();
        EXPECT_TRUE(writeXml(many, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }));
}

TEST(PlistCodec, DeepTreesAreFreedWithoutDeepRecursion)
{
    NodePtr root = Node::makeBoolean(false);
    // Even steps wrap the root in a dictionary and odd steps in an array, so the destruction of
    // both container kinds is driven a million levels deep.
    for (int i = 0; i < 1000000; ++i)
        root =
            i % 2 ? Node::makeArray({root}) : Node::makeDictionary({{QStringLiteral("k"), root}});
    EXPECT_EQ(root->height, 1000000);
    root.reset(); // must not overflow the stack
}

TEST(PlistCodec, IsoDates)
{
    // `t` starts at 1, so the first check shows parseIsoDate wrote 0 rather than leaving `t`
    // untouched.
    double t = 1;
    ASSERT_TRUE(parseIsoDate(u"2001-01-01T00:00:00Z", &t));
    EXPECT_EQ(t, 0);
    ASSERT_TRUE(parseIsoDate(u"1904-01-01T00:00:00Z", &t));
    EXPECT_EQ(t, -3061152000.0);
    EXPECT_EQ(formatIsoDate(t), QStringLiteral("1904-01-01T00:00:00Z"));
    // Formatting rounds down to the whole second: 86399.9 stays in second 86399, the day's last.
    // -0.5 falls back to the previous second rather than up to 0.
    EXPECT_EQ(formatIsoDate(86399.9), QStringLiteral("2001-01-01T23:59:59Z"));
    EXPECT_EQ(formatIsoDate(-0.5), QStringLiteral("2000-12-31T23:59:59Z"));
    // The first and last dates the text holds, and leap days, read back as
    // they are written.
    for (const QString &text :
         {QStringLiteral("0001-01-01T00:00:00Z"), QStringLiteral("9999-12-31T23:59:59Z"),
          QStringLiteral("2000-02-29T12:00:00Z"), QStringLiteral("2024-02-29T00:00:00Z")}) {
        // Each text must be read back and written again unchanged, which covers years 1 and 9999
        // and leap days in both a century year and an ordinary one.
        ASSERT_TRUE(parseIsoDate(text, &t)) << text.toStdString();
        EXPECT_EQ(formatIsoDate(t), text);
    }
}

// Another reader of the format (Debian's plistutil) must accept our output.
TEST(PlistCodec, BinaryOutputReadByPlistutil)
{
    // An empty path means the tool was not found on the search path, and TARVELO_NEEDS receives
    // that condition together with its reason.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
    TARVELO_NEEDS(!tool.isEmpty(), "plistutil not installed");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const NodePtr value = Node::makeDictionary({
        {"URL", Node::makeString("http://example.com/a b")},
        {"name", Node::makeString(QStringLiteral("caf\u00e9"))},
        {"n", Node::makeInteger(-5)},
        {"big", Node::makeInteger(1LL << 40)},
        {"r", Node::makeReal(0.25)},
        {"ok", Node::makeBoolean(true)},
        {"d", Node::makeData("abc")},
        {"list", Node::makeArray({Node::makeInteger(1), Node::makeInteger(300)})},
    });
    QString error;
    const QByteArray bytes = writeBinary(value, &error);
    QFile file(dir.filePath("out.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QProcess process;
    // "-i" names the binary file and "-o -" sends the converted list to standard output, which is
    // then read with this codebase's XML reader.
    process.start(
        tool, {QStringLiteral("-i"), file.fileName(), QStringLiteral("-o"), QStringLiteral("-")});
    // waitForFinished takes milliseconds, hence the seconds value times 1000.
    ASSERT_TRUE(process.waitForFinished(waits::kBackstopSeconds * 1000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QByteArray xml = process.readAllStandardOutput();
    const NodePtr back = parseXml(xml, &error);
    ASSERT_TRUE(back) << error.toStdString() << xml.toStdString();
    // The XML is printed on a mismatch, so the difference between the value written and the value
    // read back can be seen.
    EXPECT_TRUE(deepEqual(value, back)) << xml.toStdString();
}

} // namespace
