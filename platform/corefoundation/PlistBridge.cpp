#include "corefoundation/PlistBridge.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFMutableData.h"
#include "corefoundation/CFMutableString.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRuntime.h"

#include <QHash>
#include <QSet>

namespace cfrt {

namespace {

using plist::Kind;
using plist::Node;
using plist::NodePtr;

class ToNode {
public:
    NodePtr convert(CFTypeRef value, int depth)
    {
        if (!value)
            return fail(QStringLiteral("NULL in property list"));
        if (depth > plist::kMaxDepth)
            return fail(QStringLiteral("property list nested too deeply"));
        // The limits of the binary reader, so whatever converts here also
        // writes and reads back.
        if (++mReferences > plist::kMaxObjects)
            return fail(QStringLiteral("too many objects"));
        const CFTypeID type = cfrt::typeOf(value);
        if (type == CFStringGetTypeID())
            return Node::makeString(stringText(static_cast<CFStringRef>(value)));
        if (type == CFBooleanGetTypeID())
            return Node::makeBoolean(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
        if (type == CFNumberGetTypeID())
            return number(static_cast<CFNumberRef>(value));
        if (type == CFDateGetTypeID())
            return Node::makeDate(CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)));
        if (type == CFDataGetTypeID()) {
            const auto data = static_cast<CFDataRef>(value);
            return Node::makeData(QByteArray(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                             CFDataGetLength(data)));
        }
        if (type != CFArrayGetTypeID() && type != CFDictionaryGetTypeID())
            return fail(QStringLiteral("value of type %1 is not a property-list type")
                            .arg(QLatin1String(className(type))));
        if (const auto done = mDone.constFind(value); done != mDone.cend()) {
            if (!plist::fitsAtDepth(*done.value(), depth))
                return fail(QStringLiteral("property list nested too deeply"));
            return done.value();
        }
        if (mOpen.contains(value))
            return fail(QStringLiteral("property list contains itself"));
        mOpen.insert(value);
        NodePtr node = type == CFArrayGetTypeID()
                           ? array(static_cast<CFArrayRef>(value), depth)
                           : dictionary(static_cast<CFDictionaryRef>(value), depth);
        mOpen.remove(value);
        if (node)
            mDone.insert(value, node);
        return node;
    }

    QString error;

private:
    NodePtr fail(const QString &message)
    {
        if (error.isEmpty())
            error = message;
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

    NodePtr array(CFArrayRef array, int depth)
    {
        std::vector<NodePtr> items;
        const CFIndex count = CFArrayGetCount(array);
        items.reserve(count);
        for (CFIndex i = 0; i < count; ++i) {
            NodePtr item = convert(CFArrayGetValueAtIndex(array, i), depth + 1);
            if (!item)
                return nullptr;
            items.push_back(std::move(item));
        }
        return Node::makeArray(std::move(items));
    }

    NodePtr dictionary(CFDictionaryRef dict, int depth)
    {
        const CFIndex count = CFDictionaryGetCount(dict);
        std::vector<const void *> keys(count), values(count);
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        std::vector<plist::DictEntry> entries;
        entries.reserve(count);
        for (CFIndex i = 0; i < count; ++i) {
            if (!keys[i] || cfrt::typeOf(keys[i]) != CFStringGetTypeID())
                return fail(QStringLiteral("dictionary key is not a string"));
            NodePtr item = convert(values[i], depth + 1);
            if (!item)
                return nullptr;
            entries.emplace_back(stringText(static_cast<CFStringRef>(keys[i])), std::move(item));
        }
        return Node::makeDictionary(std::move(entries));
    }

    QHash<CFTypeRef, NodePtr> mDone;
    QSet<CFTypeRef> mOpen;
    uint64_t mReferences = 0;
};

class FromNode {
public:
    explicit FromNode(CFOptionFlags mutability) : mMutability(mutability) {}
    ~FromNode()
    {
        for (const CFTypeRef ref : std::as_const(mShared))
            CFRelease(ref);
    }

    // A new reference owned by the caller.
    CFTypeRef convert(const Node &node)
    {
        // Unshared copies of a list that shares much could grow without
        // bound; the object budget stops that.
        if (mFailed || ++mCreated > plist::kMaxObjects) {
            mFailed = true;
            return nullptr;
        }
        const bool container = node.kind == Kind::Array || node.kind == Kind::Dictionary;
        // Sharing is safe only between immutable objects.
        const bool share = container && mMutability == 0;
        if (share)
            if (const auto found = mShared.constFind(&node); found != mShared.cend())
                return CFRetain(found.value());
        const CFTypeRef ref = create(node);
        if (share && ref)
            mShared.insert(&node, CFRetain(ref));
        return ref;
    }

private:
    CFTypeRef create(const Node &node)
    {
        const bool leavesMutable = mMutability >= 2;
        const bool containersMutable = mMutability >= 1;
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
            const auto *bytes = reinterpret_cast<const UInt8 *>(node.data.constData());
            if (!leavesMutable)
                return CFDataCreate(nullptr, bytes, node.data.size());
            const CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
            CFDataAppendBytes(data, bytes, node.data.size());
            return data;
        }
        case Kind::String: {
            if (!leavesMutable)
                return createString(node.string);
            const CFStringRef text = createString(node.string);
            const CFMutableStringRef copy = CFStringCreateMutableCopy(nullptr, 0, text);
            CFRelease(text);
            return copy;
        }
        case Kind::Array: {
            const CFMutableArrayRef array =
                CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            for (const NodePtr &item : node.array) {
                const CFTypeRef value = convert(*item);
                if (!value) {
                    CFRelease(array);
                    return nullptr;
                }
                CFArrayAppendValue(array, value);
                CFRelease(value);
            }
            return containersMutable ? array : freeze(array);
        }
        case Kind::Dictionary: {
            const CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            for (const auto &[key, item] : node.dictionary) {
                const CFTypeRef value = convert(*item);
                if (!value) {
                    CFRelease(dict);
                    return nullptr;
                }
                const CFStringRef name = createString(key);
                CFDictionarySetValue(dict, name, value);
                CFRelease(name);
                CFRelease(value);
            }
            return containersMutable ? dict : freeze(dict);
        }
        }
        return nullptr;
    }

    static CFTypeRef freeze(CFMutableArrayRef array)
    {
        const CFArrayRef copy = CFArrayCreateCopy(nullptr, array);
        CFRelease(array);
        return copy;
    }

    static CFTypeRef freeze(CFMutableDictionaryRef dict)
    {
        const CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, dict);
        CFRelease(dict);
        return copy;
    }

    CFOptionFlags mMutability;
    uint64_t mCreated = 0;
    bool mFailed = false;
    QHash<const Node *, CFTypeRef> mShared; // retained
};

} // namespace

plist::NodePtr toNode(CFTypeRef value, QString *error)
{
    ToNode converter;
    NodePtr node = converter.convert(value, 0);
    if (!node && error)
        *error = converter.error;
    return node;
}

CFTypeRef fromNode(const plist::NodePtr &node, CFOptionFlags mutability)
{
    if (!node)
        return nullptr;
    return FromNode(mutability).convert(*node);
}

} // namespace cfrt
