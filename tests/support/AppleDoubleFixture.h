#pragma once
// Builds AppleDouble companions byte by byte for tests, from a readable
// description, independently of the parser under test.
#include <QByteArray>

#include <cstdint>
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

// A Finder-info entry as macOS writes it when the file has extended
// attributes: 32 Finder-info bytes, 2 bytes of padding, an "ATTR" header
// and one attribute. Its offsets count from the start of the companion, so
// `entryOffset` is where the entry will sit in the file.
inline QByteArray finderInfoWithAttrs(const QByteArray &info, uint32_t entryOffset,
                                      const QByteArray &attrName, const QByteArray &attrValue)
{
    QByteArray entry = info;
    entry.append(QByteArray(2, '\0'));
    const uint32_t headerStart = entryOffset + 34;
    QByteArray name = attrName + '\0';
    const uint32_t entryTableSize = (11 + uint32_t(name.size()) + 3) & ~3u;
    const uint32_t dataStart = headerStart + 36 + entryTableSize;
    const uint32_t totalSize = dataStart + uint32_t(attrValue.size());
    entry.append("ATTR");
    appendU32(entry, 0x12345678); // debug tag
    appendU32(entry, totalSize);
    appendU32(entry, dataStart);
    appendU32(entry, uint32_t(attrValue.size()));
    entry.append(QByteArray(12, '\0')); // reserved
    appendU16(entry, 0);                // flags
    appendU16(entry, 1);                // attribute count
    appendU32(entry, dataStart);
    appendU32(entry, uint32_t(attrValue.size()));
    appendU16(entry, 0);
    entry.append(char(name.size()));
    entry.append(name);
    while ((entryOffset + uint32_t(entry.size())) < dataStart)
        entry.append('\0');
    entry.append(attrValue);
    return entry;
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

} // namespace fixture
