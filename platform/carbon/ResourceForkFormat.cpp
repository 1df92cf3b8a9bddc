/*
 * Converts between a resource fork's bytes and a ResourceMap of types and their resources. parse
 * checks the header's areas, then the map's list offsets, then the type list with every reference
 * list, and only then reads each reference's name and data item, so no read falls outside the
 * fork. serialize first runs measure, which checkLimits shares, to size every part, then writes
 * header, data area and map in one pass over the types. Counts are stored minus one on both sides.
 */
#include "ResourceForkFormat.h"

#include "ResourceForkLayout.h"
#include "forks/ByteOrder.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace rsrcfork {

using namespace layout;

namespace {

using byteorder::putU16;
using byteorder::putU24;
using byteorder::putU32;
using byteorder::readU16;
using byteorder::readU24;
using byteorder::readU32;

struct Span {
    int64_t begin;
    int64_t end;
};

// Spans are half-open, so neighbours such as [0,16) and [16,20) do not overlap; an empty span
// still overlaps a span that strictly contains its position, e.g. [8,8) against [0,16), which is
// why readAreas tests the data area against the header only when it has bytes.
bool overlap(const Span &a, const Span &b)
{
    return a.begin < b.end && b.begin < a.end;
}

// Where every part of a map goes when written; computed once, used by both
// the limit check and the writer.
struct Layout {
    int64_t typeCount = 0;
    int64_t nameListOffset = 0; // from the map's start
    int64_t nameListSize = 0;
    int64_t dataSize = 0;
    int64_t mapSize = 0;
};

// Walks the types in order, adding up reference, name and data bytes; each offset limit is tested
// on the offset the next name or item would be written at, before its size is added, since the
// format stores where an item starts. out is left unchanged on any error.
FormatError measure(const ResourceMap &map, Layout &out)
{
    Layout l;
    l.typeCount = int64_t(map.types.size());
    if (l.typeCount > kMaxTypes)
        return FormatError::TooManyTypes;
    int64_t referenceBytes = 0;
    for (const ResourceType &type : map.types) {
        if (type.resources.empty())
            return FormatError::EmptyType;
        // A type's count is written minus one in 16 bits, so 0x10000 resources fit and none cannot
        // be written at all, hence the EmptyType refusal above.
        if (type.resources.size() > 0x10000)
            return FormatError::TooManyResources;
        // This type's reference list as an offset from the type list, the value serialize stores
        // in the type entry.
        const int64_t listOffset = kTypeCountSize + kTypeEntrySize * l.typeCount + referenceBytes;
        if (listOffset > kMaxMapOffset)
            return FormatError::MapOffsetTooLarge;
        for (const Resource &r : type.resources) {
            if (r.name.size() > kMaxNameLength)
                return FormatError::NameTooLong;
            if (r.hasName) {
                if (l.nameListSize > kMaxNameOffset)
                    return FormatError::NameOffsetTooLarge;
                l.nameListSize += 1 + r.name.size();
            }
            if (l.dataSize > kMaxDataOffset)
                return FormatError::DataOffsetTooLarge;
            l.dataSize += kDataLengthSize + r.data.size();
        }
        referenceBytes += kReferenceSize * int64_t(type.resources.size());
    }
    // The name list follows the map header, the type list and all reference lists, in the order
    // serialize writes them.
    l.nameListOffset =
        kMapHeaderSize + kTypeCountSize + kTypeEntrySize * l.typeCount + referenceBytes;
    if (l.nameListOffset > kMaxMapOffset)
        return FormatError::MapOffsetTooLarge;
    l.mapSize = l.nameListOffset + l.nameListSize;
    // A fork past kMaxForkSize is one parse would refuse, so it is refused here before anything is
    // written.
    if (kDataStart + l.dataSize + l.mapSize > kMaxForkSize)
        return FormatError::DataOffsetTooLarge;
    out = l;
    return FormatError::None;
}

} // namespace

// The first type with the code; a parsed map holds each code once, since readTypeList refuses
// duplicates.
const ResourceType *ResourceMap::findType(uint32_t code) const
{
    for (const ResourceType &t : types)
        if (t.code == code)
            return &t;
    return nullptr;
}

ResourceType *ResourceMap::findType(uint32_t code)
{
    return const_cast<ResourceType *>(std::as_const(*this).findType(code));
}

int ResourceMap::resourceCount() const
{
    int n = 0;
    for (const ResourceType &t : types)
        n += int(t.resources.size());
    return n;
}

const char *errorText(FormatError error)
{
    switch (error) {
    case FormatError::None:
        return "no error";
    case FormatError::ForkTooLarge:
        return "fork larger than the size cap";
    case FormatError::HeaderTruncated:
        return "fork shorter than its 16-byte header";
    case FormatError::DataPastEnd:
        return "data area past end of fork";
    case FormatError::MapPastEnd:
        return "map past end of fork";
    case FormatError::MapTooShort:
        return "map shorter than its header";
    case FormatError::AreasOverlap:
        return "header, data area and map overlap";
    case FormatError::TypeListPastMap:
        return "type list past end of map";
    case FormatError::NameListPastMap:
        return "name list offset past end of map";
    case FormatError::ReferenceListPastMap:
        return "reference list past end of map";
    case FormatError::ListsOverlap:
        return "type and reference lists overlap";
    case FormatError::DuplicateType:
        return "type listed twice";
    case FormatError::NamePastMap:
        return "resource name past end of map";
    case FormatError::DataItemPastData:
        return "resource data past end of data area";
    case FormatError::DataItemsOverlap:
        return "resource data items overlap";
    case FormatError::EmptyType:
        return "type without resources";
    case FormatError::TooManyTypes:
        return "too many types";
    case FormatError::TooManyResources:
        return "too many resources of one type";
    case FormatError::NameTooLong:
        return "resource name longer than 255 bytes";
    case FormatError::MapOffsetTooLarge:
        return "map offset beyond 16 bits";
    case FormatError::NameOffsetTooLarge:
        return "name offset beyond 16 bits";
    case FormatError::DataOffsetTooLarge:
        return "data offset beyond 24 bits";
    }
    return "unknown error";
}

namespace {

// Where the data area and the map lie in a fork.
struct Areas {
    int64_t dataOffset = 0;
    int64_t dataLength = 0;
    int64_t mapOffset = 0;
    int64_t mapLength = 0;
};

// One entry of the type list: its code, its count of resources and the
// place of its reference list, from the map's start.
struct TypeEntry {
    uint32_t code;
    int64_t count;
    Span list;
};

// Whether the header's areas lie inside the fork, apart from each other
// and from the header.
FormatError readAreas(const QByteArray &bytes, Areas &a)
{
    // Each field is read as 32 bits into int64_t, so sums such as mapOffset + mapLength cannot
    // overflow before they are compared with the size.
    const int64_t size = bytes.size();
    if (size > kMaxForkSize)
        return FormatError::ForkTooLarge;
    if (size < kHeaderSize)
        return FormatError::HeaderTruncated;
    const char *base = bytes.constData();
    a.dataOffset = readU32(base + kHeaderDataOffset);
    a.mapOffset = readU32(base + kHeaderMapOffset);
    a.dataLength = readU32(base + kHeaderDataLength);
    a.mapLength = readU32(base + kHeaderMapLength);
    if (a.dataOffset + a.dataLength > size)
        return FormatError::DataPastEnd;
    if (a.mapOffset + a.mapLength > size)
        return FormatError::MapPastEnd;
    // The map header's fields are read later without further bounds checks, so a shorter map is
    // refused here.
    if (a.mapLength < kMapHeaderSize)
        return FormatError::MapTooShort;
    const Span header{0, kHeaderSize};
    const Span data{a.dataOffset, a.dataOffset + a.dataLength};
    const Span mapArea{a.mapOffset, a.mapOffset + a.mapLength};
    if (overlap(header, mapArea) || overlap(data, mapArea) ||
        (a.dataLength > 0 && overlap(header, data)))
        return FormatError::AreasOverlap;
    return FormatError::None;
}

// Where the type list and the name list begin, from the map's start:
// whether both lie inside the map.
FormatError readListOffsets(const char *m, int64_t mapLength, int64_t &typeListOffset,
                            int64_t &nameListOffset)
{
    // Both are 16-bit offsets from the map's start; the type list must at least hold its count.
    typeListOffset = readU16(m + kMapTypeListOffset);
    nameListOffset = readU16(m + kMapNameListOffset);
    if (typeListOffset < kMapHeaderSize || typeListOffset + kTypeCountSize > mapLength)
        return FormatError::TypeListPastMap;
    if (nameListOffset > mapLength)
        return FormatError::NameListPastMap;
    return FormatError::None;
}

// Whether the type list and every reference list lie inside the map, apart
// from each other, each type listed once. The lists' places are checked
// against each other before any reference is read, so shared or overlapping
// lists cost nothing.
FormatError readTypeList(const char *m, int64_t mapLength, int64_t typeListOffset,
                         std::vector<TypeEntry> &entries)
{
    const uint16_t rawTypeCount = readU16(m + typeListOffset);
    // Stored minus one, with 0xFFFF taken as no types (what serialize writes for an empty map):
    // raw 0 is one type, raw 3 is four, raw 0xFFFF is none.
    const int64_t typeCount = rawTypeCount == 0xFFFF ? 0 : int64_t(rawTypeCount) + 1;
    const Span typeList{typeListOffset,
                        typeListOffset + kTypeCountSize + kTypeEntrySize * typeCount};
    if (typeList.end > mapLength)
        return FormatError::TypeListPastMap;

    entries.reserve(size_t(typeCount));
    std::unordered_set<uint32_t> seen;
    std::vector<Span> lists{typeList};
    for (int64_t t = 0; t < typeCount; ++t) {
        const char *entry = m + typeListOffset + kTypeCountSize + kTypeEntrySize * t;
        TypeEntry e;
        e.code = readU32(entry);
        e.count = int64_t(readU16(entry + 4)) + 1;
        // Reference lists are placed relative to the type list, not to the map.
        const int64_t listOffset = typeListOffset + readU16(entry + 6);
        e.list = Span{listOffset, listOffset + kReferenceSize * e.count};
        if (e.list.end > mapLength)
            return FormatError::ReferenceListPastMap;
        if (!seen.insert(e.code).second)
            return FormatError::DuplicateType;
        lists.push_back(e.list);
        entries.push_back(e);
    }
    // Every span is non-empty (the type list holds its count, each reference list at least one
    // reference), so after sorting by start any overlapping pair implies an overlapping neighbour
    // pair, and one pass over neighbours detects any overlap, including a reference list inside
    // the type list.
    std::sort(lists.begin(), lists.end(),
              [](const Span &a, const Span &b) { return a.begin < b.begin; });
    for (size_t i = 1; i < lists.size(); ++i)
        if (overlap(lists[i - 1], lists[i]))
            return FormatError::ListsOverlap;
    return FormatError::None;
}

// Reads one reference's name, if it has one: whether it lies inside the map.
FormatError readName(const char *m, int64_t mapLength, int64_t nameListOffset, uint16_t nameOffset,
                     Resource &r)
{
    if (nameOffset == kNoName)
        return FormatError::None;
    // Name offsets count from the name list; a name is one length byte followed by that many
    // bytes.
    const int64_t at = nameListOffset + nameOffset;
    if (at >= mapLength)
        return FormatError::NamePastMap;
    // Read unsigned, so the length is 0 to 255, within the limit serialize enforces.
    const int64_t length = static_cast<unsigned char>(m[at]);
    if (at + 1 + length > mapLength)
        return FormatError::NamePastMap;
    r.hasName = true;
    r.name = QByteArray(m + at + 1, int(length));
    return FormatError::None;
}

// The data items the references name: each inside the data area, and
// together no more bytes than it holds (references may share an item, and
// then name one item). Each is copied once, or only located.
class Items {
public:
    Items(const QByteArray &bytes, const Areas &areas, ItemBytes mode)
        : mBase(bytes.constData()), mAreas(areas), mMode(mode)
    {
    }

    // itemOffset counts from the data area's start; the length field is checked to lie in the area
    // before it is read, then the whole item.
    FormatError read(int64_t itemOffset, Resource &r)
    {
        if (itemOffset + kDataLengthSize > mAreas.dataLength)
            return FormatError::DataItemPastData;
        const int64_t start = mAreas.dataOffset + itemOffset;
        const int64_t itemLength = readU32(mBase + start);
        if (itemOffset + kDataLengthSize + itemLength > mAreas.dataLength)
            return FormatError::DataItemPastData;
        // Items are keyed by offset, so references sharing an item count its bytes once. As every
        // distinct item lies inside the area, distinct items whose bytes add up to more than the
        // area must overlap; the running total also caps what Copy mode copies at the area's size.
        auto [it, fresh] = mItems.try_emplace(itemOffset);
        if (fresh) {
            mItemBytes += kDataLengthSize + itemLength;
            if (mItemBytes > mAreas.dataLength)
                return FormatError::DataItemsOverlap;
            // Each item's bytes are copied once; later references to it take the same QByteArray,
            // which Qt shares rather than copies.
            if (mMode == ItemBytes::Copy)
                it->second = QByteArray(mBase + start + kDataLengthSize, int(itemLength));
        }
        if (mMode == ItemBytes::Copy) {
            r.data = it->second;
        } else {
            // Only the place is recorded, as an offset from the fork's start past the length
            // field, so the caller must read the bytes from the same fork.
            r.dataOffset = start + kDataLengthSize;
            r.dataLength = itemLength;
        }
        return FormatError::None;
    }

private:
    // Points into the fork being parsed, and mAreas refers to parse's local Areas: an Items must
    // not outlive either.
    const char *mBase;
    const Areas &mAreas;
    const ItemBytes mMode;
    std::unordered_map<int64_t, QByteArray> mItems;
    int64_t mItemBytes = 0;
};

// The resources of one type, from its reference list.
FormatError readReferences(const char *m, int64_t mapLength, int64_t nameListOffset,
                           const TypeEntry &e, Items &items, ResourceType &type)
{
    type.code = e.code;
    type.resources.reserve(size_t(e.count));
    for (int64_t i = 0; i < e.count; ++i) {
        // Each reference holds the id in 16 bits, the name offset in 16 bits at +2, the attribute
        // byte at +4 and the data item's offset in 24 bits at +5.
        const char *ref = m + e.list.begin + kReferenceSize * i;
        Resource r;
        r.id = int16_t(readU16(ref));
        r.attributes = uint8_t(ref[4]);
        if (const FormatError error = readName(m, mapLength, nameListOffset, readU16(ref + 2), r);
            error != FormatError::None)
            return error;
        if (const FormatError error = items.read(readU24(ref + 5), r); error != FormatError::None)
            return error;
        type.resources.push_back(std::move(r));
    }
    return FormatError::None;
}

} // namespace

// out is assigned only at the end, so on any error the caller's map is left unchanged.
FormatError parse(const QByteArray &bytes, ResourceMap &out, ItemBytes itemBytes)
{
    Areas areas;
    if (const FormatError error = readAreas(bytes, areas); error != FormatError::None)
        return error;
    const char *m = bytes.constData() + areas.mapOffset;
    int64_t typeListOffset = 0;
    int64_t nameListOffset = 0;
    std::vector<TypeEntry> entries;
    if (const FormatError error =
            readListOffsets(m, areas.mapLength, typeListOffset, nameListOffset);
        error != FormatError::None)
        return error;
    if (const FormatError error = readTypeList(m, areas.mapLength, typeListOffset, entries);
        error != FormatError::None)
        return error;

    Items items(bytes, areas, itemBytes);
    ResourceMap map;
    map.attributes = readU16(m + kMapAttributes);
    map.types.resize(entries.size());
    for (size_t t = 0; t < entries.size(); ++t)
        if (const FormatError error =
                readReferences(m, areas.mapLength, nameListOffset, entries[t], items, map.types[t]);
            error != FormatError::None)
            return error;
    out = std::move(map);
    return FormatError::None;
}

FormatError checkLimits(const ResourceMap &map)
{
    Layout l;
    return measure(map, l);
}

// The data area starts at kDataStart and the map follows it at once; names and data items are laid
// out in the order of types and their resources, matching the sizes measure summed.
FormatError serialize(const ResourceMap &map, QByteArray &out)
{
    Layout l;
    if (const FormatError e = measure(map, l); e != FormatError::None)
        return e;

    const int64_t mapOffset = kDataStart + l.dataSize;
    QByteArray fork(int(mapOffset + l.mapSize), '\0');
    char *base = fork.data();
    putU32(base + kHeaderDataOffset, kDataStart);
    putU32(base + kHeaderMapOffset, uint32_t(mapOffset));
    putU32(base + kHeaderDataLength, uint32_t(l.dataSize));
    putU32(base + kHeaderMapLength, uint32_t(l.mapSize));

    char *m = base + mapOffset;
    // The map begins with a copy of the fork's 16-byte header, written just above.
    std::copy(base, base + kHeaderSize, m);
    // The "map changed" bit describes an in-memory state, not the file.
    putU16(m + kMapAttributes, map.attributes & ~uint16_t(0x20));
    putU16(m + kMapTypeListOffset, kMapHeaderSize);
    putU16(m + kMapNameListOffset, uint16_t(l.nameListOffset));
    char *typeList = m + kMapHeaderSize;
    putU16(typeList, uint16_t(l.typeCount - 1)); // none gives 0xFFFF

    // Reference lists follow the whole type list, one per type in order, their offsets counted
    // from the type list as readTypeList reads them.
    int64_t referenceOffset = kTypeCountSize + kTypeEntrySize * l.typeCount;
    int64_t dataAt = 0;
    int64_t nameAt = 0;
    for (int64_t t = 0; t < l.typeCount; ++t) {
        const ResourceType &type = map.types[size_t(t)];
        char *entry = typeList + kTypeCountSize + kTypeEntrySize * t;
        putU32(entry, type.code);
        putU16(entry + 4, uint16_t(type.resources.size() - 1));
        putU16(entry + 6, uint16_t(referenceOffset));
        for (const Resource &r : type.resources) {
            char *ref = typeList + referenceOffset;
            putU16(ref, uint16_t(r.id));
            if (r.hasName) {
                // Names are appended to the name list in order, each as a length byte and its
                // bytes.
                putU16(ref + 2, uint16_t(nameAt));
                char *name = m + l.nameListOffset + nameAt;
                name[0] = char(r.name.size());
                std::copy(r.name.begin(), r.name.end(), name + 1);
                nameAt += 1 + r.name.size();
            } else {
                putU16(ref + 2, kNoName);
            }
            // "Changed" is likewise only meaningful in memory.
            ref[4] = char(r.attributes & ~uint8_t(0x02));
            // Data items are written back to back; resources that shared one item when parsed each
            // get their own copy here.
            putU24(ref + 5, uint32_t(dataAt));
            char *item = base + kDataStart + dataAt;
            putU32(item, uint32_t(r.data.size()));
            std::copy(r.data.begin(), r.data.end(), item + kDataLengthSize);
            dataAt += kDataLengthSize + r.data.size();
            referenceOffset += kReferenceSize;
        }
    }
    out = std::move(fork);
    return FormatError::None;
}

// A map without types: the header and a map whose type count is written as 0xFFFF, which parse
// reads back as no types.
QByteArray emptyFork()
{
    QByteArray out;
    serialize(ResourceMap{}, out);
    return out;
}

// Only the four characters before the literal's terminating NUL are read; typeBytes gives them
// back.
uint32_t typeCode(const char (&four)[5])
{
    return readU32(four);
}

QByteArray typeBytes(uint32_t code)
{
    QByteArray b(4, '\0');
    putU32(b.data(), code);
    return b;
}

} // namespace rsrcfork
