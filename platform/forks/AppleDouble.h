#pragma once
// The byte layout of an AppleDouble (version 2) companion file, as pure
// functions: bytes to entries and back. No file I/O here.
//
//   offset  size  field
//        0     4  magic 0x00051607
//        4     4  version 0x00020000
//        8    16  filler ("Mac OS X" and 8 spaces when we write)
//       24     2  entry count N
//       26  12*N  entry descriptors {u32 id, u32 offset, u32 length}
//
// All numbers are big-endian. Entry data may sit anywhere after the
// descriptors, in any order.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace forks::appledouble {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion = 0x00020000;
constexpr int kFillerOffset = 8;
constexpr int kFillerSize = 16;
constexpr int kCountOffset = 24;
constexpr int kHeaderSize = 26;
constexpr int kDescriptorSize = 12;
// Companions larger than this are refused: a resource fork cannot exceed
// 16 MiB, and the extended-attribute block stays far below the rest.
constexpr int64_t kMaxCompanionSize = 64 * 1024 * 1024;

// The filler we write into new companions.
QByteArray defaultFiller();

struct Entry {
    uint32_t id = 0;
    QByteArray data;
    // Where the entry's data sat in the parsed file; -1 for a new entry.
    int64_t originalOffset = -1;
};

// A parsed companion: the header's filler and the entries in file order.
class Companion {
public:
    Companion();

    const QByteArray &filler() const { return mFiller; }
    const std::vector<Entry> &entries() const { return mEntries; }

    const Entry *find(uint32_t id) const;
    // Replaces the data of entry `id`, or appends a new entry.
    void set(uint32_t id, const QByteArray &data);
    void remove(uint32_t id);
    bool isEmpty() const { return mEntries.empty(); }

private:
    friend std::optional<Companion> parse(const QByteArray &bytes, QString *error);

    QByteArray mFiller;
    std::vector<Entry> mEntries;
};

// True when `bytes` begin with the AppleDouble magic number.
bool hasMagic(const QByteArray &bytes);

// Parses a companion. On failure returns nullopt and, when `error` is given,
// a message naming what was wrong ("entry 2 data past end of file").
std::optional<Companion> parse(const QByteArray &bytes, QString *error = nullptr);

// Serializes a companion. The Finder-info entry (9) comes first, the
// resource fork (2) last, every other entry in between in its old order.
// Entries are written whole, so bytes after the 32 Finder-info bytes (the
// extended-attribute block macOS writes) are kept. When the Finder-info
// entry moves, the absolute offsets inside such an "ATTR" block are moved
// with it, so the block stays valid.
QByteArray serialize(const Companion &companion);

} // namespace forks::appledouble
