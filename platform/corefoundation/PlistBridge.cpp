#include "corefoundation/PlistBridge.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFMutableData.h"
#include "corefoundation/CFMutableString.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRuntime.h"
#include "corefoundation/ContainerWalk.h"
#include "corefoundation/KeyPlaces.h"

#include <unordered_map>

namespace cfrt {

namespace {

using plist::Kind;
using plist::Node;
using plist::NodePtr;

class ToNode {
public:
    NodePtr convert(CFTypeRef root)
    {
        NodePtr result;
        if (!ContainerWalk<ToNode>(*this).run(root, &result))
            return nullptr;
        return result;
    }

    QString error;

private:
    friend class ContainerWalk<ToNode>;
    using Result = NodePtr;
    using Items = std::vector<NodePtr>;
    using Keys = std::vector<QString>;

    bool fail(const QString &message)
    {
        if (error.isEmpty())
            error = message;
        return false;
    }

    bool enter(CFTypeRef value, int depth)
    {
        if (!value)
            return fail(QStringLiteral("NULL in property list"));
        if (depth > plist::kMaxDepth)
            return fail(QStringLiteral("property list nested too deeply"));
        // The limits of the binary reader, so whatever converts here also
        // writes and reads back.
        if (++mReferences > plist::kMaxObjects)
            return fail(QStringLiteral("too many objects"));
        return true;
    }

    bool reuse(const NodePtr &done, int depth)
    {
        if (!plist::fitsAtDepth(*done, depth))
            return fail(QStringLiteral("property list nested too deeply"));
        return true;
    }

    bool cycle(NodePtr *) { return fail(QStringLiteral("property list contains itself")); }

    bool leaf(CFTypeRef value, CFTypeID type, NodePtr *node)
    {
        *node = leaf(value, type);
        if (!*node)
            return fail(QStringLiteral("value of type %1 is not a property-list type")
                            .arg(QLatin1String(className(type))));
        return true;
    }

    static NodePtr leaf(CFTypeRef value, CFTypeID type)
    {
        if (type == CFStringGetTypeID())
            return Node::makeString(stringText(static_cast<CFStringRef>(value)));
        if (type == CFBooleanGetTypeID())
            return Node::makeBoolean(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
        if (type == CFNumberGetTypeID())
            return number(static_cast<CFNumberRef>(value));
        if (type == CFDateGetTypeID())
            return Node::makeDate(CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)));
        if (type == CFDataGetTypeID()) // the bytes are shared, not copied
            return Node::makeData(cfrt::cast<cfrt::Data>(value, type)->bytes);
        return nullptr;
    }

    static NodePtr number(CFNumberRef number)
    {
        if (CFNumberIsFloatType(number)) {
            double value = 0;
            CFNumberGetValue(number, kCFNumberFloat64Type, &value);
            return Node::makeReal(value, CFNumberGetType(number) == kCFNumberFloat32Type);
        }
        SInt64 value = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &value);
        return Node::makeInteger(value);
    }

    // The values are visited; the keys, which must be strings, are kept.
    bool dictionary(std::vector<CFTypeRef> &keys, std::vector<CFTypeRef> &values,
                    std::vector<CFTypeRef> *visit, Keys *kept)
    {
        kept->reserve(keys.size());
        for (const CFTypeRef key : keys) {
            if (!key || cfrt::typeOf(key) != CFStringGetTypeID())
                return fail(QStringLiteral("dictionary key is not a string"));
            kept->push_back(stringText(static_cast<CFStringRef>(key)));
        }
        *visit = std::move(values);
        return true;
    }

    static NodePtr finish(bool dictionary, Items &items, Keys &keys)
    {
        if (!dictionary)
            return Node::makeArray(std::move(items));
        std::vector<plist::DictEntry> entries;
        entries.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            entries.emplace_back(std::move(keys[i]), std::move(items[i]));
        return Node::makeDictionary(std::move(entries));
    }

    uint64_t mReferences = 0;
};

class FromNode {
public:
    FromNode(CFOptionFlags mutability, plist::MemoryBudget &budget)
        : mMutability(mutability), mBudget(budget)
    {
    }
    // Out of memory part-way leaves null references behind: only made
    // objects are released.
    ~FromNode()
    {
        for (const Frame &frame : mOpen)
            releaseMade(frame.container);
        for (const auto &[node, ref] : mShared)
            releaseMade(ref);
        for (const CFStringRef key : std::as_const(mKeys))
            releaseMade(key);
    }
    static void releaseMade(CFTypeRef ref)
    {
        if (ref)
            CFRelease(ref);
    }

    // A new reference owned by the caller, or NULL with `error` set.
    CFTypeRef convert(const Node &root)
    {
        CFTypeRef result = nullptr;
        if (!visit(root, &result))
            return nullptr;
        while (!mOpen.empty()) {
            Frame &frame = mOpen.back();
            if (frame.next == childCount(*frame.node)) {
                const CFTypeRef done = finish(frame);
                mOpen.pop_back();
                if (mOpen.empty())
                    return done;
                const bool added = add(mOpen.back(), done);
                CFRelease(done);
                if (!added)
                    return nullptr;
                continue;
            }
            const Node *child = childAt(*frame.node, frame.next);
            if (!child) {
                fail(QStringLiteral("missing value in container"));
                return nullptr;
            }
            CFTypeRef value = nullptr;
            if (!visit(*child, &value))
                return nullptr;
            if (value) { // known at once; otherwise a frame was opened for it
                const bool added = add(mOpen.back(), value);
                CFRelease(value);
                if (!added)
                    return nullptr;
            }
        }
        return result;
    }

    QString error;

private:
    // A container being filled; `container` is owned.
    struct Frame {
        const Node *node = nullptr;
        CFTypeRef container = nullptr;
        size_t next = 0;
    };

    static bool isContainer(const Node &node)
    {
        return node.kind == Kind::Array || node.kind == Kind::Dictionary;
    }

    static size_t childCount(const Node &node)
    {
        return node.kind == Kind::Array ? node.array.size() : node.dictionary.size();
    }

    static const Node *childAt(const Node &node, size_t i)
    {
        return node.kind == Kind::Array ? node.array[i].get() : node.dictionary[i].second.get();
    }

    bool fail(const QString &message)
    {
        if (error.isEmpty())
            error = message;
        return false;
    }

    // Counts what a new object takes against the budget.
    bool charge(uint64_t bytes)
    {
        // Unshared copies of a list that shares much could grow without
        // bound; the object count and the memory budget stop that.
        if (++mCreated > plist::kMaxObjects)
            return fail(QStringLiteral("too many objects"));
        if (!mBudget.charge(bytes))
            return fail(QString::fromLatin1(plist::kOverBudget));
        return true;
    }

    // What the object of a leaf takes: the object, and for mutable leaves
    // their own copy of the bytes (immutable ones share the tree's, which
    // the reader charged). Booleans are shared constants.
    uint64_t leafCost(const Node &node) const
    {
        const bool copies = mMutability >= kMutableLeaves;
        switch (node.kind) {
        case Kind::Boolean:
            return 0;
        case Kind::Integer:
        case Kind::Real:
            return numberCost();
        case Kind::Date:
            return dateCost();
        case Kind::Data:
            return dataCost() + (copies ? uint64_t(node.data.size()) + kHeapOverhead : 0);
        case Kind::String:
            return stringCost() + (copies ? 2 * uint64_t(node.string.size()) + kHeapOverhead : 0);
        case Kind::Array:
        case Kind::Dictionary:
            break;
        }
        return 0;
    }

    // Sharing is safe only between immutable objects: every object of an
    // immutable result, and the leaves of one with mutable containers only.
    bool shared(const Node &node) const
    {
        return isContainer(node) ? mMutability == kImmutable : mMutability < kMutableLeaves;
    }

    // The object of `node` in *value when it is made at once; otherwise a new
    // frame for it (and *value stays NULL). False on failure.
    bool visit(const Node &node, CFTypeRef *value)
    {
        const bool share = shared(node);
        if (share)
            if (const auto found = mShared.find(&node); found != mShared.end()) {
                *value = CFRetain(found->second);
                return true;
            }
        if (isContainer(node))
            return open(node);
        if (!charge(leafCost(node)))
            return false;
        *value = leaf(node);
        if (share && mShared.emplace(&node, *value).second)
            CFRetain(*value);
        return true;
    }

    CFTypeRef leaf(const Node &node) const
    {
        switch (node.kind) {
        case Kind::Boolean:
            return node.boolean ? kCFBooleanTrue : kCFBooleanFalse;
        case Kind::Integer: {
            const SInt64 value = node.integer;
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
        }
        case Kind::Real: {
            if (node.singlePrecision) {
                const Float32 value = Float32(node.real);
                return CFNumberCreate(nullptr, kCFNumberFloat32Type, &value);
            }
            const Float64 value = node.real;
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
        }
        case Kind::Date:
            return CFDateCreate(nullptr, node.real);
        case Kind::Data: {
            if (mMutability < kMutableLeaves) // shares the node's bytes
                return toRef(create<Data>(node.data));
            const CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
            CFDataAppendBytes(data, reinterpret_cast<const UInt8 *>(node.data.constData()),
                              node.data.size());
            return data;
        }
        case Kind::String: {
            const CFStringRef text = createString(node.string); // shares the characters
            if (mMutability < kMutableLeaves)
                return text;
            const CFMutableStringRef copy = CFStringCreateMutableCopy(nullptr, 0, text);
            CFRelease(text);
            return copy;
        }
        case Kind::Array:
        case Kind::Dictionary:
            break;
        }
        return nullptr;
    }

    bool open(const Node &node)
    {
        if (!charge(node.kind == Kind::Array ? arrayCost(childCount(node))
                                             : dictionaryCost(childCount(node))))
            return false;
        const CFTypeRef container =
            node.kind == Kind::Array
                ? CFTypeRef(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks))
                : CFTypeRef(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                      &kCFTypeDictionaryValueCallBacks));
        if (!container) {
            fail(QStringLiteral("out of memory"));
            return false;
        }
        mOpen.push_back(Frame{&node, container, 0});
        return true;
    }

    // Puts a value into the frame's container at its next place.
    bool add(Frame &frame, CFTypeRef value)
    {
        if (frame.node->kind == Kind::Array) {
            CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void *>(frame.container)),
                               value);
        } else {
            const CFStringRef name = key(frame.node->dictionary[frame.next].first);
            if (!name)
                return false;
            CFDictionarySetValue(
                static_cast<CFMutableDictionaryRef>(const_cast<void *>(frame.container)), name,
                value);
        }
        ++frame.next;
        return true;
    }

    // The key object for a key's characters, one per place of those
    // characters: a key that the list names in many entries is one object,
    // whose hash is computed once. Borrowed from the cache; NULL when the
    // budget has no room for it.
    CFStringRef key(const QString &text)
    {
        if (const CFStringRef *found = mKeys.find(text))
            return *found;
        if (!charge(stringCost()))
            return nullptr;
        const CFStringRef name = createString(text); // shares the characters
        mKeys.insert(text, name);
        return name;
    }

    // The frame's finished object, owned by the caller.
    CFTypeRef finish(Frame &frame)
    {
        CFTypeRef done = frame.container;
        frame.container = nullptr;
        if (mMutability == kImmutable) {
            const CFTypeRef copy =
                frame.node->kind == Kind::Array
                    ? CFTypeRef(CFArrayCreateCopy(nullptr, static_cast<CFArrayRef>(done)))
                    : CFTypeRef(
                          CFDictionaryCreateCopy(nullptr, static_cast<CFDictionaryRef>(done)));
            CFRelease(done);
            done = copy;
        }
        if (shared(*frame.node) && mShared.emplace(frame.node, done).second)
            CFRetain(done);
        return done;
    }

    static constexpr CFOptionFlags kImmutable = 0;
    static constexpr CFOptionFlags kMutableLeaves = 2;

    CFOptionFlags mMutability;
    plist::MemoryBudget &mBudget;
    uint64_t mCreated = 0;
    std::vector<Frame> mOpen;
    // Retained. A standard map: running out of memory while inserting
    // raises, where Qt's hash tables end the program.
    std::unordered_map<const Node *, CFTypeRef> mShared;
    plist::KeyPlaces<CFStringRef> mKeys; // owned; the tree keeps the characters
};

} // namespace

plist::NodePtr toNode(CFTypeRef value, QString *error)
{
    ToNode converter;
    NodePtr node = converter.convert(value);
    if (!node && error)
        *error = converter.error;
    return node;
}

CFTypeRef fromNode(const plist::NodePtr &node, CFOptionFlags mutability,
                   plist::MemoryBudget &budget, QString *error)
{
    if (!node) {
        if (error)
            *error = QStringLiteral("no value");
        return nullptr;
    }
    FromNode converter(mutability, budget);
    const CFTypeRef value = converter.convert(*node);
    if (!value && error)
        *error = converter.error;
    return value;
}

CFTypeRef fromNode(const plist::NodePtr &node, CFOptionFlags mutability)
{
    plist::MemoryBudget budget(plist::memoryBudget(plist::sharedSize(node)));
    return fromNode(node, mutability, budget, nullptr);
}

} // namespace cfrt
