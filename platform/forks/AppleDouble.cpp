#include "forks/AppleDouble.h"

#include "forks/ByteOrder.h"
#include "forks/ForkStore.h"

#include <algorithm>

namespace forks::appledouble {

namespace {

// The extended-attribute block macOS appends to the Finder-info entry:
// 32 Finder-info bytes, 2 bytes of padding, then this header. Its offsets
// count from the start of the companion file.
constexpr int kAttrHeaderOffset = 34;
constexpr uint32_t kAttrMagic = 0x41545452; // "ATTR"
constexpr int kAttrTotalSize = 8;           // from the block's start
constexpr int kAttrDataStart = 12;
constexpr int kAttrCount = 34;
constexpr int kAttrHeaderSize = 36;
// An attribute entry: u32 offset, u32 length, u16 flags, u8 name length,
// then the name with its terminating zero.
constexpr int kAttrEntryFixedSize = 11;
constexpr int kAttrNameLength = 10;

using byteorder::appendU16;
using byteorder::appendU32;
using byteorder::putU32;
using byteorder::readU16;
using byteorder::readU32;

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// Adds `delta` to an absolute offset stored at `at`, when it stays in range.
void shiftOffset(QByteArray &block, qsizetype at, int64_t delta)
{
    const int64_t moved = int64_t(readU32(block, at)) + delta;
    if (moved >= 0 && moved <= int64_t(UINT32_MAX))
        putU32(block, at, uint32_t(moved));
}

// Moves the absolute offsets inside an "ATTR" block by `delta`. A block
// that does not look exactly right is left as it is.
QByteArray relocateAttrBlock(QByteArray entry, int64_t delta)
{
    const qsizetype header = kAttrHeaderOffset;
    if (delta == 0 || entry.size() < header + kAttrHeaderSize ||
        readU32(entry, header) != kAttrMagic)
        return entry;
    const int count = readU16(entry, header + kAttrCount);
    // Check the whole entry table before touching anything. Each attribute
    // entry is padded to a multiple of 4 bytes.
    std::vector<qsizetype> offsets;
    qsizetype at = header + kAttrHeaderSize;
    for (int i = 0; i < count; ++i) {
        if (at + kAttrEntryFixedSize > entry.size())
            return entry;
        const int nameLength = static_cast<unsigned char>(entry[at + kAttrNameLength]);
        offsets.push_back(at);
        at += (kAttrEntryFixedSize + nameLength + 3) & ~qsizetype(3);
    }
    shiftOffset(entry, header + kAttrTotalSize, delta);
    shiftOffset(entry, header + kAttrDataStart, delta);
    for (const qsizetype offset : offsets)
        shiftOffset(entry, offset, delta);
    return entry;
}

} // namespace

QByteArray defaultFiller()
{
    return QByteArrayLiteral("Mac OS X        ");
}

Companion::Companion() : mFiller(defaultFiller()) {}

const Entry *Companion::find(uint32_t id) const
{
    const auto it =
        std::find_if(mEntries.begin(), mEntries.end(), [id](const Entry &e) { return e.id == id; });
    return it == mEntries.end() ? nullptr : &*it;
}

void Companion::set(uint32_t id, const QByteArray &data)
{
    for (Entry &e : mEntries) {
        if (e.id == id) {
            e.data = data;
            e.lengthInFile = -1;
            e.tailInFile = 0;
            return;
        }
    }
    mEntries.push_back(Entry{id, data, -1, -1, 0});
}

void Companion::loadStart(uint32_t id, const QByteArray &start)
{
    for (Entry &e : mEntries) {
        if (e.id == id && !e.isLoaded() && start.size() <= e.lengthInFile) {
            e.data = start;
            e.tailInFile = e.lengthInFile - start.size();
            e.lengthInFile = -1;
            return;
        }
    }
}

void Companion::setStart(uint32_t id, const QByteArray &start)
{
    for (Entry &e : mEntries) {
        if (e.id != id)
            continue;
        if (!e.isLoaded()) { // all of it in the file: a tail from its start
            e.data.clear();
            e.tailInFile = e.lengthInFile;
            e.lengthInFile = -1;
        }
        if (e.data.size() >= start.size()) {
            e.data.replace(0, start.size(), start);
        } else {
            // The tail begins where the loaded bytes end: what `start`
            // covers of it is no longer copied.
            e.tailInFile = std::max<int64_t>(0, e.tailInFile - (start.size() - e.data.size()));
            e.data = start;
        }
        return;
    }
    set(id, start);
}

void Companion::remove(uint32_t id)
{
    std::erase_if(mEntries, [id](const Entry &e) { return e.id == id; });
}

bool hasMagic(const QByteArray &bytes)
{
    return bytes.size() >= 4 && readU32(bytes, 0) == kMagic;
}

int64_t headerAndDescriptorsSize(const QByteArray &firstBytes)
{
    if (firstBytes.size() < kHeaderSize)
        return 0;
    return kHeaderSize + int64_t(readU16(firstBytes, kCountOffset)) * kDescriptorSize;
}

std::optional<Companion> parseHead(const QByteArray &head, int64_t fileSize, QString *error)
{
    if (fileSize < kHeaderSize || head.size() < kHeaderSize) {
        fail(error, QStringLiteral("companion shorter than its %1-byte header").arg(kHeaderSize));
        return std::nullopt;
    }
    if (readU32(head, 0) != kMagic) {
        fail(error, QStringLiteral("not an AppleDouble file (bad magic number)"));
        return std::nullopt;
    }
    if (readU32(head, 4) != kVersion) {
        fail(error, QStringLiteral("unsupported AppleDouble version 0x%1")
                        .arg(readU32(head, 4), 8, 16, QLatin1Char('0')));
        return std::nullopt;
    }
    const int count = readU16(head, kCountOffset);
    if (count > kMaxEntries) {
        fail(error, QStringLiteral("%1 entries, more than a companion holds").arg(count));
        return std::nullopt;
    }
    const int64_t dataStart = headerAndDescriptorsSize(head);
    if (dataStart > fileSize || dataStart > head.size()) {
        fail(error, QStringLiteral("%1 entry descriptors run past end of file").arg(count));
        return std::nullopt;
    }

    Companion companion;
    companion.mFiller = head.mid(kFillerOffset, kFillerSize);
    // Every entry is checked before any is loaded: each lies inside the
    // file after the entry table and no two share a byte, so what is loaded
    // never exceeds the file and a rewrite never outgrows it.
    struct Span {
        uint32_t id;
        int64_t offset;
        int64_t length;
    };
    std::vector<Span> spans;
    spans.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const qsizetype at = kHeaderSize + qsizetype(i) * kDescriptorSize;
        const Span span{readU32(head, at), readU32(head, at + 4), readU32(head, at + 8)};
        if (span.id == 0) {
            fail(error, QStringLiteral("entry %1 has the invalid id 0").arg(i));
            return std::nullopt;
        }
        if (span.length > 0 && span.offset < dataStart) {
            fail(error, QStringLiteral("entry %1 data overlaps the header").arg(span.id));
            return std::nullopt;
        }
        if (span.offset + span.length > fileSize) {
            fail(error, QStringLiteral("entry %1 data past end of file").arg(span.id));
            return std::nullopt;
        }
        spans.push_back(span);
    }
    std::vector<Span> sorted = spans;
    std::sort(sorted.begin(), sorted.end(),
              [](const Span &a, const Span &b) { return a.id < b.id; });
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].id == sorted[i - 1].id) {
            fail(error, QStringLiteral("entry id %1 appears twice").arg(sorted[i].id));
            return std::nullopt;
        }
    }
    std::erase_if(sorted, [](const Span &s) { return s.length == 0; });
    std::sort(sorted.begin(), sorted.end(),
              [](const Span &a, const Span &b) { return a.offset < b.offset; });
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].offset < sorted[i - 1].offset + sorted[i - 1].length) {
            fail(error, QStringLiteral("entry %1 data overlaps entry %2")
                            .arg(sorted[i].id)
                            .arg(sorted[i - 1].id));
            return std::nullopt;
        }
    }
    for (const Span &span : spans) {
        if (span.offset + span.length <= head.size())
            companion.mEntries.push_back(
                Entry{span.id, head.mid(span.offset, span.length), span.offset, -1});
        else
            companion.mEntries.push_back(Entry{span.id, QByteArray(), span.offset, span.length});
    }
    return companion;
}

std::optional<Companion> parse(const QByteArray &bytes, QString *error)
{
    return parseHead(bytes, bytes.size(), error);
}

int64_t finderInfoHeadLength(const QByteArray &start, int64_t entryOffset, int64_t entryLength)
{
    const int64_t held = std::min<int64_t>({entryLength, start.size(), kMaxFinderInfoHeadSize});
    int64_t length = kFinderInfoSize;
    if (held >= kAttrHeaderOffset + kAttrHeaderSize &&
        readU32(start, kAttrHeaderOffset) == kAttrMagic)
        // The block's stated end counts from the start of the file.
        length = std::max<int64_t>(kAttrHeaderOffset + kAttrHeaderSize,
                                   int64_t(readU32(start, kAttrHeaderOffset + kAttrTotalSize)) -
                                       entryOffset);
    return std::min(length, held);
}

std::optional<Layout> layout(const Companion &companion)
{
    // Finder info first, resource fork last: the layout macOS writes, so an
    // untouched macOS companion comes back byte for byte.
    std::vector<const Entry *> order;
    if (const Entry *info = companion.find(kEntryFinderInfo))
        order.push_back(info);
    for (const Entry &e : companion.entries()) {
        if (e.id != kEntryFinderInfo && e.id != kEntryResourceFork)
            order.push_back(&e);
    }
    if (const Entry *fork = companion.find(kEntryResourceFork))
        order.push_back(fork);
    // Never more than the reader takes: a file written is one read back.
    if (order.size() > size_t(kMaxEntries))
        return std::nullopt;

    QByteArray filler = companion.filler().left(kFillerSize);
    filler.append(QByteArray(kFillerSize - filler.size(), ' '));

    QByteArray head;
    appendU32(head, kMagic);
    appendU32(head, kVersion);
    head.append(filler);
    appendU16(head, uint16_t(order.size()));

    Layout result;
    result.pieces.emplace_back(); // the header, filled in below
    int64_t offset = kHeaderSize + int64_t(order.size()) * kDescriptorSize;
    for (const Entry *e : order) {
        Piece piece;
        Piece tail; // the part of a loaded entry that stayed in the file
        if (e->isLoaded()) {
            piece.bytes = e->data;
            if (e->id == kEntryFinderInfo && e->originalOffset >= 0)
                piece.bytes = relocateAttrBlock(piece.bytes, offset - e->originalOffset);
            if (e->tailInFile > 0) {
                tail.copyFrom = e->originalOffset + e->data.size();
                tail.copyLength = e->tailInFile;
            }
        } else {
            piece.copyFrom = e->originalOffset;
            piece.copyLength = e->lengthInFile;
        }
        const int64_t length = e->length();
        if (offset > int64_t(UINT32_MAX) || length > int64_t(UINT32_MAX))
            return std::nullopt;
        appendU32(head, e->id);
        appendU32(head, uint32_t(offset));
        appendU32(head, uint32_t(length));
        offset += length;
        result.pieces.push_back(std::move(piece));
        if (tail.copyFrom >= 0)
            result.pieces.push_back(std::move(tail));
    }
    result.pieces.front().bytes = head;
    result.size = offset;
    return result;
}

QByteArray serialize(const Companion &companion)
{
    const std::optional<Layout> planned = layout(companion);
    if (!planned)
        return QByteArray();
    QByteArray out;
    for (const Piece &piece : planned->pieces) {
        if (piece.copyFrom >= 0)
            return QByteArray();
        out.append(piece.bytes);
    }
    return out;
}

} // namespace forks::appledouble
