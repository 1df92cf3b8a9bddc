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
