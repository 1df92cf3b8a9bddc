#pragma once
// Builds classic resource forks byte by byte for tests, from a readable
// description, independently of the writer under test.
#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace rsrcfixture {

struct Res {
    int16_t id;
    std::optional<QByteArray> name;
    QByteArray data;
    uint8_t attributes = 0;
};

struct Type {
    const char *code; // four characters
    std::vector<Res> resources;
};

inline void putU32(QByteArray &b, int at, uint32_t v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

inline void putU16(QByteArray &b, int at, uint16_t v)
{
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}

inline uint16_t getU16(const QByteArray &b, int at)
{
    return uint16_t((uchar(b[at]) << 8) | uchar(b[at + 1]));
}

inline uint32_t getU32(const QByteArray &b, int at)
{
    return (uint32_t(uchar(b[at])) << 24) | (uint32_t(uchar(b[at + 1])) << 16) |
           (uint32_t(uchar(b[at + 2])) << 8) | uchar(b[at + 3]);
}

// A fork of these parts: header at 0, data at 256, map right after the
// data: type list at map+28, reference lists after it, name list last.
inline QByteArray assemble(const QByteArray &data, const QByteArray &typeList,
                           const QByteArray &refs, const QByteArray &names)
{
    QByteArray map(28, '\0');
    putU16(map, 24, 28);
    putU16(map, 26, uint16_t(28 + typeList.size() + refs.size()));
    map.append(typeList).append(refs).append(names);

    QByteArray out(256, '\0');
    putU32(out, 0, 256);
    putU32(out, 4, uint32_t(256 + data.size()));
    putU32(out, 8, uint32_t(data.size()));
    putU32(out, 12, uint32_t(map.size()));
    out.append(data).append(map);
    return out;
}

// A fork of these types, laid out as assemble() does.
inline QByteArray fork(const std::vector<Type> &types)
{
    QByteArray data;
    QByteArray names;
    QByteArray typeList(2 + 8 * int(types.size()), '\0');
    QByteArray refs;
    putU16(typeList, 0, uint16_t(types.size() - 1));
    for (size_t t = 0; t < types.size(); ++t) {
        const Type &type = types[t];
        const int entry = 2 + 8 * int(t);
        for (int i = 0; i < 4; ++i)
            typeList[entry + i] = type.code[i];
        putU16(typeList, entry + 4, uint16_t(type.resources.size() - 1));
        putU16(typeList, entry + 6, uint16_t(typeList.size() + refs.size()));
        for (const Res &r : type.resources) {
            QByteArray ref(12, '\0');
            putU16(ref, 0, uint16_t(r.id));
            putU16(ref, 2, r.name ? uint16_t(names.size()) : 0xFFFF);
            if (r.name)
                names.append(char(r.name->size())).append(*r.name);
            ref[4] = char(r.attributes);
            const uint32_t offset = uint32_t(data.size());
            ref[5] = char(offset >> 16);
            ref[6] = char(offset >> 8);
            ref[7] = char(offset);
            QByteArray length(4, '\0');
            putU32(length, 0, uint32_t(r.data.size()));
            data.append(length).append(r.data);
            refs.append(ref);
        }
    }
    return assemble(data, typeList, refs, names);
}

// A type code of four capital letters, distinct for every n below 26^4.
inline QByteArray letterCode(int n)
{
    QByteArray code(4, 'A');
    for (int i = 3; i >= 0; --i, n /= 26)
        code[i] = char('A' + n % 26);
    return code;
}

// A fork of `typeCount` types (letterCode(0) onwards), each with one
// resource of ID 256 whose reference names the same data item: legal in the
// format, small on disk, and typeCount times the item's size for a reader
// that copies the item for every resource.
inline QByteArray sharedItemFork(int typeCount, const QByteArray &item)
{
    QByteArray typeList(2 + 8 * typeCount, '\0');
    QByteArray refs;
    putU16(typeList, 0, uint16_t(typeCount - 1));
    for (int t = 0; t < typeCount; ++t) {
        const int entry = 2 + 8 * t;
        typeList.replace(entry, 4, letterCode(t));
        putU16(typeList, entry + 4, 0);
        putU16(typeList, entry + 6, uint16_t(typeList.size() + refs.size()));
        QByteArray ref(12, '\0');
        putU16(ref, 0, 256);
        putU16(ref, 2, 0xFFFF); // no name; data offset 0: the one item
        refs.append(ref);
    }
    QByteArray data(4, '\0');
    putU32(data, 0, uint32_t(item.size()));
    data.append(item);
    return assemble(data, typeList, refs, {});
}

// A fork of one type ("TEXT") of `count` unnamed resources, IDs 0 upwards
// (past 32,767 they wrap into the negatives, distinct up to 65,536), each
// naming a data item of `itemSize` bytes: one item for all when `shared`,
// one of its own otherwise. Legal in the format (which counts up to 65,536
// resources a type), though its name list offset passes what a writer can
// place once the references take more than 64 KiB.
inline QByteArray oneTypeFork(int count, int itemSize, bool shared)
{
    QByteArray typeList(10, '\0');
    typeList.replace(2, 4, "TEXT");
    putU16(typeList, 6, uint16_t(count - 1));
    putU16(typeList, 8, 10);
    QByteArray item(4, '\0');
    putU32(item, 0, uint32_t(itemSize));
    item.append(QByteArray(itemSize, 'x'));
    QByteArray data = shared ? item : item.repeated(count);
    QByteArray refs(12 * count, '\0');
    for (int i = 0; i < count; ++i) {
        const int at = 12 * i;
        putU16(refs, at, uint16_t(i));
        putU16(refs, at + 2, 0xFFFF);
        const uint32_t offset = shared ? 0 : uint32_t(i) * uint32_t(item.size());
        refs[at + 5] = char(offset >> 16);
        refs[at + 6] = char(offset >> 8);
        refs[at + 7] = char(offset);
    }
    return assemble(data, typeList, refs, {});
}

// Offset of the map in a fork made by fork().
inline int mapOffset(const QByteArray &f)
{
    return int(getU32(f, 4));
}

} // namespace rsrcfixture
