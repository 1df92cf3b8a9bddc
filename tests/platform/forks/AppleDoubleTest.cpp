#include "forks/AppleDouble.h"
#include "forks/ForkStore.h"
#include "support/AppleDoubleFixture.h"

#include <gtest/gtest.h>

using namespace forks;

namespace {

uint32_t u32At(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

TEST(AppleDouble, MacStyleCompanionSerializesByteForByte)
{
    const QByteArray bytes = fixture::macStyleCompanion(fixture::finderInfo("TEXT", "ttxt"));
    QString error;
    const auto companion = appledouble::parse(bytes, &error);
    ASSERT_TRUE(companion) << error.toStdString();
    ASSERT_EQ(companion->entries().size(), 2u);
    EXPECT_EQ(appledouble::serialize(*companion), bytes);
}

TEST(AppleDouble, EntriesInAnyOrderAreReadAndUnknownOnesKept)
{
    const QByteArray info = fixture::finderInfo("clpt", "MACS");
    const QByteArray bytes =
        fixture::companion({{2, "fork"}, {3, "real name"}, {9, info}, {8, QByteArray(16, '\x01')}});
    const auto companion = appledouble::parse(bytes);
    ASSERT_TRUE(companion);
    ASSERT_TRUE(companion->find(9));
    EXPECT_EQ(companion->find(9)->data, info);
    EXPECT_EQ(companion->find(2)->data, "fork");

    // Written back: Finder info first, fork last, the others in their order.
    const auto again = appledouble::parse(appledouble::serialize(*companion));
    ASSERT_TRUE(again);
    std::vector<uint32_t> ids;
    for (const auto &e : again->entries())
        ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{9, 3, 8, 2}));
    EXPECT_EQ(again->find(3)->data, "real name");
    EXPECT_EQ(again->find(8)->data, QByteArray(16, '\x01'));
}

TEST(AppleDouble, NewCompanionLayout)
{
    appledouble::Companion companion;
    companion.set(kEntryResourceFork, "rsrc");
    companion.set(kEntryFinderInfo, QByteArray(32, 'i'));
    const QByteArray bytes = appledouble::serialize(companion);
    EXPECT_EQ(u32At(bytes, 0), 0x00051607u);
    EXPECT_EQ(u32At(bytes, 4), 0x00020000u);
    EXPECT_EQ(bytes.mid(8, 16), "Mac OS X        ");
    EXPECT_EQ(bytes.mid(24, 2), QByteArray("\0\2", 2));
    EXPECT_EQ(u32At(bytes, 26), 9u);  // Finder info first
    EXPECT_EQ(u32At(bytes, 30), 50u); // at offset 50
    EXPECT_EQ(u32At(bytes, 34), 32u);
    EXPECT_EQ(u32At(bytes, 38), 2u); // fork last
    EXPECT_EQ(u32At(bytes, 42), 82u);
    EXPECT_EQ(bytes.size(), 86);
}

// When the Finder-info entry moves (here a third descriptor pushes it back
// by 12 bytes), the file offsets inside its ATTR block move with it.
TEST(AppleDouble, AttrBlockOffsetsFollowAMovedFinderInfoEntry)
{
    const QByteArray value = "attribute value";
    const QByteArray entry =
        fixture::finderInfoWithAttrs(fixture::finderInfo("TEXT", "ttxt"), 38, "user.test", value);
    auto companion = appledouble::parse(fixture::companion({{9, entry}}));
    ASSERT_TRUE(companion);
    companion->set(kEntryResourceFork, "fork");
    const QByteArray bytes = appledouble::serialize(*companion);

    ASSERT_EQ(u32At(bytes, 30), 50u); // entry 9 now at 50 instead of 38
    const qsizetype attrHeader = 50 + 34;
    ASSERT_EQ(bytes.mid(attrHeader, 4), "ATTR");
    const uint32_t firstAttrOffset = u32At(bytes, attrHeader + 36);
    const uint32_t firstAttrLength = u32At(bytes, attrHeader + 40);
    EXPECT_EQ(bytes.mid(firstAttrOffset, firstAttrLength), value);
    EXPECT_EQ(u32At(bytes, attrHeader + 12), firstAttrOffset); // data start
}

// An ATTR block whose attribute table runs past the end of its entry does
// not look exactly right: when the entry moves, the block is carried as it
// is, its header's offsets unmoved, and nothing past the entry is read.
TEST(AppleDouble, AttrBlockWhoseTableRunsPastItsEntryIsCarriedAsItIs)
{
    QByteArray entry =
        fixture::finderInfoWithAttrs(fixture::finderInfo("TEXT", "ttxt"), 38, "user.test", "v");
    ASSERT_EQ(entry.mid(34, 4), "ATTR");
    entry[34 + 34] = 0; // 64 attributes: the table runs past the entry
    entry[34 + 35] = 64;
    auto companion = appledouble::parse(fixture::companion({{9, entry}}));
    ASSERT_TRUE(companion);
    companion->set(kEntryResourceFork, "fork");
    const QByteArray bytes = appledouble::serialize(*companion);
    ASSERT_EQ(u32At(bytes, 30), 50u); // moved by 12 bytes
    EXPECT_EQ(bytes.mid(50, entry.size()), entry);
}

// What is loaded of a Finder-info entry: its 32 bytes and the ATTR block up
// to the end its header states, never more than the entry, than the bytes
// given, or than 64 KiB, whatever the header says.
TEST(AppleDouble, FinderInfoHeadIsBounded)
{
    const QByteArray info = fixture::finderInfo("TEXT", "ttxt");
    const QByteArray attrs = fixture::finderInfoWithAttrs(info, 38, "user.test", "value");
    // A block that states an end 1 MiB on, and holds that much.
    QByteArray huge = attrs + QByteArray(1 << 20, '\0');
    const uint32_t hugeEnd = 38 + uint32_t(huge.size());
    for (int i = 0; i < 4; ++i)
        huge[34 + 8 + i] = char(hugeEnd >> (24 - 8 * i));
    struct Case {
        const char *label;
        QByteArray start;
        int64_t entryLength;
        int64_t head;
    };
    const Case cases[] = {
        {"Finder info and zeros", info + QByteArray(100, '\0'), 132, 32},
        {"ATTR block", attrs, attrs.size(), attrs.size()},
        {"ATTR block past the entry's first bytes", attrs, 1 << 20, attrs.size()},
        {"ATTR block stating an end 1 MiB on", huge, huge.size(), 64 * 1024},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(appledouble::finderInfoHeadLength(c.start, 38, c.entryLength), c.head) << c.label;
    }
}

// A companion made on a Mac with the dates entry first: when the Finder-info
// entry moves to the front, every attribute of its ATTR block keeps its name
// and value (entries of different name lengths pad differently).
TEST(AppleDouble, EveryAttributeFollowsAMovedFinderInfoEntry)
{
    const std::vector<fixture::Attribute> attrs = {
        {"com.apple.quarantine", "0083;5f1c2d3e;Safari;"},
        {"user.a", "first value"},
        {"com.apple.lastuseddate#PS", QByteArray("\x01\x02\0\0\x03\x04\0\0", 8)},
    };
    const QByteArray dates(16, '\x11');
    const uint32_t infoAt = 26 + 3 * 12 + uint32_t(dates.size());
    const QByteArray info =
        fixture::finderInfoWithAttrs(fixture::finderInfo("TEXT", "ttxt"), infoAt, attrs);
    auto companion = appledouble::parse(fixture::companion({{8, dates}, {9, info}, {2, ""}}));
    ASSERT_TRUE(companion);
    const QByteArray bytes = appledouble::serialize(*companion);

    ASSERT_EQ(u32At(bytes, 26), 9u);
    const uint32_t movedTo = u32At(bytes, 30);
    ASSERT_EQ(movedTo, 62u);
    const qsizetype header = movedTo + 34;
    ASSERT_EQ(bytes.mid(header, 4), "ATTR");
    EXPECT_EQ(u32At(bytes, header + 8), u32At(bytes, 34) + movedTo); // total size: entry's end
    ASSERT_EQ(bytes[header + 35], char(attrs.size()));
    qsizetype at = header + 36;
    for (const fixture::Attribute &attr : attrs) {
        const uint32_t offset = u32At(bytes, at);
        const uint32_t length = u32At(bytes, at + 4);
        const int nameLength = static_cast<unsigned char>(bytes[at + 10]);
        EXPECT_EQ(bytes.mid(at + 11, nameLength), attr.name + '\0');
        EXPECT_EQ(bytes.mid(offset, length), attr.value) << attr.name.constData();
        at += (11 + nameLength + 3) & ~3;
    }
    const auto again = appledouble::parse(bytes);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->find(8)->data, dates);
    EXPECT_TRUE(again->find(2)->data.isEmpty());
}

// Entries beyond the bytes given stay in the file: measured, not loaded.
TEST(AppleDouble, EntriesPastTheHeadAreLeftInTheFile)
{
    const int64_t forkLength = 0xC0000000; // 3 GiB
    QByteArray head = fixture::companion({{9, fixture::finderInfo("TEXT", "ttxt")}, {2, "r"}});
    head.truncate(82);
    head.replace(46, 4, QByteArray("\xC0\0\0\0", 4)); // the fork's length
    const auto companion = appledouble::parseHead(head, 82 + forkLength);
    ASSERT_TRUE(companion);
    const appledouble::Entry *fork = companion->find(kEntryResourceFork);
    ASSERT_TRUE(fork);
    EXPECT_FALSE(fork->isLoaded());
    EXPECT_EQ(fork->length(), forkLength);
    EXPECT_EQ(companion->find(kEntryFinderInfo)->data, fixture::finderInfo("TEXT", "ttxt"));
    EXPECT_TRUE(appledouble::serialize(*companion).isEmpty()); // cannot be held in memory

    const auto layout = appledouble::layout(*companion);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->pieces.size(), 3u);
    EXPECT_EQ(layout->pieces[2].copyFrom, 82);
    EXPECT_EQ(layout->pieces[2].copyLength, forkLength);
    EXPECT_EQ(layout->size, 82 + forkLength);
}

struct MalformedCase {
    const char *name;
    QByteArray bytes;
    const char *error; // part of the expected message
};

QByteArray withDescriptor(uint32_t id, uint32_t offset, uint32_t length, int count = 1,
                          qsizetype size = 64)
{
    QByteArray bytes = fixture::companion({});
    bytes[25] = char(count);
    fixture::appendU32(bytes, id);
    fixture::appendU32(bytes, offset);
    fixture::appendU32(bytes, length);
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

QByteArray withVersion(uint32_t version)
{
    QByteArray bytes = fixture::companion({});
    QByteArray v;
    fixture::appendU32(v, version);
    bytes.replace(4, 4, v);
    return bytes;
}

QByteArray twoDescriptorsSameId()
{
    QByteArray bytes = fixture::companion({{2, "ab"}, {3, "cd"}});
    bytes[26 + 12 + 3] = 2;
    return bytes;
}

// Two entries: id 2 at offset a, id 3 at offset b, each `length` bytes.
QByteArray twoEntriesAt(uint32_t a, uint32_t b, uint32_t length)
{
    QByteArray bytes = fixture::companion({{2, QByteArray(16, 'x')}, {3, QByteArray(16, 'y')}});
    const auto put = [&bytes](qsizetype at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(value >> (24 - 8 * i));
    };
    put(26 + 4, a);
    put(26 + 8, length);
    put(38 + 4, b);
    put(38 + 8, length);
    return bytes;
}

TEST(AppleDouble, MalformedCompanionsAreRejectedWithAReason)
{
    const MalformedCase cases[] = {
        {"empty", QByteArray(), "shorter than"},
        {"truncated header", fixture::companion({}).left(20), "shorter than"},
        {"bad magic", QByteArray(64, 'x'), "magic"},
        {"version 1", withVersion(0x00010000), "version"},
        {"descriptors past end", withDescriptor(2, 38, 0, 5), "descriptors run past end"},
        {"data past end", withDescriptor(2, 38, 100), "entry 2 data past end"},
        {"offset near 4 GiB", withDescriptor(2, 0xFFFFFFF0u, 0x20), "past end"},
        {"data over header", withDescriptor(9, 10, 20), "overlaps the header"},
        {"data over the entry table", withDescriptor(9, 30, 8), "overlaps the header"},
        {"id zero", withDescriptor(0, 38, 4), "invalid id"},
        {"duplicate id", twoDescriptorsSameId(), "appears twice"},
        {"more entries than a companion holds",
         withDescriptor(2, 0, 0, appledouble::kMaxEntries + 1, 26 + 12 * 64), "more than"},
        {"entries that overlap", twoEntriesAt(50, 60, 16), "overlaps entry"},
        {"two entries over one body", twoEntriesAt(50, 50, 16), "overlaps entry"},
    };
    for (const MalformedCase &c : cases) {
        QString error;
        EXPECT_FALSE(appledouble::parse(c.bytes, &error)) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.error)))
            << c.name << ": " << error.toStdString();
    }
}

// Entries packed end to end, and the most entries a companion may hold,
// are read; written back, a companion is never larger than it was.
TEST(AppleDouble, AdjacentEntriesAreReadAndNeverGrowWhenWritten)
{
    std::vector<fixture::RawEntry> entries;
    for (uint32_t id = 1; id <= uint32_t(appledouble::kMaxEntries); ++id)
        entries.push_back({id, QByteArray(int(id), char('a' + id % 26))});
    const QByteArray bytes = fixture::companion(entries);
    const auto companion = appledouble::parse(bytes);
    ASSERT_TRUE(companion);
    EXPECT_EQ(companion->entries().size(), size_t(appledouble::kMaxEntries));
    EXPECT_EQ(companion->find(7)->data, QByteArray(7, 'h'));
    const auto layout = appledouble::layout(*companion);
    ASSERT_TRUE(layout);
    EXPECT_LE(layout->size, bytes.size());
    // Adjacent: the second entry starts where the first ends.
    EXPECT_TRUE(appledouble::parse(twoEntriesAt(50, 66, 16)));
    // A 33rd entry would make a companion the parser refuses: none is laid
    // out; replacing one of the 32 still is.
    appledouble::Companion more = *companion;
    more.set(7, "replaced");
    EXPECT_TRUE(appledouble::layout(more));
    more.set(33, "one too many");
    EXPECT_FALSE(appledouble::layout(more));
    EXPECT_TRUE(appledouble::serialize(more).isEmpty());
}

TEST(AppleDouble, EmptyEntryAnywhereIsAccepted)
{
    const auto companion = appledouble::parse(withDescriptor(2, 0, 0));
    ASSERT_TRUE(companion);
    EXPECT_TRUE(companion->find(2)->data.isEmpty());
}
