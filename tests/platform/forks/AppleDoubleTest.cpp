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
        {"id zero", withDescriptor(0, 38, 4), "invalid id"},
        {"duplicate id", twoDescriptorsSameId(), "appears twice"},
        {"over size cap", QByteArray(appledouble::kMaxCompanionSize + 1, '\0'), "larger than"},
    };
    for (const MalformedCase &c : cases) {
        QString error;
        EXPECT_FALSE(appledouble::parse(c.bytes, &error)) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.error)))
            << c.name << ": " << error.toStdString();
    }
}

TEST(AppleDouble, EmptyEntryAnywhereIsAccepted)
{
    const auto companion = appledouble::parse(withDescriptor(2, 0, 0));
    ASSERT_TRUE(companion);
    EXPECT_TRUE(companion->find(2)->data.isEmpty());
}
