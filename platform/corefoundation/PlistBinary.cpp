/*
 * Converts between the binary property-list format "bplist00" and a tree of Node values, in both
 * directions. BinaryReader checks the trailer first, then builds the tree by recursion from the
 * top object through the offset table. It caches each object by its file offset and tracks the
 * offsets still being read, so that it can refuse cycles, and it charges each object to a
 * MemoryBudget before copying its bytes. BinaryWriter first numbers every object of the tree in a
 * depth-first walk that uses an explicit stack, merging equal scalars and nodes met more than
 * once. It then writes the objects in that order, followed by the offset table and the trailer.
 * Both apply the same depth and reference limits, so that whatever is written can be read back.
 */
#include "corefoundation/PlistBinary.h"

#include "corefoundation/KeyPlaces.h"

#include <QHash>
#include <QSet>

#include <bit>
#include <cstring>
#include <limits>

namespace plist {

namespace {

// Layout of the format, all numbers big-endian.
constexpr char kMagic[] = "bplist00";
// The header is the eight magic characters only; the terminating NUL of kMagic is never compared
// or written.
constexpr qsizetype kHeaderSize = 8;
constexpr qsizetype kTrailerSize = 32;
// Trailer fields, as byte positions within the last 32 bytes of the file; its first six bytes
// carry nothing and are written as zeros.
constexpr int kTrailerOffsetSize = 6;   // byte: width of an offset-table entry
constexpr int kTrailerRefSize = 7;      // byte: width of an object reference
constexpr int kTrailerObjectCount = 8;  // u64
constexpr int kTrailerTopObject = 16;   // u64
constexpr int kTrailerTableOffset = 24; // u64

// Object markers: high nibble the type, low nibble a size or count.
constexpr uint8_t kFalse = 0x08;
constexpr uint8_t kTrue = 0x09;
constexpr uint8_t kInteger = 0x10;
constexpr uint8_t kReal = 0x20;
constexpr uint8_t kDate = 0x33;
constexpr uint8_t kData = 0x40;
constexpr uint8_t kAsciiString = 0x50;
constexpr uint8_t kUtf16String = 0x60;
constexpr uint8_t kArray = 0xA0;
constexpr uint8_t kDictionary = 0xD0;
// A low nibble of 0x0F means that the count does not fit in the nibble and follows as an integer
// object. For example, 20 bytes of data are marked 0x4F followed by 0x10 0x14.
constexpr uint8_t kCountFollows = 0x0F;

// Reads `width` bytes, most significant first, and the caller must have checked that they lie in
// the buffer. For example, bytes 01 02 with width 2 give 0x0102, which is 258.
uint64_t readBigEndian(const uchar *p, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Writes only the low `width` bytes of `value`, most significant first, and drops any higher
// bytes, so `width` must come from bytesFor or a fixed field size.
void appendBigEndian(QByteArray &out, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// The fewest bytes, from 1 to 8, that hold `value`: 0 and 255 need 1 byte, 256 needs 2.
int bytesFor(uint64_t value)
{
    int width = 1;
    while (width < 8 && (value >> (8 * width)) != 0)
        ++width;
    return width;
}

// Holds a pointer into the caller's buffer, which must outlive it. The cache, the open set and the
// reference count make each instance good for a single parse.
class BinaryReader {
public:
    BinaryReader(const QByteArray &bytes, MemoryBudget &budget)
        : mData(reinterpret_cast<const uchar *>(bytes.constData())), mSize(bytes.size()),
          mBudget(budget)
    {
    }

    NodePtr parse(QString *error)
    {
        // Objects are read only after the trailer has passed every check, starting from the top
        // object at depth 0.
        NodePtr root = readTrailer() ? object(mTopObject, 0) : nullptr;
        if (!root && error)
            *error = mError;
        return root;
    }

private:
    // Only the first message is kept, so the failures that follow as the recursion unwinds do not
    // hide the cause.
    bool fail(const QString &message)
    {
        if (mError.isEmpty())
            mError = message;
        return false;
    }

    NodePtr failNode(const QString &message)
    {
        fail(message);
        return nullptr;
    }

    // Counts an object about to be made, before its bytes are copied.
    bool charge(uint64_t bytes)
    {
        // fail returns false, so a refused charge records the over-budget message and reports
        // failure in one expression.
        return mBudget.charge(bytes) || fail(QString::fromLatin1(kOverBudget));
    }

    bool readTrailer()
    {
        if (mSize > kMaxInputBytes)
            return fail(QStringLiteral("property list too large"));
        // The smallest accepted file is the header, one byte of object and the trailer: 41 bytes.
        if (mSize < kHeaderSize + 1 + kTrailerSize || std::memcmp(mData, kMagic, kHeaderSize) != 0)
            return fail(QStringLiteral("not a binary property list or truncated"));
        const uchar *trailer = mData + mSize - kTrailerSize;
        mOffsetSize = trailer[kTrailerOffsetSize];
        mRefSize = trailer[kTrailerRefSize];
        mObjectCount = readBigEndian(trailer + kTrailerObjectCount, 8);
        mTopObject = readBigEndian(trailer + kTrailerTopObject, 8);
        const uint64_t tableOffset = readBigEndian(trailer + kTrailerTableOffset, 8);
        if (mOffsetSize < 1 || mOffsetSize > 8 || mRefSize < 1 || mRefSize > 8)
            return fail(QStringLiteral("bad integer widths in trailer"));
        if (mObjectCount == 0 || mTopObject >= mObjectCount)
            return fail(QStringLiteral("top object outside the object table"));
        // The offset table must end before the trailer begins.
        const uint64_t tableEnd = uint64_t(mSize - kTrailerSize);
        // The count is compared against a quotient so that mObjectCount * mOffsetSize cannot
        // overflow.
        if (tableOffset < uint64_t(kHeaderSize) + 1 || tableOffset > tableEnd ||
            mObjectCount > (tableEnd - tableOffset) / mOffsetSize)
            return fail(QStringLiteral("offset table outside the file"));
        // References of mRefSize bytes must be able to name the last index. One-byte references
        // reach index 255, so they allow 256 objects. Eight-byte references are skipped, because a
        // shift by 64 bits is not defined.
        if (mRefSize < 8 && mObjectCount - 1 > (uint64_t(1) << (8 * mRefSize)) - 1)
            return fail(QStringLiteral("object references too narrow for object count"));
        mTableOffset = tableOffset;
        return true;
    }

    // Start of object `index`; objects lie between the header and the table.
    bool objectOffset(uint64_t index, uint64_t *offset)
    {
        if (index >= mObjectCount)
            return fail(QStringLiteral("object reference out of range"));
        *offset = readBigEndian(mData + mTableOffset + index * mOffsetSize, mOffsetSize);
        // An offset inside [header, table) guarantees that parseAt can read the marker byte
        // without a further check.
        if (*offset < uint64_t(kHeaderSize) || *offset >= mTableOffset)
            return fail(QStringLiteral("object offset outside the object area"));
        return true;
    }

    bool available(uint64_t pos, uint64_t length) const
    {
        // Written as a subtraction so that pos + length cannot wrap around. The object area ends
        // where the offset table starts.
        return pos <= mTableOffset && length <= mTableOffset - pos;
    }

    // The count of a marker: its low nibble, or an integer object after it.
    bool readCount(uint8_t info, uint64_t *pos, uint64_t *count)
    {
        // The count follows as an integer object whose low nibble is log2 of its width. For
        // example, 0x11 0x01 0x00 gives 256, and pos moves 3 bytes past the marker. A nibble of 4
        // would mean 16 bytes and is refused.
        if (info != kCountFollows) {
            *count = info;
            return true;
        }
        if (!available(*pos, 1))
            return fail(QStringLiteral("truncated object count"));
        const uint8_t marker = mData[*pos];
        const int width = 1 << (marker & 0x0F);
        if ((marker & 0xF0) != kInteger || width > 8 || !available(*pos + 1, width))
            return fail(QStringLiteral("bad object count"));
        *count = readBigEndian(mData + *pos + 1, width);
        *pos += 1 + width;
        return true;
    }

    // The object at `index`, reached `depth` levels below the root. An
    // object met before is shared, but its levels still count below every
    // place it appears, and every reference counts towards the limit.
    // Objects are known by their offset: the table may give one offset under
    // many indices, and those name one object, made once.
    NodePtr object(uint64_t index, int depth)
    {
        // Checked before the cache, so that a shared object reached too deep still fails.
        if (depth > kMaxDepth)
            return failNode(QStringLiteral("property list nested too deeply"));
        // Counts every reference, repeats included, so that a small file naming one large
        // container many times cannot expand without limit.
        if (++mReferences > kMaxObjects)
            return failNode(QStringLiteral("too many objects"));
        uint64_t pos = 0;
        if (!objectOffset(index, &pos))
            return nullptr;
        // A hit at a new place is checked again at this depth, since the cached subtree now sits
        // lower in the tree.
        if (const auto cached = mParsed.constFind(pos); cached != mParsed.cend()) {
            if (!fitsAtDepth(*cached.value(), depth))
                return failNode(QStringLiteral("property list nested too deeply"));
            return cached.value();
        }
        // mOpen holds the offsets on the current path from the root, so meeting one of them again
        // means the object contains itself.
        if (mOpen.contains(pos))
            return failNode(QStringLiteral("object reference cycle"));
        mOpen.insert(pos);
        NodePtr node = parseAt(pos, depth);
        // Removed once done, so that a later sibling naming the same offset hits the cache rather
        // than being reported as a cycle. Only successful nodes are cached.
        mOpen.remove(pos);
        if (node)
            mParsed.insert(pos, node);
        return node;
    }

    NodePtr parseAt(uint64_t pos, int depth)
    {
        // Charged before anything is read or made.
        if (!charge(kObjectCost))
            return nullptr;
        // After this line, pos points at the first byte after the marker.
        const uint8_t marker = mData[pos++];
        const uint8_t info = marker & 0x0F;
        switch (marker & 0xF0) {
        // Within type 0, only false (0x08) and true (0x09) are accepted; any other marker in that
        // nibble is refused.
        case 0x00:
            if (marker == kFalse || marker == kTrue)
                return Node::makeBoolean(marker == kTrue);
            return failNode(QStringLiteral("unsupported object type"));
        case kInteger:
            return integer(pos, info);
        case kReal:
            return real(pos, info);
        case kDate & 0xF0:
            // A date must be exactly marker 0x33 followed by an 8-byte double, whose bits are
            // reinterpreted as the value.
            if (marker != kDate || !available(pos, 8))
                return failNode(QStringLiteral("bad date object"));
            return Node::makeDate(std::bit_cast<double>(readBigEndian(mData + pos, 8)));
        case kData:
        case kAsciiString:
        case kUtf16String:
            return bytesObject(marker & 0xF0, info, pos);
        case kArray:
        case kDictionary:
            return container(marker & 0xF0, info, pos, depth);
        default:
            return failNode(QStringLiteral("unsupported object type"));
        }
    }

    NodePtr integer(uint64_t pos, uint8_t info)
    {
        // `info` is log2 of the byte width: 0 to 3 mean 1, 2, 4 and 8 bytes, and 4 means 16 bytes.
        if (info > 4 || !available(pos, uint64_t(1) << info))
            return failNode(QStringLiteral("bad integer object"));
        if (info < 4) {
            // 1, 2 and 4 bytes are unsigned; 8 bytes are two's complement.
            return Node::makeInteger(int64_t(readBigEndian(mData + pos, 1 << info)));
        }
        // 16 bytes: accepted when the value fits 64 signed bits.
        const uint64_t high = readBigEndian(mData + pos, 8);
        const uint64_t low = readBigEndian(mData + pos + 8, 8);
        // The high half must be the sign extension of the low half. For example, -2 has a high
        // half of all ones and is accepted, while 2^64-1 (high half 0, low half all ones) looks
        // negative and is refused.
        const bool negative = int64_t(low) < 0;
        if (high != (negative ? ~uint64_t(0) : 0))
            return failNode(QStringLiteral("integer out of range"));
        return Node::makeInteger(int64_t(low));
    }

    NodePtr real(uint64_t pos, uint8_t info)
    {
        // Only 4-byte floats and 8-byte doubles are accepted. A float is flagged single-precision,
        // so the writer keeps it at 4 bytes.
        if ((info != 2 && info != 3) || !available(pos, uint64_t(1) << info))
            return failNode(QStringLiteral("bad real object"));
        if (info == 2)
            return Node::makeReal(std::bit_cast<float>(uint32_t(readBigEndian(mData + pos, 4))),
                                  true);
        return Node::makeReal(std::bit_cast<double>(readBigEndian(mData + pos, 8)));
    }

    NodePtr bytesObject(uint8_t type, uint8_t info, uint64_t pos)
    {
        uint64_t count = 0;
        if (!readCount(info, &pos, &count))
            return nullptr;
        const uint64_t unit = type == kUtf16String ? 2 : 1;
        // The quotient test rules out a count * unit that would wrap around before available is
        // checked.
        if (count > mTableOffset / unit || !available(pos, count * unit))
            return failNode(QStringLiteral("object runs past the object area"));
        // Objects may overlap in the file, so each copy counts.
        if (!charge(type == kData ? count : 2 * count))
            return nullptr;
        const char *start = reinterpret_cast<const char *>(mData + pos);
        if (type == kData)
            return Node::makeData(QByteArray(start, qsizetype(count)));
        // Bytes of 0x80 and above are refused, so fromLatin1 maps each remaining byte to the same
        // code unit.
        if (type == kAsciiString) {
            for (uint64_t i = 0; i < count; ++i)
                if (mData[pos + i] >= 0x80)
                    return failNode(QStringLiteral("non-ASCII byte in ASCII string"));
            return Node::makeString(QString::fromLatin1(start, qsizetype(count)));
        }
        QString text(qsizetype(count), Qt::Uninitialized);
        // Each big-endian unit is copied as it is, NULs included.
        for (uint64_t i = 0; i < count; ++i)
            text[qsizetype(i)] = QChar(char16_t(readBigEndian(mData + pos + 2 * i, 2)));
        return Node::makeString(text);
    }

    NodePtr container(uint8_t type, uint8_t info, uint64_t pos, int depth)
    {
        uint64_t count = 0;
        if (!readCount(info, &pos, &count))
            return nullptr;
        const uint64_t refs = type == kDictionary ? 2 : 1;
        // A dictionary holds `count` key references followed by `count` value references, so its
        // value i sits at reference count + i.
        if (count > mTableOffset / (refs * mRefSize) || !available(pos, count * refs * mRefSize))
            return failNode(QStringLiteral("object references run past the object area"));
        // The slots are charged before any child is read, so a huge count fails early.
        if (!charge(count * (type == kDictionary ? kEntryCost : kSlotCost)))
            return nullptr;
        auto ref = [&](uint64_t i) { return readBigEndian(mData + pos + i * mRefSize, mRefSize); };
        if (type == kArray) {
            std::vector<NodePtr> items;
            items.reserve(count);
            for (uint64_t i = 0; i < count; ++i) {
                // The children lie one level deeper, and any failure drops the whole parse.
                NodePtr item = object(ref(i), depth + 1);
                if (!item)
                    return nullptr;
                items.push_back(std::move(item));
            }
            return Node::makeArray(std::move(items));
        }
        std::vector<DictEntry> entries;
        entries.reserve(count);
        // A key object named again replaces the value of its first entry,
        // as the dictionary made from the list would, without comparing or
        // hashing the key's characters.
        QHash<const Node *, size_t> entryOfKey;
        for (uint64_t i = 0; i < count; ++i) {
            const NodePtr key = object(ref(i), depth + 1);
            if (!key)
                return nullptr;
            if (key->kind != Kind::String)
                return failNode(QStringLiteral("dictionary key is not a string"));
            NodePtr value = object(ref(count + i), depth + 1);
            if (!value)
                return nullptr;
            // A single entry cannot repeat a key, so the map is skipped for it.
            if (count > 1) {
                const auto named = entryOfKey.constFind(key.get());
                if (named != entryOfKey.cend()) {
                    entries[named.value()].second = std::move(value);
                    continue;
                }
                entryOfKey.insert(key.get(), entries.size());
            }
            entries.emplace_back(key->string, std::move(value));
        }
        return Node::makeDictionary(std::move(entries));
    }

    // Borrowed from the caller's QByteArray.
    const uchar *mData;
    qsizetype mSize;
    // Widths in bytes taken from the trailer, each between 1 and 8 once checked.
    int mOffsetSize = 0;
    int mRefSize = 0;
    uint64_t mObjectCount = 0;
    uint64_t mTopObject = 0;
    // The start of the offset table and, as well, the end of the object area.
    uint64_t mTableOffset = 0;
    // Every object reference followed, repeats included, checked against kMaxObjects.
    uint64_t mReferences = 0;
    MemoryBudget &mBudget;
    QHash<uint64_t, NodePtr> mParsed; // by offset
    QSet<uint64_t> mOpen;             // offsets
    QString mError;
};

// Numbers the objects in collect, then encodes them in write. mObjects and the lookup tables
// belong to a single call.
class BinaryWriter {
public:
    QByteArray write(const NodePtr &root, QString *error)
    {
        // Checked in advance so that an over-deep tree fails before any numbering.
        if (root && !fitsAtDepth(*root, 0))
            mError = QStringLiteral("property list nested too deeply");
        if (!root || !mError.isEmpty() || collect(*root) == kFailed) {
            if (error)
                *error = mError.isEmpty() ? QStringLiteral("no value to write") : mError;
            return {};
        }
        // The width of a reference comes from the largest index. For example, 300 objects have a
        // top index of 299, which needs 2 bytes. mObjects is not empty here, because collect added
        // the root.
        const int refSize = bytesFor(mObjects.size() - 1);
        QByteArray out(kMagic, kHeaderSize);
        std::vector<uint64_t> offsets;
        offsets.reserve(mObjects.size());
        for (const Entry &entry : mObjects) {
            // Objects are written in index order, so entry i of the table points at object i.
            offsets.push_back(uint64_t(out.size()));
            encode(out, entry, refSize);
        }
        const uint64_t tableOffset = uint64_t(out.size());
        // The table starts after every object, so its offset is the largest one written and sets
        // the entry width.
        const int offsetSize = bytesFor(tableOffset);
        for (const uint64_t offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        // The 32-byte trailer: six zero bytes, the offset width at byte 6, the reference width at
        // 7, then the object count, the top object and the table offset, each as 8 bytes.
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetSize));
        out.append(char(refSize));
        appendBigEndian(out, mObjects.size(), 8);
        appendBigEndian(out, 0, 8); // the root is always object 0
        appendBigEndian(out, tableOffset, 8);
        // Never more than the reader takes: a list written is one read back.
        if (out.size() > kMaxInputBytes) {
            if (error)
                *error = QStringLiteral("property list too large");
            return {};
        }
        return out;
    }

private:
    // A failure index that no object can have, since add stops at kMaxObjects entries.
    static constexpr uint64_t kFailed = std::numeric_limits<uint64_t>::max();

    // One object to write: a node, or the bare text of a dictionary key. refs is filled in when a
    // container's frame closes.
    struct Entry {
        const Node *node = nullptr;
        QString key;                // a dictionary key, when node is null
        std::vector<uint64_t> refs; // containers: children (dictionaries: keys, then values)
    };

    // A key under which equal scalars share one object.
    static QByteArray scalarKey(const Node &node)
    {
        // The kind byte comes first, so equal bytes of different kinds never merge. Reals and
        // dates also carry singlePrecision, so a float and a double of the same value stay
        // separate objects. For example, Integer 1 becomes the kind byte followed by 00 00 00 00
        // 00 00 00 01.
        QByteArray key(1, char(node.kind));
        switch (node.kind) {
        case Kind::Boolean:
            key.append(char(node.boolean));
            break;
        case Kind::Integer:
            appendBigEndian(key, uint64_t(node.integer), 8);
            break;
        case Kind::Real:
        case Kind::Date:
            key.append(char(node.singlePrecision));
            appendBigEndian(key, std::bit_cast<uint64_t>(node.real), 8);
            break;
        case Kind::Data:
            key.append(node.data);
            break;
        case Kind::String:
            // The raw UTF-16 units in host order, which are compared only within this process.
            key.append(reinterpret_cast<const char *>(node.string.utf16()), node.string.size() * 2);
            break;
        case Kind::Array:
        case Kind::Dictionary:
            break;
        }
        return key;
    }

    // Returns the new object's index, or kFailed with a message once the cap is reached.
    uint64_t add(Entry entry)
    {
        if (mObjects.size() >= kMaxObjects) {
            mError = QStringLiteral("too many objects");
            return kFailed;
        }
        mObjects.push_back(std::move(entry));
        return mObjects.size() - 1;
    }

    // Every reference counts, as the reader counts them.
    bool countReference()
    {
        if (++mReferences <= kMaxObjects)
            return true;
        mError = QStringLiteral("too many objects");
        return false;
    }

    // A key is looked up first by the place of its characters, which is quick for one key string
    // shared by many dictionaries, and then by its contents. A probe String node lets it use
    // scalarKey, so a key and a String value with the same text share one object.
    uint64_t collectKey(const QString &key)
    {
        if (!countReference())
            return kFailed;
        if (const uint64_t *found = mKeyPlaces.find(key))
            return *found;
        const Node probe = [&] {
            Node n;
            n.kind = Kind::String;
            n.string = key;
            return n;
        }();
        const QByteArray unique = scalarKey(probe);
        const auto found = mScalars.constFind(unique);
        const uint64_t index =
            found != mScalars.cend() ? found.value() : add(Entry{nullptr, key, {}});
        if (index != kFailed) {
            mScalars.insert(unique, index);
            mKeyPlaces.insert(key, index);
        }
        return index;
    }

    // Numbers the objects of the tree in the order of a depth-first walk
    // (a container before what it holds, a dictionary's keys before its
    // values), with an explicit stack of the containers being numbered.
    uint64_t collect(const Node &root)
    {
        const uint64_t rootIndex = visit(root, 0);
        while (rootIndex != kFailed && !mOpen.empty()) {
            const size_t at = mOpen.size() - 1;
            Frame &frame = mOpen[at];
            const Node &node = *frame.node;
            const bool dict = node.kind == Kind::Dictionary;
            const size_t count = dict ? node.dictionary.size() : node.array.size();
            // All items have been numbered, so the collected references move into the container's
            // entry.
            if (frame.next == count) {
                mObjects[frame.index].refs = std::move(frame.refs);
                mOpen.pop_back();
                continue;
            }
            const size_t i = frame.next++;
            const Node *item = dict ? node.dictionary[i].second.get() : node.array[i].get();
            // May open a frame for the item, above this one.
            const uint64_t ref = item ? visit(*item, int(mOpen.size())) : kFailed;
            if (ref == kFailed) {
                if (mError.isEmpty())
                    mError = QStringLiteral("missing value in container");
                return kFailed;
            }
            // Indexed again rather than through `frame`, because visit may have pushed onto mOpen
            // and moved its elements.
            mOpen[at].refs.push_back(ref);
        }
        return rootIndex;
    }

    // The object of `node`, numbered now if it is new; a new container gets a
    // frame for its items.
    uint64_t visit(const Node &node, int depth)
    {
        if (depth > kMaxDepth) {
            mError = QStringLiteral("property list nested too deeply");
            return kFailed;
        }
        // A node met before is one object: a large string or data shared by
        // many places is looked up by its contents once.
        if (const auto found = mNodes.constFind(&node); found != mNodes.cend())
            return countReference() ? found.value() : kFailed;
        if (node.kind == Kind::String) {
            // collectKey counts the reference itself, which is why strings return before the count
            // below.
            const uint64_t index = collectKey(node.string);
            if (index != kFailed)
                mNodes.insert(&node, index);
            return index;
        }
        if (!countReference())
            return kFailed;
        // Scalars with equal contents share one object, even when they come from different nodes.
        if (node.kind != Kind::Array && node.kind != Kind::Dictionary) {
            const QByteArray unique = scalarKey(node);
            const auto found = mScalars.constFind(unique);
            const uint64_t index =
                found != mScalars.cend() ? found.value() : add(Entry{&node, {}, {}});
            if (index != kFailed) {
                mScalars.insert(unique, index);
                mNodes.insert(&node, index);
            }
            return index;
        }
        // A container is merged only with itself by address, so two equal but separate containers
        // are written twice.
        const uint64_t index = add(Entry{&node, {}, {}});
        if (index == kFailed)
            return kFailed;
        mNodes.insert(&node, index);
        // A dictionary's keys are numbered at once, ahead of its values, and its refs start with
        // them.
        Frame frame{&node, index, {}, 0};
        if (node.kind == Kind::Dictionary) {
            frame.refs.reserve(2 * node.dictionary.size());
            for (const auto &entry : node.dictionary) {
                const uint64_t key = collectKey(entry.first);
                if (key == kFailed)
                    return kFailed;
                frame.refs.push_back(key);
            }
        } else {
            frame.refs.reserve(node.array.size());
        }
        mOpen.push_back(std::move(frame));
        return index;
    }

    static void appendMarker(QByteArray &out, uint8_t type, uint64_t count)
    {
        // Counts below 15 fit in the low nibble. Larger ones follow as an integer, for example an
        // array of 20 items becomes 0xAF 0x10 0x14, which is the form readCount expects.
        if (count < kCountFollows) {
            out.append(char(type | count));
            return;
        }
        out.append(char(type | kCountFollows));
        appendInteger(out, count);
    }

    static void appendInteger(QByteArray &out, uint64_t value)
    {
        const int width = bytesFor(value);
        // Only widths of 1, 2, 4 and 8 bytes exist. For example, 300 needs 2 bytes and becomes
        // 0x11 0x01 0x2C; a 3-byte value is written in 4 bytes.
        const int log2 = width == 1 ? 0 : width == 2 ? 1 : width <= 4 ? 2 : 3;
        out.append(char(kInteger | log2));
        appendBigEndian(out, value, 1 << log2);
    }

    static void appendString(QByteArray &out, const QString &text)
    {
        bool ascii = true;
        // The one-byte ASCII form is used only when every unit is below 0x80. Otherwise each
        // UTF-16 unit is written big-endian. The count is in UTF-16 units either way.
        for (const QChar c : text)
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii) {
            appendMarker(out, kAsciiString, uint64_t(text.size()));
            out.append(text.toLatin1());
            return;
        }
        appendMarker(out, kUtf16String, uint64_t(text.size()));
        for (const QChar c : text)
            appendBigEndian(out, c.unicode(), 2);
    }

    static void encode(QByteArray &out, const Entry &entry, int refSize)
    {
        if (!entry.node) {
            appendString(out, entry.key);
            return;
        }
        const Node &node = *entry.node;
        switch (node.kind) {
        case Kind::Boolean:
            out.append(char(node.boolean ? kTrue : kFalse));
            break;
        case Kind::Integer:
            // A negative value always takes 8 bytes, because the reader treats 1, 2 and 4 bytes as
            // unsigned.
            if (node.integer < 0) {
                out.append(char(kInteger | 3));
                appendBigEndian(out, uint64_t(node.integer), 8);
            } else {
                appendInteger(out, uint64_t(node.integer));
            }
            break;
        case Kind::Real:
            // A single-precision real is narrowed back to a float and written as 4 bytes.
            if (node.singlePrecision) {
                out.append(char(kReal | 2));
                appendBigEndian(out, std::bit_cast<uint32_t>(float(node.real)), 4);
            } else {
                out.append(char(kReal | 3));
                appendBigEndian(out, std::bit_cast<uint64_t>(node.real), 8);
            }
            break;
        case Kind::Date:
            out.append(char(kDate));
            appendBigEndian(out, std::bit_cast<uint64_t>(node.real), 8);
            break;
        case Kind::Data:
            appendMarker(out, kData, uint64_t(node.data.size()));
            out.append(node.data);
            break;
        case Kind::String:
            appendString(out, node.string);
            break;
        case Kind::Array:
        case Kind::Dictionary: {
            const bool dict = node.kind == Kind::Dictionary;
            appendMarker(out, dict ? kDictionary : kArray,
                         dict ? entry.refs.size() / 2 : entry.refs.size());
            for (const uint64_t ref : entry.refs)
                appendBigEndian(out, ref, refSize);
            break;
        }
        }
    }

    // A container whose items are being numbered.
    struct Frame {
        // The container's node and its object index. `next` is the next item to number, and refs
        // collects the children's indices.
        const Node *node;
        uint64_t index;
        std::vector<uint64_t> refs; // dictionaries: the keys, then the values so far
        size_t next;
    };

    // The index in this vector is the object number, and objects are written in this order.
    std::vector<Entry> mObjects;
    std::vector<Frame> mOpen;
    // Maps a scalar's contents (see scalarKey) to its object, shared by values and keys.
    QHash<QByteArray, uint64_t> mScalars;
    KeyPlaces<uint64_t> mKeyPlaces;       // the tree keeps the characters while it is written
    QHash<const Node *, uint64_t> mNodes; // every node met, by its object
    uint64_t mReferences = 0;
    QString mError;
};

} // namespace

bool looksBinary(const QByteArray &bytes)
{
    // Only the prefix is checked; a match does not mean that the rest will parse.
    return bytes.startsWith(QByteArrayView(kMagic, kHeaderSize));
}

NodePtr parseBinary(const QByteArray &bytes, QString *error, MemoryBudget &budget)
{
    return BinaryReader(bytes, budget).parse(error);
}

NodePtr parseBinary(const QByteArray &bytes, QString *error)
{
    // The budget is sized from the input's length through memoryBudget.
    MemoryBudget budget(memoryBudget(uint64_t(bytes.size())));
    return parseBinary(bytes, error, budget);
}

QByteArray writeBinary(const NodePtr &root, QString *error)
{
    // A new writer for each call, so no numbering carries over from one call to the next.
    return BinaryWriter().write(root, error);
}

} // namespace plist
