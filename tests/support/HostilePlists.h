#pragma once
// Property lists of one or two MB built to cost far more than their size in
// a reader that copies, expands or hashes without counting: each is made in
// memory from its description here, so any test (the parser's, the
// preferences store's, an engine run's) can feed the same shapes. Every root
// is a dictionary; the shapes under "OSType-Data" stand as a text
// clipping's data fork, the one under "URL" as an internet location's. A
// parse must refuse each cleanly or succeed, within the memory budget for
// its size and in near-linear time; run it under childprocess::runCapped.
#include "support/BplistBuilder.h"

#include <QHash>
#include <QString>
#include <QStringEncoder>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace hostile {

struct HostilePlist {
    const char *name;
    QByteArray bytes;
    bool parses; // false: the immutable parse refuses it
};

// One MiB: the size of the object a shape names many times.
inline constexpr qsizetype kLarge = qsizetype(1) << 20;

inline QByteArray asciiString(const QByteArray &text)
{
    return objectMarker(0x50, uint64_t(text.size())) + text;
}

// A dictionary marker and its references: the keys', then the values'.
inline QByteArray dictionaryObject(const std::vector<uint64_t> &keys,
                                   const std::vector<uint64_t> &values, int refSize)
{
    QByteArray out = objectMarker(0xD0, keys.size());
    for (const uint64_t ref : keys)
        Bplist::append(out, ref, refSize);
    for (const uint64_t ref : values)
        Bplist::append(out, ref, refSize);
    return out;
}

// A clipping's list, 2-byte references: its root dictionary holds under
// "OSType-Data" `count` type codes whose values are the objects that follow
// them (objects 3 + count and on, for the caller to add).
inline Bplist clippingCodes(uint64_t count)
{
    Bplist list;
    list.refSize = 2;
    list.offsetSize = 4;
    list.objects.push_back(dictionaryObject({1}, {2}, list.refSize));
    list.objects.push_back(asciiString("OSType-Data"));
    std::vector<uint64_t> keys, values;
    for (uint64_t i = 0; i < count; ++i) {
        keys.push_back(3 + i);
        values.push_back(3 + count + i);
    }
    list.objects.push_back(dictionaryObject(keys, values, list.refSize));
    for (uint64_t i = 0; i < count; ++i)
        list.objects.push_back(asciiString(fourLetterKey(i)));
    return list;
}

// Under "OSType-Data", `count` type codes whose values are `count` distinct
// object indices that the offset table points at one data object of `size`
// bytes: one object, or `count` copies of it.
inline QByteArray offsetAliases(uint64_t count = 4096, qsizetype size = kLarge)
{
    Bplist list = clippingCodes(count);
    list.objects.push_back(objectMarker(0x40, uint64_t(size)) + QByteArray(size, '\x5A'));
    for (uint64_t i = 1; i < count; ++i) {
        list.objects.push_back({});
        list.aliases.emplace_back(3 + count + i, 3 + count);
    }
    return list.build();
}

// Under "OSType-Data", `count` type codes whose data objects overlap: each
// is a header claiming `size` bytes that run on over the headers after it
// and a filler, so the file holds `count` headers and `size` bytes while
// the objects take `count` times `size`.
inline QByteArray overlappingObjects(uint64_t count = 4096, qsizetype size = kLarge)
{
    Bplist list = clippingCodes(count);
    for (uint64_t i = 0; i < count; ++i)
        list.objects.push_back(objectMarker(0x40, uint64_t(size)));
    list.objects.push_back(QByteArray(size, '\x5A')); // referred to by no index
    return list.build();
}

// An internet location whose URL names an internal entity of
// `entityChars` characters `references` times: `references` times
// `entityChars` characters if the entity were expanded.
inline QByteArray entityRepeats(int entityChars = 4000, int references = 350000)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist [<!ENTITY e \"" +
           QByteArray(entityChars, 'e') +
           "\">]>\n<plist version=\"1.0\"><dict><key>URL</key><string>" +
           QByteArray("&e;").repeated(references) + "</string></dict></plist>\n";
}

// XML markup whose cost in the stream reader grows with the square of its
// size, around an internet location's dictionary: `count` attributes on the
// root element, `count` namespace declarations in scope of `count`
// elements, or `count` attribute defaults declared for an element named
// `count` times.
enum class XmlMarkup { Attributes, Namespaces, AttributeDefaults };

inline QByteArray xmlMarkup(XmlMarkup shape, int count)
{
    QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    QByteArray root = "<plist version=\"1.0\"";
    QByteArray items;
    if (shape == XmlMarkup::AttributeDefaults) {
        head += "<!DOCTYPE plist [<!ATTLIST true";
        for (int i = 0; i < count; ++i)
            head += " a" + QByteArray::number(i) + " CDATA \"\"";
        head += ">]>\n";
    }
    for (int i = 0; i < count; ++i) {
        if (shape == XmlMarkup::Attributes)
            root += " a" + QByteArray::number(i) + "=\"\"";
        else if (shape == XmlMarkup::Namespaces)
            root += " xmlns:n" + QByteArray::number(i) + "=\"u\"";
    }
    if (shape != XmlMarkup::Attributes)
        items = QByteArray("<true/>").repeated(count);
    return head + root + "><dict><key>URL</key><string>http://example.com/</string>" +
           "<key>Items</key><array>" + items + "</array></dict></plist>\n";
}

// How a document is spelt: in UTF-8, or in a codec its XML declaration
// names and a stream reader honours, where '<' is not the byte a check of
// the bytes looks for. The declaration stays in ASCII, as a reader first
// reads it; the rest is UTF-7 (each '<' and '>' written "+ADw-" and
// "+AD4-") or EBCDIC (IBM037, where '<' is the byte of 'L').
enum class Spelling { Utf8, Utf7, Ebcdic };

inline QByteArray spelt(const QByteArray &document, Spelling spelling)
{
    if (spelling == Spelling::Utf8)
        return document;
    const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const QByteArray rest =
        document.startsWith(declaration) ? document.mid(declaration.size()) : document;
    if (spelling == Spelling::Utf7) {
        QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>";
        out.reserve(out.size() + rest.size() * 3);
        for (const char c : rest) {
            if (c == '<')
                out += "+ADw-";
            else if (c == '>')
                out += "+AD4-";
            else if (c == '+')
                out += "+-";
            else
                out += c;
        }
        return out;
    }
    QStringEncoder ebcdic("IBM037");
    return "<?xml version=\"1.0\" encoding=\"IBM037\"?>" +
           QByteArray(ebcdic.encode(QString::fromUtf8(rest)));
}

inline const char *spellingName(Spelling spelling)
{
    switch (spelling) {
    case Spelling::Utf8:
        return "UTF-8";
    case Spelling::Utf7:
        return "UTF-7";
    case Spelling::Ebcdic:
        return "EBCDIC";
    }
    return "";
}

// The number of buckets a dictionary's index of `count` keys ends with.
inline size_t finalBucketCount(size_t count)
{
    std::unordered_multimap<size_t, size_t> index;
    for (size_t i = 0; i < count; ++i)
        index.emplace(i, i);
    return index.bucket_count();
}

// A root dictionary of `count` keys chosen so that the unseeded string hash
// (what a file could aim at when hashes had no seed) puts them all in one
// bucket of the dictionary's index. Seeded hashes spread them.
inline QByteArray collidingKeys(uint64_t count = 2048)
{
    const size_t buckets = finalBucketCount(count);
    std::vector<QByteArray> names;
    for (uint64_t candidate = 0; names.size() < count; ++candidate) {
        const QByteArray name = "k" + QByteArray::number(qulonglong(candidate), 36);
        if (qHash(QString::fromLatin1(name), 0) % buckets == 0)
            names.push_back(name);
    }
    Bplist list;
    list.refSize = 2;
    list.offsetSize = 4;
    // Object 0 the root, 1 the value of every key, then the keys.
    std::vector<uint64_t> keys, values(count, 1);
    for (uint64_t i = 0; i < count; ++i)
        keys.push_back(2 + i);
    list.objects.push_back(dictionaryObject(keys, values, list.refSize));
    list.objects.push_back(QByteArray("\x10\x01", 2));
    for (const QByteArray &name : names)
        list.objects.push_back(asciiString(name));
    return list.build();
}

// A root dictionary of `count` entries that all name one key object of
// `size` characters: one entry, however often the key is named.
inline QByteArray sharedKey(uint64_t count = 65536, qsizetype size = kLarge)
{
    Bplist list;
    list.refSize = 1;
    list.offsetSize = 4;
    list.objects.push_back(
        dictionaryObject(std::vector<uint64_t>(count, 1), std::vector<uint64_t>(count, 2), 1));
    list.objects.push_back(asciiString(QByteArray(size, 'k')));
    list.objects.push_back(QByteArray("\x10\x01", 2));
    return list.build();
}

// A root dictionary holding, under "Entries", an array of `count`
// dictionaries whose one entry names the same key object of `size`
// characters.
inline QByteArray sharedKeyAcrossDictionaries(uint64_t count = 65536, qsizetype size = kLarge)
{
    Bplist list;
    list.refSize = 3;
    list.offsetSize = 4;
    // Objects 0 the root, 1 "Entries", 2 the array, then the dictionaries,
    // the key and the value.
    const uint64_t key = 3 + count;
    list.objects.push_back(dictionaryObject({1}, {2}, list.refSize));
    list.objects.push_back(asciiString("Entries"));
    QByteArray array = objectMarker(0xA0, count);
    for (uint64_t i = 0; i < count; ++i)
        Bplist::append(array, 3 + i, list.refSize);
    list.objects.push_back(array);
    for (uint64_t i = 0; i < count; ++i)
        list.objects.push_back(dictionaryObject({key}, {key + 1}, list.refSize));
    list.objects.push_back(asciiString(QByteArray(size, 'k')));
    list.objects.push_back(QByteArray("\x10\x01", 2));
    return list.build();
}

// Every shape, made once per process.
inline const std::vector<HostilePlist> &hostilePlists()
{
    static const std::vector<HostilePlist> shapes = {
        {"offset aliases", offsetAliases(), true},
        {"overlapping objects", overlappingObjects(), false},
        {"entity repeats", entityRepeats(), false},
        {"attributes on the root", xmlMarkup(XmlMarkup::Attributes, 160000), false},
        {"namespace declarations", xmlMarkup(XmlMarkup::Namespaces, 60000), false},
        {"attribute defaults", xmlMarkup(XmlMarkup::AttributeDefaults, 60000), false},
        // The same in codecs a declaration may name: refused, as a property
        // list is UTF-8.
        {"attributes on the root in UTF-7",
         spelt(xmlMarkup(XmlMarkup::Attributes, 160000), Spelling::Utf7), false},
        {"attribute defaults in UTF-7",
         spelt(xmlMarkup(XmlMarkup::AttributeDefaults, 16000), Spelling::Utf7), false},
        {"namespace declarations in EBCDIC",
         spelt(xmlMarkup(XmlMarkup::Namespaces, 60000), Spelling::Ebcdic), false},
        {"attribute defaults in EBCDIC",
         spelt(xmlMarkup(XmlMarkup::AttributeDefaults, 60000), Spelling::Ebcdic), false},
        {"colliding keys", collidingKeys(), true},
        {"shared key", sharedKey(), true},
        {"shared key across dictionaries", sharedKeyAcrossDictionaries(), true},
        {"shared value", sharedObjectList(SharedShape::Dictionary, kLarge, 4096, "OSType-Data"),
         true},
    };
    return shapes;
}

} // namespace hostile
