#include "forks/AppleDouble.h"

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
constexpr int kAttrEntryFixedSize = 11; // offset, length, flags, name length

uint32_t readU32(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t readU16(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
    return uint16_t(p[0] << 8 | p[1]);
}

void putU32(QByteArray &bytes, qsizetype at, uint32_t value)
{
    bytes[at] = char(value >> 24);
    bytes[at + 1] = char(value >> 16);
    bytes[at + 2] = char(value >> 8);
    bytes[at + 3] = char(value);
}

void appendU32(QByteArray &bytes, uint32_t value)
{
    const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bytes.append(b, 4);
}

void appendU16(QByteArray &bytes, uint16_t value)
{
    const char b[2] = {char(value >> 8), char(value)};
    bytes.append(b, 2);
}

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// Adds `delta` to an absolute offset stored at `at`, when it stays in range.
void shiftOffset(QByteArray &block, qsizetype at, qsizetype delta)
{
    const qsizetype moved = qsizetype(readU32(block, at)) + delta;
    if (moved >= 0 && moved <= qsizetype(UINT32_MAX))
        putU32(block, at, uint32_t(moved));
}

// Moves the absolute offsets inside an "ATTR" block by `delta`. A block
// that does not look exactly right is left as it is.
QByteArray relocateAttrBlock(QByteArray entry, qsizetype delta)
{
    const qsizetype header = kAttrHeaderOffset;
    if (delta == 0 || entry.size() < header + kAttrHeaderSize ||
        readU32(entry, header) != kAttrMagic)
        return entry;
    const int count = readU16(entry, header + kAttrCount);
    // Check the whole entry table before touching anything.
    std::vector<qsizetype> offsets;
    qsizetype at = header + kAttrHeaderSize;
    for (int i = 0; i < count; ++i) {
        if (at + kAttrEntryFixedSize > entry.size())
            return entry;
        const int nameLength = static_cast<unsigned char>(entry[at + 10]);
        offsets.push_back(at);
        at = (at + kAttrEntryFixedSize + nameLength + 3) & ~qsizetype(3);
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
            return;
        }
    }
    mEntries.push_back(Entry{id, data, -1});
}

void Companion::remove(uint32_t id)
{
    std::erase_if(mEntries, [id](const Entry &e) { return e.id == id; });
}

bool hasMagic(const QByteArray &bytes)
{
    return bytes.size() >= 4 && readU32(bytes, 0) == kMagic;
}

std::optional<Companion> parse(const QByteArray &bytes, QString *error)
{
    const qsizetype size = bytes.size();
    if (size > kMaxCompanionSize) {
        fail(error, QStringLiteral("companion larger than %1 bytes").arg(kMaxCompanionSize));
        return std::nullopt;
    }
    if (size < kHeaderSize) {
        fail(error, QStringLiteral("companion shorter than its %1-byte header").arg(kHeaderSize));
        return std::nullopt;
    }
    if (readU32(bytes, 0) != kMagic) {
        fail(error, QStringLiteral("not an AppleDouble file (bad magic number)"));
        return std::nullopt;
    }
    if (readU32(bytes, 4) != kVersion) {
        fail(error, QStringLiteral("unsupported AppleDouble version 0x%1")
                        .arg(readU32(bytes, 4), 8, 16, QLatin1Char('0')));
        return std::nullopt;
    }
    const int count = readU16(bytes, kCountOffset);
    const qsizetype dataStart = kHeaderSize + qsizetype(count) * kDescriptorSize;
    if (dataStart > size) {
        fail(error, QStringLiteral("%1 entry descriptors run past end of file").arg(count));
        return std::nullopt;
    }

    Companion companion;
    companion.mFiller = bytes.mid(kFillerOffset, kFillerSize);
    for (int i = 0; i < count; ++i) {
        const qsizetype at = kHeaderSize + qsizetype(i) * kDescriptorSize;
        const uint32_t id = readU32(bytes, at);
        const qsizetype offset = readU32(bytes, at + 4);
        const qsizetype length = readU32(bytes, at + 8);
        if (id == 0) {
            fail(error, QStringLiteral("entry %1 has the invalid id 0").arg(i));
            return std::nullopt;
        }
        if (companion.find(id)) {
            fail(error, QStringLiteral("entry id %1 appears twice").arg(id));
            return std::nullopt;
        }
        if (length > 0 && offset < dataStart) {
            fail(error, QStringLiteral("entry %1 data overlaps the header").arg(id));
            return std::nullopt;
        }
        if (offset + length > size) {
            fail(error, QStringLiteral("entry %1 data past end of file").arg(id));
            return std::nullopt;
        }
        companion.mEntries.push_back(Entry{id, bytes.mid(offset, length), offset});
    }
    return companion;
}

QByteArray serialize(const Companion &companion)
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

    QByteArray filler = companion.filler().left(kFillerSize);
    filler.append(QByteArray(kFillerSize - filler.size(), ' '));

    QByteArray out;
    appendU32(out, kMagic);
    appendU32(out, kVersion);
    out.append(filler);
    appendU16(out, uint16_t(order.size()));

    qsizetype offset = kHeaderSize + qsizetype(order.size()) * kDescriptorSize;
    std::vector<QByteArray> data;
    for (const Entry *e : order) {
        QByteArray bytes = e->data;
        if (e->id == kEntryFinderInfo && e->originalOffset >= 0)
            bytes = relocateAttrBlock(bytes, offset - e->originalOffset);
        appendU32(out, e->id);
        appendU32(out, uint32_t(offset));
        appendU32(out, uint32_t(bytes.size()));
        offset += bytes.size();
        data.push_back(std::move(bytes));
    }
    for (const QByteArray &bytes : data)
        out.append(bytes);
    return out;
}

} // namespace forks::appledouble
