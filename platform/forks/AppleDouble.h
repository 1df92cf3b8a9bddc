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
// descriptors, in any order, but no two entries share a byte.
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
// Companions hold a few entries (macOS writes two; the format names
// fifteen kinds): a file listing more is refused.
constexpr int kMaxEntries = 32;
// Of the Finder-info entry only what a real one holds is held in memory
// (see finderInfoHeadLength), at most this much; the rest of a longer
// entry stays in the file and is copied by range, holes kept.
constexpr int64_t kMaxFinderInfoHeadSize = 64 * 1024;

// The filler we write into new companions.
QByteArray defaultFiller();

struct Entry {
    uint32_t id = 0;
    QByteArray data; // the entry's bytes, when loaded
    // Where the entry's data sat in the parsed file; -1 for a new entry.
    int64_t originalOffset = -1;
    // -1 when `data` holds the entry. Otherwise the entry was left in the
    // file (a large resource fork is never read whole) and this is its
    // length; a rewrite copies it from `originalOffset` of the old file.
    int64_t lengthInFile = -1;
    // For a loaded entry, the bytes after `data` that stayed in the file, at
    // `originalOffset + data.size()` of the old file (the part of a
    // Finder-info entry that no real one holds); a rewrite copies them.
    int64_t tailInFile = 0;

    bool isLoaded() const { return lengthInFile < 0; }
    int64_t length() const { return isLoaded() ? int64_t(data.size()) + tailInFile : lengthInFile; }
};

// A parsed companion: the header's filler and the entries in file order.
class Companion {
public:
    Companion();

    const QByteArray &filler() const { return mFiller; }
    const std::vector<Entry> &entries() const { return mEntries; }

    const Entry *find(uint32_t id) const;
    // Replaces the data of entry `id`, or appends a new entry. Also gives
    // an entry left in the file the bytes the caller read for it.
    void set(uint32_t id, const QByteArray &data);
    // Gives an entry left in the file its first bytes, read by the caller;
    // the rest stays in the file (tailInFile).
    void loadStart(uint32_t id, const QByteArray &start);
    // Replaces the first `start.size()` bytes of entry `id` and keeps the
    // rest, loaded or left in the file; a new entry holds `start`.
    void setStart(uint32_t id, const QByteArray &start);
    void remove(uint32_t id);
    bool isEmpty() const { return mEntries.empty(); }

private:
    friend std::optional<Companion> parseHead(const QByteArray &head, int64_t fileSize,
                                              QString *error);

    QByteArray mFiller;
    std::vector<Entry> mEntries;
};

// True when `bytes` begin with the AppleDouble magic number.
bool hasMagic(const QByteArray &bytes);

// Bytes from the start of the file that hold the header and all entry
// descriptors, judged from the first kHeaderSize bytes (0 when they are
// fewer).
int64_t headerAndDescriptorsSize(const QByteArray &firstBytes);

// Parses a companion of `fileSize` bytes from its first bytes `head`, which
// must hold at least the header and descriptors (or the whole file when it
// is shorter). Entries that lie within `head` are loaded; the others are
// left in the file. Refused: more than kMaxEntries entries, an id of 0 or
// one twice, an entry before the end of the entry table or past the end of
// the file, and two entries that share a byte. On failure returns nullopt
// and, when `error` is given, a message naming what was wrong ("entry 2 data past end of file").
std::optional<Companion> parseHead(const QByteArray &head, int64_t fileSize,
                                   QString *error = nullptr);
// Parses a whole companion held in memory: every entry is loaded.
std::optional<Companion> parse(const QByteArray &bytes, QString *error = nullptr);

// How many bytes of a Finder-info entry a real one holds, judged from its
// first bytes `start` (the entry sits at `entryOffset` of the file and is
// `entryLength` bytes long): the 32 Finder-info bytes and, when an "ATTR"
// block follows them, the block up to the end its header states. Never
// more than `start` holds, nor than kMaxFinderInfoHeadSize.
int64_t finderInfoHeadLength(const QByteArray &start, int64_t entryOffset, int64_t entryLength);

// A companion as written: pieces in file order. A piece is either bytes or
// a range of the old companion file to copy (an entry left in the file).
struct Piece {
    QByteArray bytes;
    int64_t copyFrom = -1; // >= 0: copy copyLength bytes from this offset
    int64_t copyLength = 0;
};
struct Layout {
    std::vector<Piece> pieces;
    int64_t size = 0;
};

// Lays a companion out for writing. The Finder-info entry (9) comes first,
// the resource fork (2) last, every other entry in between in its old
// order. Entries are written whole, so bytes after the 32 Finder-info bytes
// (the extended-attribute block macOS writes, and what follows it) are
// kept; what stayed in the file is copied from it. When the
// Finder-info entry moves, the absolute offsets inside such an "ATTR" block
// are moved with it, so the block stays valid. Nullopt for a companion the
// reader would refuse: more than kMaxEntries entries, or an offset or a
// length that does not fit the format's 32 bits.
std::optional<Layout> layout(const Companion &companion);

// The companion's bytes when every entry is loaded; empty otherwise.
QByteArray serialize(const Companion &companion);

} // namespace forks::appledouble
