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

// Header at 0, data at 256, map right after the data: type list at map+28,
// reference lists after it, name list last.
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

// Offset of the map in a fork made by fork().
inline int mapOffset(const QByteArray &f)
{
    return int(getU32(f, 4));
}

} // namespace rsrcfixture
