#pragma once
// Binary property lists assembled from object encodings, for tests. The
// trailer fields can be overridden to make broken files; the makers below
// build small files that share objects in hostile ways.
#include <QByteArray>

#include <cstdint>
#include <utility>
#include <vector>

struct Bplist {
    explicit Bplist(std::vector<QByteArray> list = {}) : objects(std::move(list)) {}

    std::vector<QByteArray> objects;
    int refSize = 1;
    int offsetSize = 1;
    uint64_t top = 0;
    int64_t countDelta = 0;
    int64_t tableDelta = 0;
    std::vector<std::pair<size_t, uint64_t>> offsetOverrides;
    // Entries of the offset table that give another object's offset: the
    // first index takes the offset of the second (its own bytes, if any,
    // stay in the file unreferenced).
    std::vector<std::pair<size_t, size_t>> aliases;

    QByteArray build() const
    {
        QByteArray out("bplist00");
        std::vector<uint64_t> offsets;
        for (const QByteArray &o : objects) {
            offsets.push_back(out.size());
            out += o;
        }
        for (const auto &[index, offset] : offsetOverrides)
            offsets[index] = offset;
        for (const auto &[index, target] : aliases)
            offsets[index] = offsets[target];
        const uint64_t table = out.size();
        for (const uint64_t o : offsets)
            append(out, o, offsetSize);
        out += QByteArray(6, '\0');
        out += char(offsetSize);
        out += char(refSize);
        append(out, objects.size() + countDelta, 8);
        append(out, top, 8);
        append(out, table + tableDelta, 8);
        return out;
    }

    static void append(QByteArray &out, uint64_t v, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            out += char(v >> (8 * i));
    }

    // An array marker for `count` entries.
    static QByteArray arrayMarker(uint64_t count)
    {
        if (count < 15)
            return QByteArray(1, char(0xA0 | count));
        QByteArray marker("\xAF\x13", 2); // count follows as an 8-byte integer
        append(marker, count, 8);
        return marker;
    }
};

// A chain of `levels` arrays, link k holding link k - 1 and the first
// holding true, under a root array that holds every `step`-th link from the
// bottom up. The reader meets the lower links first, so each later entry of
// the root reaches them again below `step` new levels: no walk from the
// root is longer than `step` + 1 new objects, yet the longest path is
// `levels` + 2.
inline QByteArray sharedChainList(int levels, int step)
{
    Bplist list;
    list.refSize = 3;
    list.offsetSize = 4;
    // Object 0 the root, 1 true, 1 + k link k.
    QByteArray root = Bplist::arrayMarker(uint64_t(levels / step));
    for (int k = step; k <= levels; k += step)
        Bplist::append(root, uint64_t(1 + k), 3);
    list.objects.push_back(root);
    list.objects.push_back(QByteArray(1, '\x09'));
    for (int k = 1; k <= levels; ++k) {
        QByteArray link("\xA1", 1);
        Bplist::append(link, uint64_t(k), 3); // link k - 1, or true for k = 1
        list.objects.push_back(link);
    }
    return list.build();
}

// `levels` arrays, each holding the next one twice, the last holding true:
// `levels` + 1 objects, 2^levels paths.
inline QByteArray doublingList(int levels)
{
    Bplist list;
    for (int i = 0; i < levels; ++i)
        list.objects.push_back(QByteArray("\xA2", 1) + char(i + 1) + char(i + 1));
    list.objects.push_back(QByteArray(1, '\x09'));
    return list.build();
}

// A root array holding `count` references to one true.
inline QByteArray manyReferencesList(uint64_t count)
{
    Bplist list;
    list.offsetSize = 8;
    list.objects.push_back(Bplist::arrayMarker(count) + QByteArray(qsizetype(count), '\x01'));
    list.objects.push_back(QByteArray(1, '\x09'));
    return list.build();
}

// The marker of a data (0x40), ASCII string (0x50), array (0xA0) or
// dictionary (0xD0) object holding `count` bytes, characters or entries.
inline QByteArray objectMarker(uint8_t type, uint64_t count)
{
    if (count < 15)
        return QByteArray(1, char(type | count));
    QByteArray marker(1, char(type | 0x0F));
    marker += char(0x13); // the count follows as an 8-byte integer
    Bplist::append(marker, count, 8);
    return marker;
}

// A root dictionary whose one key holds A_levels, where A_i is an array
// holding A_(i-1) twice and A_0 is true: `levels` + 3 objects, 2^levels
// paths below the key.
inline QByteArray doublingUnderKey(const QByteArray &key, int levels)
{
    Bplist list;
    // Object 0 the root, 1 the key, 2 + i the array A_(levels - i), and
    // 2 + levels the true.
    list.objects.push_back(QByteArray("\xD1\x01\x02", 3));
    list.objects.push_back(objectMarker(0x50, uint64_t(key.size())) + key);
    for (int i = 0; i < levels; ++i)
        list.objects.push_back(QByteArray("\xA2", 1) + char(3 + i) + char(3 + i));
    list.objects.push_back(QByteArray(1, '\x09'));
    return list.build();
}

// What a list refers to many times.
enum class SharedShape {
    Data,       // an array of references to one data object
    String,     // an array of references to one ASCII string
    Dictionary, // a dictionary whose values under distinct keys are one data object
};

// Four letters for key k, distinct for every k below 26^4.
inline QByteArray fourLetterKey(uint64_t k)
{
    QByteArray key(4, 'A');
    for (int i = 3; i >= 0; --i, k /= 26)
        key[i] = char('A' + k % 26);
    return key;
}

// A small list that refers `count` times to one object of `size` bytes, in
// the given shape: a walk that copies the object at every place needs
// count * size bytes (twice that for a string's characters). With `outerKey`
// the shape stands under that key of a root dictionary.
inline QByteArray sharedObjectList(SharedShape shape, qsizetype size, uint64_t count,
                                   const QByteArray &outerKey = {})
{
    Bplist list;
    list.offsetSize = 8;
    const bool outer = !outerKey.isEmpty();
    const bool dict = shape == SharedShape::Dictionary;
    // Objects: [outer root, outer key,] the shape's root, the shared object,
    // then the dictionary's keys.
    const uint64_t first = outer ? 2 : 0;
    const uint64_t shared = first + 1;
    const uint64_t total = shared + 1 + (dict ? count : 0);
    list.refSize = total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : 4;
    if (outer) {
        QByteArray root = objectMarker(0xD0, 1);
        Bplist::append(root, 1, list.refSize);
        Bplist::append(root, first, list.refSize);
        list.objects.push_back(root);
        list.objects.push_back(objectMarker(0x50, uint64_t(outerKey.size())) + outerKey);
    }
    QByteArray root = objectMarker(dict ? 0xD0 : 0xA0, count);
    for (uint64_t i = 0; dict && i < count; ++i)
        Bplist::append(root, shared + 1 + i, list.refSize);
    for (uint64_t i = 0; i < count; ++i)
        Bplist::append(root, shared, list.refSize);
    list.objects.push_back(root);
    const bool text = shape == SharedShape::String;
    list.objects.push_back(objectMarker(text ? 0x50 : 0x40, uint64_t(size)) +
                           QByteArray(size, text ? 'x' : '\x5A'));
    for (uint64_t i = 0; dict && i < count; ++i)
        list.objects.push_back(objectMarker(0x50, 4) + fourLetterKey(i));
    return list.build();
}
