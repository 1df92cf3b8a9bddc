// The classic resource fork format: reading hand-laid forks, writing,
// round trips, malformed forks and the format's limits.
#include "carbon/ResourceForkFormat.h"
#include "ResourceForkFixture.h"

#include <gtest/gtest.h>

using namespace rsrcfork;
using rsrcfixture::Res;

namespace {

// A small fork laid out by hand from the format description: "TEXT" 256
// holding "Hello", then "STR " -16396 named "Name•" (Mac Roman 0xA5, locked
// and preload) holding "ab", and "STR " 128 without name or data.
QByteArray handLaidFork()
{
    // The sizes add up to 363 bytes: 256 for the header and reserved area, 19 of data (three
    // items, each a 4-byte length plus 5, 2 or 0 bytes) and 88 of map.
    QByteArray hex;
    hex += "00000100 00000113 00000013 00000058"; // header: data 256, map 275, lengths 19, 88
    hex += QByteArray(240 * 2, '0');              // reserved area
    hex += "00000005 48656c6c6f";                 // data +0: "Hello"
    hex += "00000002 6162";                       // data +9: "ab"
    hex += "00000000";                            // data +15: empty
    hex += "00000100 00000113 00000013 00000058"; // map: copy of the header
    // The type list is at map+28 (0x1c). The name list is at 0x52 = 82, which is 28 + 18 bytes of
    // type list + 3 references of 12 bytes. Its 6 bytes bring the map to 88.
    hex += "00000000 0000 0000 001c 0052";        // handle, refnum, attributes, list offsets
    hex += "0001";                                // two types
    // Reference offsets count from the start of the type list: 18 is just past the 18-byte list,
    // and STR's 30 (0x1e) follows TEXT's single 12-byte reference.
    hex += "54455854 0000 0012";                  // "TEXT": one resource, refs at +18
    hex += "53545220 0001 001e";                  // "STR ": two resources, refs at +30
    hex += "0100 ffff 00 000000 00000000";        // TEXT 256, no name, data +0
    hex += "bff4 0000 14 000009 00000000";        // STR -16396, name +0, locked|preload, data +9
    hex += "0080 ffff 00 00000f 00000000";        // STR 128, no name, data +15
    hex += "05 4e616d65a5";                       // name list: "Name•"
    return QByteArray::fromHex(hex.replace(' ', ""));
}

// Covers the edge cases of names and IDs: no name versus an empty one, a name of high bytes, the
// extreme IDs -32768 and 32767, and an empty data item.
QByteArray sampleFork()
{
    return rsrcfixture::fork({
        {"TEXT", {{256, std::nullopt, "Hello"}}},
        {"utf8", {{256, QByteArray(""), "Hi"}, {-1, QByteArray("\x80\xff", 2), ""}}},
        {"URL ", {{-32768, QByteArray("x"), "http://example.com"}, {32767, std::nullopt, "z"}}},
    });
}

// Types and resources come back in file order, with the attribute byte 0x14 and the Mac Roman name
// byte passed through unchanged.
TEST(ResourceForkFormat, ReadsHandLaidFork)
{
    const QByteArray bytes = handLaidFork();
    ASSERT_EQ(bytes.size(), 363);
    ResourceMap map;
    ASSERT_EQ(parse(bytes, map), FormatError::None);
    ASSERT_EQ(map.types.size(), 2u);
    EXPECT_EQ(map.types[0].code, typeCode("TEXT"));
    EXPECT_EQ(map.types[1].code, typeCode("STR "));
    const Resource &text = map.types[0].resources.at(0);
    EXPECT_EQ(text.id, 256);
    EXPECT_FALSE(text.hasName);
    EXPECT_EQ(text.data, "Hello");
    ASSERT_EQ(map.types[1].resources.size(), 2u);
    const Resource &named = map.types[1].resources[0];
    EXPECT_EQ(named.id, -16396);
    EXPECT_TRUE(named.hasName);
    EXPECT_EQ(named.name, QByteArray("Name\xa5"));
    EXPECT_EQ(named.attributes, 0x14);
    EXPECT_EQ(named.data, "ab");
    EXPECT_EQ(map.types[1].resources[1].id, 128);
    EXPECT_TRUE(map.types[1].resources[1].data.isEmpty());
}

// An exact byte match means the writer uses the hand-laid layout: data at 256, map after the data,
// type list at 28, references in list order, name list last.
TEST(ResourceForkFormat, WritesWhatItReadsByteForByte)
{
    ResourceMap map;
    ASSERT_EQ(parse(handLaidFork(), map), FormatError::None);
    QByteArray written;
    ASSERT_EQ(serialize(map, written), FormatError::None);
    EXPECT_EQ(written.toHex(), handLaidFork().toHex());
}

// After erasing utf8 256 and appending a resource to TEXT and a new type, a serialize then parse
// must keep types and resources in vector order.
TEST(ResourceForkFormat, RoundTripKeepsOrderAfterAddAndRemove)
{
    ResourceMap map;
    ASSERT_EQ(parse(sampleFork(), map), FormatError::None);
    map.types[1].resources.erase(map.types[1].resources.begin()); // utf8 256
    map.findType(typeCode("TEXT"))->resources.push_back({5, 0, true, "new", "data"});
    map.types.push_back({typeCode("zzzz"), {{1, 0, false, {}, "last"}}});

    QByteArray bytes;
    ASSERT_EQ(serialize(map, bytes), FormatError::None);
    ResourceMap back;
    ASSERT_EQ(parse(bytes, back), FormatError::None);
    ASSERT_EQ(back.types.size(), 4u);
    const char *codes[] = {"TEXT", "utf8", "URL ", "zzzz"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(typeBytes(back.types[i].code), QByteArray(codes[i]));
    ASSERT_EQ(back.types[0].resources.size(), 2u);
    EXPECT_EQ(back.types[0].resources[1].name, "new");
    EXPECT_EQ(back.types[1].resources.size(), 1u);
    EXPECT_EQ(back.types[1].resources[0].id, -1);
    EXPECT_EQ(back.types[1].resources[0].name, QByteArray("\x80\xff", 2));
    EXPECT_EQ(back.types[2].resources[0].id, -32768);
    EXPECT_EQ(back.types[2].resources[1].id, 32767);
    EXPECT_EQ(back.types[3].resources[0].data, "last");
}

// An empty name is a zero length byte at a real offset, and hasName keeps it apart from no name
// (offset 0xFFFF).
TEST(ResourceForkFormat, EmptyNameSurvivesAsNamed)
{
    ResourceMap map;
    ASSERT_EQ(parse(sampleFork(), map), FormatError::None);
    const Resource &r = map.findType(typeCode("utf8"))->resources[0];
    EXPECT_TRUE(r.hasName);
    EXPECT_TRUE(r.name.isEmpty());
}

// 286 = 256 header bytes plus a 30-byte map: 28 bytes of map header and the 2-byte type count.
TEST(ResourceForkFormat, EmptyForkIs286BytesWithNoTypes)
{
    const QByteArray empty = emptyFork();
    ASSERT_EQ(empty.size(), 286);
    // The data and the map both start at 256, the data length is 0 and the map length is 0x1e =
    // 30.
    EXPECT_EQ(empty.left(16).toHex(), "000001000000010000000000000000"
                                      "1e");
    // The type count is stored minus one, so zero types is 0xFFFF.
    EXPECT_EQ(empty.right(2).toHex(), "ffff");
    ResourceMap map;
    ASSERT_EQ(parse(empty, map), FormatError::None);
    EXPECT_TRUE(map.types.empty());
}

// Each malformed fork names its fault.
struct Malformed {
    const char *what;
    // make builds fresh bytes on each call, so the same case can be parsed twice.
    QByteArray (*make)();
    FormatError expected;
};

// Overwrites a header field at an absolute offset in a fresh hand-laid fork.
QByteArray patchedU32(int at, uint32_t v)
{
    QByteArray b = handLaidFork();
    rsrcfixture::putU32(b, at, v);
    return b;
}

// at counts from the map start (275 here), which is read from the header's map offset.
QByteArray patchedMapU16(int at, uint16_t v)
{
    QByteArray b = handLaidFork();
    rsrcfixture::putU16(b, rsrcfixture::mapOffset(b) + at, v);
    return b;
}

// Worked cases: map length 89 runs past the 88 bytes after 275; map offset 260 lies inside the
// data at 256..275; type count 0x0100 means 257 entries of 8 bytes, past the map; 28+2+8+4 is
// STR's resource count, and 0x0010 there means 17 references.
const Malformed kMalformed[] = {
    {"shorter than the header", [] { return QByteArray(15, '\0'); }, FormatError::HeaderTruncated},
    {"data past end", [] { return patchedU32(8, 1000); }, FormatError::DataPastEnd},
    {"map past end", [] { return patchedU32(12, 89); }, FormatError::MapPastEnd},
    {"map offset wraps", [] { return patchedU32(4, 0xFFFFFFF0); }, FormatError::MapPastEnd},
    {"map too short", [] { return patchedU32(12, 20); }, FormatError::MapTooShort},
    {"map over data", [] { return patchedU32(4, 260); }, FormatError::AreasOverlap},
    {"map over header", [] { return patchedU32(4, 0); }, FormatError::AreasOverlap},
    {"type list past map", [] { return patchedMapU16(24, 0x0058); }, FormatError::TypeListPastMap},
    {"type count too large", [] { return patchedMapU16(28, 0x0100); },
     FormatError::TypeListPastMap},
    {"name list past map", [] { return patchedMapU16(26, 0x0059); }, FormatError::NameListPastMap},
    {"resource count too large", [] { return patchedMapU16(28 + 2 + 8 + 4, 0x0010); },
     FormatError::ReferenceListPastMap},
    {"reference lists overlap", [] { return patchedMapU16(28 + 2 + 8 + 6, 0x0012); },
     FormatError::ListsOverlap},
    {"reference list over type list", [] { return patchedMapU16(28 + 2 + 6, 0x0004); },
     FormatError::ListsOverlap},
    {"type listed twice",
     [] {
         // Writes TEXT over the code of the STR entry, so two entries share one code.
         QByteArray b = handLaidFork();
         rsrcfixture::putU32(b, rsrcfixture::mapOffset(b) + 28 + 2 + 8, 0x54455854);
         return b;
     },
     FormatError::DuplicateType},
    {"name past map", [] { return patchedMapU16(28 + 18 + 12 + 2, 0x0005); },
     FormatError::NamePastMap},
    {"data item past data",
     [] {
         QByteArray b = handLaidFork();
         // A length of 64 runs past the 19-byte data area.
         b[256 + 3] = char(0x40); // "Hello" claims 64 bytes
         return b;
     },
     FormatError::DataItemPastData},
    {"data items overlap",
     [] {
         // Two references into the middle of one item: together more bytes
         // than the data area holds.
         QByteArray b = handLaidFork();
         // The third reference (STR 128): reference lists start at map+46, plus two 12-byte
         // entries.
         const int ref = rsrcfixture::mapOffset(b) + 28 + 18 + 12 + 12;
         b[ref + 7] = char(0x01);
         rsrcfixture::putU32(b, 256 + 1, 0x00000000);
         rsrcfixture::putU32(b, 256, 0x0000000F);
         return b;
     },
     FormatError::DataItemsOverlap},
};

// attributes 7 is a sentinel: a refused parse must leave the map untouched, not half-filled.
TEST(ResourceForkFormat, RefusesMalformedForks)
{
    for (const Malformed &m : kMalformed) {
        SCOPED_TRACE(m.what);
        ResourceMap map;
        map.attributes = 7;
        // parse runs a second time only to print the error text when the check fails.
        EXPECT_EQ(parse(m.make(), map), m.expected) << errorText(parse(m.make(), map));
        EXPECT_EQ(map.attributes, 7) << "map changed on error";
    }
}

// Every prefix shorter than the full 363 bytes, from empty upwards, must fail, whichever field it
// cuts.
TEST(ResourceForkFormat, RefusesEveryTruncation)
{
    const QByteArray bytes = handLaidFork();
    for (int n = 0; n < bytes.size(); ++n) {
        ResourceMap map;
        EXPECT_NE(parse(bytes.left(n), map), FormatError::None) << n;
    }
}

// A name's length is a single byte, so 256 is refused and out keeps its old content; 255, after
// the chop, is accepted.
TEST(ResourceForkFormat, NameLongerThan255IsRefused)
{
    ResourceMap map;
    map.types.push_back({typeCode("TEXT"), {{1, 0, true, QByteArray(256, 'n'), {}}}});
    QByteArray out = "untouched";
    EXPECT_EQ(serialize(map, out), FormatError::NameTooLong);
    EXPECT_EQ(out, "untouched");
    map.types[0].resources[0].name.chop(1);
    EXPECT_EQ(serialize(map, out), FormatError::None);
}

TEST(ResourceForkFormat, DataOffsetBeyond24BitsIsRefused)
{
    // The first item may be large: only where an item starts must fit.
    ResourceMap map;
    // 0xFFFFFF - 4 bytes plus the 4-byte length prefix end exactly at 0xFFFFFF, where the second
    // item starts; the third would start at 0xFFFFFF + 4 + 1 = 0x1000004.
    map.types.push_back({typeCode("DATA"), {{1, 0, false, {}, QByteArray(0xFFFFFF - 4, 'x')}}});
    map.types[0].resources.push_back({2, 0, false, {}, "y"}); // starts at 0xFFFFFF
    EXPECT_EQ(checkLimits(map), FormatError::None);
    map.types[0].resources.push_back({3, 0, false, {}, "z"}); // would start past it
    EXPECT_EQ(checkLimits(map), FormatError::DataOffsetTooLarge);
}

TEST(ResourceForkFormat, MapOffsetsBeyond16BitsAreRefused)
{
    ResourceMap map;
    map.types.push_back({typeCode("MANY"), {}});
    // 28 + 2 + 8 + 12 n <= 0xFFFF
    const int fits = (0xFFFF - 38) / 12;
    // fits = (65535 - 38) / 12 = 5458 references, ending at 38 + 65496 = 65534; one more reaches
    // 65546.
    for (int i = 0; i < fits; ++i)
        map.types[0].resources.push_back({int16_t(i), 0, false, {}, {}});
    EXPECT_EQ(checkLimits(map), FormatError::None);
    // ID -1 is distinct from every ID in 0..5457 already added.
    map.types[0].resources.push_back({-1, 0, false, {}, {}});
    EXPECT_EQ(checkLimits(map), FormatError::MapOffsetTooLarge);
}

TEST(ResourceForkFormat, NameOffsetsBeyond16BitsAreRefused)
{
    ResourceMap map;
    map.types.push_back({typeCode("NAME"), {}});
    // 256-byte names: the name starting past 0xFFFE cannot be addressed.
    for (int i = 0; i < 256; ++i)
        map.types[0].resources.push_back({int16_t(i), 0, true, QByteArray(255, 'n'), {}});
    EXPECT_EQ(checkLimits(map), FormatError::None); // last starts at 255 * 256 = 0xFF00
    // Each name takes its length byte plus 255 bytes, so after 256 names the next would start at
    // 256 * 256 = 0x10000.
    map.types[0].resources.push_back({-1, 0, true, "x", {}});
    EXPECT_EQ(checkLimits(map), FormatError::NameOffsetTooLarge);
}

TEST(ResourceForkFormat, TypeCodesAreBigEndian)
{
    // The first character goes in the high byte: T is 0x54.
    EXPECT_EQ(typeCode("TEXT"), 0x54455854u);
    EXPECT_EQ(typeBytes(0x55524C20u), QByteArray("URL "));
}

} // namespace
