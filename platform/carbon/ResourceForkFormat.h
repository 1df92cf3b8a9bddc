#pragma once
// The classic resource fork as a value: parsing bytes into a resource map and
// writing a map back to bytes. Pure functions, no file access.
//
// Order is kept: types and the resources of each type appear in the order
// the fork lists them, and writing keeps the order of the map.
#include <QByteArray>

#include <cstdint>
#include <vector>

namespace rsrcfork {

struct Resource {
    int16_t id = 0;
    uint8_t attributes = 0;
    bool hasName = false;
    QByteArray name; // raw bytes, at most 255
    QByteArray data;
    // Where the data lies in the fork it was read from, when the reader was
    // asked only to locate it (ItemBytes::Locate; data is then empty): the
    // offset of its first byte in the fork and its length. -1 otherwise.
    int64_t dataOffset = -1;
    int64_t dataLength = 0;
};

struct ResourceType {
    uint32_t code = 0; // the four bytes big-endian, first character highest
    std::vector<Resource> resources;
};

struct ResourceMap {
    uint16_t attributes = 0; // the map's file attributes
    std::vector<ResourceType> types;

    // The type entry with this code, or nullptr.
    const ResourceType *findType(uint32_t code) const;
    ResourceType *findType(uint32_t code);
    int resourceCount() const;
};

enum class FormatError {
    None,
    // reading
    ForkTooLarge,
    HeaderTruncated,
    DataPastEnd,
    MapPastEnd,
    MapTooShort,
    AreasOverlap,
    TypeListPastMap,
    NameListPastMap,
    ReferenceListPastMap,
    ListsOverlap,
    DuplicateType,
    NamePastMap,
    DataItemPastData,
    DataItemsOverlap,
    // writing
    EmptyType,
    TooManyTypes,
    TooManyResources,
    NameTooLong,
    MapOffsetTooLarge,
    NameOffsetTooLarge,
    DataOffsetTooLarge,
};

// A short English description, for logs and test failures.
const char *errorText(FormatError error);

// How the reader gives each resource's data: copied out of the fork (once
// per item, shared by the resources that name it), or only located in it,
// for a caller that keeps the fork's bytes and reads an item when needed.
enum class ItemBytes { Copy, Locate };

// Parses a whole fork. On error, map is left unchanged.
FormatError parse(const QByteArray &bytes, ResourceMap &map, ItemBytes itemBytes = ItemBytes::Copy);

// Checks that the map can be written within the format's limits.
FormatError checkLimits(const ResourceMap &map);

// Writes the map as a fork: header, 240 zero bytes, data in map order, map.
// On error (a limit of the format), out is left unchanged.
FormatError serialize(const ResourceMap &map, QByteArray &out);

// The fork with no resources (286 bytes).
QByteArray emptyFork();

// Type code <-> the four bytes.
uint32_t typeCode(const char (&four)[5]);
QByteArray typeBytes(uint32_t code);

} // namespace rsrcfork
