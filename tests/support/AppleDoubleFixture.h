#pragma once
// Builds AppleDouble companions byte by byte for tests, from a readable
// description, independently of the parser under test.
#include <QByteArray>

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace fixture {

inline void appendU32(QByteArray &out, uint32_t v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

inline void appendU16(QByteArray &out, uint16_t v)
{
    out.append(char(v >> 8)).append(char(v));
}

struct RawEntry {
    uint32_t id;
    QByteArray data;
};

// Header, descriptors and data in the given order, data packed right after
// the descriptors.
inline QByteArray companion(const std::vector<RawEntry> &entries)
{
    QByteArray out;
    appendU32(out, 0x00051607);
    appendU32(out, 0x00020000);
    out.append("Mac OS X        ");
    appendU16(out, uint16_t(entries.size()));
    uint32_t offset = 26 + 12 * uint32_t(entries.size());
    for (const RawEntry &e : entries) {
        appendU32(out, e.id);
        appendU32(out, offset);
        appendU32(out, uint32_t(e.data.size()));
        offset += uint32_t(e.data.size());
    }
    for (const RawEntry &e : entries)
        out.append(e.data);
    return out;
}

// 32 Finder-info bytes: type, creator, flags, the rest zero.
inline QByteArray finderInfo(const char type[5], const char creator[5], uint16_t flags = 0)
{
    QByteArray info(type, 4);
    info.append(creator, 4);
    appendU16(info, flags);
    info.append(QByteArray(22, '\0'));
    return info;
}

// Writes a companion with Finder info and a resource fork of `length` bytes
// that is a hole but for `forkStart` and `forkEnd` at its two ends, so a
// fork of gigabytes costs no disk.
inline bool writeSparseCompanion(const QByteArray &path, const QByteArray &info, int64_t length,
                                 const QByteArray &forkStart, const QByteArray &forkEnd)
{
    QByteArray head = companion({{9, info}, {2, ""}});
    for (int i = 0; i < 4; ++i)
        head[46 + i] = char(uint64_t(length) >> (24 - 8 * i)); // the fork entry's length
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto writeAt = [fd](const QByteArray &bytes, int64_t offset) {
        return ::pwrite(fd, bytes.constData(), size_t(bytes.size()), off_t(offset)) == bytes.size();
    };
    const bool ok = fd >= 0 && writeAt(head, 0) && writeAt(forkStart, head.size()) &&
                    writeAt(forkEnd, head.size() + length - forkEnd.size());
    return fd >= 0 && ::close(fd) == 0 && ok;
}

// Writes a companion whose resource fork is `length` bytes, a hole but for
// its ends: a valid companion whose fork costs that much memory to read and
// no disk.
inline bool writeLargeForkCompanion(const QByteArray &path, int64_t length)
{
    return writeSparseCompanion(path, finderInfo("clpt", "MACS"), length, "fork start", "fork end");
}

// The valid companion that costs the most memory to read: 32 entries of
// 64 KiB each, all loaded with it (2 MiB), on 128 KiB of disk.
inline bool writeCostlyCompanion(const QByteArray &path)
{
    std::vector<RawEntry> entries;
    for (uint32_t id = 10; id < 10 + 32; ++id)
        entries.push_back({id, QByteArray()});
    QByteArray head = companion(entries);
    for (int i = 0; i < 32; ++i) {
        const uint32_t offset = uint32_t(head.size()) + uint32_t(i) * 64 * 1024;
        for (int b = 0; b < 4; ++b) {
            head[26 + 12 * i + 4 + b] = char(offset >> (24 - 8 * b));
            head[26 + 12 * i + 8 + b] = char(uint32_t(64 * 1024) >> (24 - 8 * b));
        }
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 &&
                    ::pwrite(fd, head.constData(), size_t(head.size()), 0) == head.size() &&
                    ::ftruncate(fd, off_t(head.size() + 32 * 64 * 1024)) == 0;
    return fd >= 0 && ::close(fd) == 0 && ok;
}

// Writes a companion whose one entry, the Finder info, is `length` bytes:
// `info`, a hole, then `end` as the entry's last bytes. A real Finder-info
// entry holds only `info`; the rest is bytes the program does not own.
inline bool writeSparseFinderInfoCompanion(const QByteArray &path, const QByteArray &info,
                                           int64_t length, const QByteArray &end)
{
    QByteArray head = companion({{9, info}});
    for (int i = 0; i < 4; ++i)
        head[34 + i] = char(uint64_t(length) >> (24 - 8 * i)); // the entry's length
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok =
        fd >= 0 && ::pwrite(fd, head.constData(), size_t(head.size()), 0) == head.size() &&
        ::pwrite(fd, end.constData(), size_t(end.size()), off_t(26 + 12 + length - end.size())) ==
            end.size();
    return fd >= 0 && ::close(fd) == 0 && ok;
}

// A companion of `count` entries (ids 10, 11, ...; none a fork or Finder
// info), each a few bytes: as many as a companion may hold at 32.
inline QByteArray companionOfEntries(int count)
{
    std::vector<RawEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({uint32_t(10 + i), "entry " + QByteArray::number(i)});
    return companion(entries);
}

// The 286-byte fork macOS writes for files without one.
inline QByteArray blankFork()
{
    QByteArray fork;
    appendU32(fork, 0x100);
    appendU32(fork, 0x100);
    appendU32(fork, 0);
    appendU32(fork, 0x1e);
    fork.append("This resource fork intentionally left blank   ");
    fork.append(QByteArray(256 - fork.size(), '\0'));
    fork.append(QByteArray(30, '\0'));
    return fork;
}

struct Attribute {
    QByteArray name;
    QByteArray value;
};

// A Finder-info entry as macOS writes it when the file has extended
// attributes: 32 Finder-info bytes, 2 bytes of padding, an "ATTR" header,
// the attribute entries (each padded to 4 bytes), then the values. Its
// offsets count from the start of the companion, so `entryOffset` is where
// the entry will sit in the file.
inline QByteArray finderInfoWithAttrs(const QByteArray &info, uint32_t entryOffset,
                                      const std::vector<Attribute> &attrs)
{
    const uint32_t headerStart = entryOffset + 34;
    uint32_t tableSize = 0;
    for (const Attribute &a : attrs)
        tableSize += (11 + uint32_t(a.name.size()) + 1 + 3) & ~3u;
    const uint32_t dataStart = headerStart + 36 + tableSize;
    uint32_t dataLength = 0;
    for (const Attribute &a : attrs)
        dataLength += uint32_t(a.value.size());

    QByteArray entry = info;
    entry.append(QByteArray(2, '\0'));
    entry.append("ATTR");
    appendU32(entry, 0x12345678); // debug tag
    appendU32(entry, dataStart + dataLength);
    appendU32(entry, dataStart);
    appendU32(entry, dataLength);
    entry.append(QByteArray(12, '\0')); // reserved
    appendU16(entry, 0);                // flags
    appendU16(entry, uint16_t(attrs.size()));
    uint32_t valueAt = dataStart;
    for (const Attribute &a : attrs) {
        const QByteArray name = a.name + '\0';
        appendU32(entry, valueAt);
        appendU32(entry, uint32_t(a.value.size()));
        appendU16(entry, 0);
        entry.append(char(name.size()));
        entry.append(name);
        while (entry.size() % 4 != (34 + 36) % 4)
            entry.append('\0');
        valueAt += uint32_t(a.value.size());
    }
    for (const Attribute &a : attrs)
        entry.append(a.value);
    return entry;
}

inline QByteArray finderInfoWithAttrs(const QByteArray &info, uint32_t entryOffset,
                                      const QByteArray &attrName, const QByteArray &attrValue)
{
    return finderInfoWithAttrs(info, entryOffset, {{attrName, attrValue}});
}

// The macOS companion of a file with Finder info, one extended attribute
// and no resource fork: entry 9 at offset 50 with its ATTR block, then the
// blank fork.
inline QByteArray macStyleCompanion(const QByteArray &info)
{
    const QByteArray attrs =
        finderInfoWithAttrs(info, 50, "com.apple.quarantine", "0083;5f1c2d3e;Safari;");
    return companion({{9, attrs}, {2, blankFork()}});
}

// A resource fork with the usual 256-byte header area: offsets, then the
// reserved bytes, then `body` as data and map.
inline QByteArray forkWithReserved(const QByteArray &reserved, const QByteArray &body)
{
    QByteArray fork;
    appendU32(fork, 256);
    appendU32(fork, 256 + 4);
    appendU32(fork, 4);
    appendU32(fork, uint32_t(body.size() - 4));
    fork += reserved.leftJustified(240, '\0', true);
    return fork + body;
}

} // namespace fixture
