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

// Parses a whole fork. On error, map is left unchanged.
FormatError parse(const QByteArray &bytes, ResourceMap &map);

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
