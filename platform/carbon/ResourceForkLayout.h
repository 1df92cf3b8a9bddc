#pragma once
// Byte layout of the classic resource fork, in one place. All numbers are
// big-endian.
//
//   header (16 bytes)       u32 data offset, u32 map offset,
//                           u32 data length, u32 map length
//   reserved (240 bytes)    system and application bytes
//   data                    per resource: u32 length, then the bytes
//   map                     28-byte map header, type list, reference lists,
//                           name list (Pascal strings)
#include <cstdint>

namespace rsrcfork::layout {

constexpr int kHeaderSize = 16;
constexpr int kHeaderDataOffset = 0;
constexpr int kHeaderMapOffset = 4;
constexpr int kHeaderDataLength = 8;
constexpr int kHeaderMapLength = 12;
// Where the data area starts in forks we write: after the header and the
// reserved system/application area.
constexpr int kDataStart = 256;

// Map header: a copy of the fork header, a reserved handle and file
// reference number, then these fields.
constexpr int kMapAttributes = 22;     // u16
constexpr int kMapTypeListOffset = 24; // u16, from the map's start
constexpr int kMapNameListOffset = 26; // u16, from the map's start
constexpr int kMapHeaderSize = 28;

// Type list: u16 number of types minus one (0xFFFF for none), then entries.
constexpr int kTypeCountSize = 2;
constexpr int kTypeEntrySize = 8; // u32 type, u16 count minus one, u16 reference list offset
// The reference list offset counts from the type list's start.

// Reference list entry: i16 ID, u16 name offset (from the name list's start,
// 0xFFFF for none), u8 attributes, u24 data offset (from the data area's
// start), u32 reserved handle.
constexpr int kReferenceSize = 12;
constexpr uint16_t kNoName = 0xFFFF;

constexpr int kDataLengthSize = 4;

// The format's hard limits.
constexpr uint32_t kMaxDataOffset = 0xFFFFFF; // 24 bits
constexpr uint32_t kMaxMapOffset = 0xFFFF;    // 16 bits
constexpr uint32_t kMaxNameOffset = 0xFFFE;   // 0xFFFF means "no name"
constexpr int kMaxNameLength = 255;
constexpr int kMaxTypes = 0xFFFF; // a count of 0x10000 would read as none

// Inputs above this size are refused before parsing.
constexpr int64_t kMaxForkSize = int64_t(256) * 1024 * 1024;

// The fork with no resources: header, reserved area and a 30-byte map.
constexpr int kEmptyForkSize = kDataStart + kMapHeaderSize + kTypeCountSize;

} // namespace rsrcfork::layout
