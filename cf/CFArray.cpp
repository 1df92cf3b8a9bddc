/*
 * Wraps platform arrays. CFArray builds immutable arrays from lists of wrappers or texts and reads
 * their elements, counts and variants; CFMutableArray makes growable copies and appends or
 * replaces elements. Arrays built here from lists, and empty mutable ones, use the standard type
 * callbacks from DefaultCallbacks, so they retain their elements and the inputs can be released
 * afterwards. A wrapper that holds NULL counts as empty.
 */
#include "cf/CFArray.h"

#include "cf/CFBundle.h"
#include "cf/CFString.h"
#include "cf/CFText.h"
#include "cf/CFVariant.h"

namespace {

CFArrayRef arrayRef(const CFType &wrapper)
{
    return static_cast<CFArrayRef>(wrapper.Reference());
}

// Platform strings of the texts, released when the list goes.
struct PlatformStrings {
    // Converts each text in order. If a conversion throws, the strings already made are released
    // before the exception goes on, because the destructor never runs for a half-built object.
    explicit PlatformStrings(const QStringList &texts)
    {
        refs.reserve(texts.size());
        try {
            for (const QString &text : texts)
                refs.push_back(cftext::toPlatform(text));
        } catch (...) {
            release();
            throw;
        }
    }
    ~PlatformStrings() { release(); }
    PlatformStrings(const PlatformStrings &) = delete;
    PlatformStrings &operator=(const PlatformStrings &) = delete;
    void release()
    {
        for (const void *ref : refs)
            CFRelease(ref);
        refs.clear();
    }
    std::vector<const void *> refs;
};

} // namespace

CFArray::CFArray(const std::vector<CFTypePtr> &values)
{
    // A nil element raises here, before any platform array exists. The array retains each element,
    // and the wrappers keep their own counts.
    std::vector<const void *> refs = GetValuesAsCArray(values);
    Constructor(
        CFArrayCreate(nullptr, refs.data(), static_cast<CFIndex>(refs.size()), DefaultCallbacks()),
        true);
}

CFArray::CFArray(const QStringList &texts)
{
    // Built from platform strings directly, so an empty text is an empty
    // string element, never a missing one.
    PlatformStrings strings(texts);
    // The array retains each string, so releasing each string's own count when strings goes out of
    // scope leaves the array as the sole owner.
    Constructor(CFArrayCreate(nullptr, strings.refs.data(),
                              static_cast<CFIndex>(strings.refs.size()), DefaultCallbacks()),
                true);
}

CFArray::CFArray(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

const CFArrayCallBacks *CFArray::DefaultCallbacks()
{
    // Looked up only once. A failed lookup leaves the static NULL, so every later call raises
    // again without searching.
    static const auto *callbacks = static_cast<const CFArrayCallBacks *>(
        CFBundle::NewCFBundleFromID(QStringLiteral("com.apple.CoreFoundation"))
            ->DataPointerNotRetained(QStringLiteral("kCFTypeArrayCallBacks")));
    if (!callbacks)
        throw RuntimeException(QStringLiteral("kCFTypeArrayCallBacks not found"));
    return callbacks;
}

std::vector<const void *> CFArray::GetValuesAsCArray(const std::vector<CFTypePtr> &values)
{
    std::vector<const void *> refs;
    refs.reserve(values.size());
    for (const CFTypePtr &value : values) {
        if (IsNil(value))
            throw NilObjectException();
        refs.push_back(value->Reference());
    }
    return refs;
}

CFArrayPtr CFArray::Clone() const
{
    // A NULL array is copied as a new NULL wrapper. The protected default constructor is out of
    // make_shared's reach, hence new.
    if (!Reference())
        return CFArrayPtr(new CFArray());
    return std::make_shared<CFArray>(CFArrayCreateCopy(nullptr, arrayRef(*this)), true);
}

CFTypeRef CFArray::Value(int64_t index) const
{
    // The NULL check comes before the bounds check, so index 99 on a NULL array answers NULL
    // rather than raising.
    if (!Reference())
        return nullptr;
    if (index < 0 || index >= Count())
        throw OutOfBoundsException();
    return CFArrayGetValueAtIndex(arrayRef(*this), index);
}

QStringList CFArray::StringValues() const
{
    QStringList texts;
    for (const QVariant &value : VariantValue().toList())
        texts.append(value.toString());
    return texts;
}

int64_t CFArray::Count() const
{
    return Reference() ? CFArrayGetCount(arrayRef(*this)) : 0;
}

QVariant CFArray::VariantValue() const
{
    return Reference() ? cfvariant::of(Reference()) : QVariant(QVariantList());
}

uint32_t CFArray::ClassID()
{
    static const auto id = static_cast<uint32_t>(CFArrayGetTypeID());
    return id;
}

void CFArray::RegisterWithFactory()
{
    RegisterClass(ClassID(), 0,
                  [](CFTypeRef ref) -> CFTypePtr { return std::make_shared<CFArray>(ref, true); });
}

CFMutableArray::CFMutableArray(int64_t capacity)
{
    if (capacity < 0)
        throw OutOfBoundsException();
    // Capacity 0 lets the array grow without limit. A positive capacity makes AppendPtr raise once
    // the array is full.
    Constructor(CFArrayCreateMutable(nullptr, capacity, DefaultCallbacks()), true);
}

CFMutableArray::CFMutableArray(const std::vector<CFTypePtr> &values)
{
    const CFArray source(values);
    // Both input kinds go through one immutable source, which is released at scope end after the
    // copy has retained every element.
    adoptMutableCopy(arrayRef(source));
}

CFMutableArray::CFMutableArray(const QStringList &texts)
{
    const CFArray source(texts);
    adoptMutableCopy(arrayRef(source));
}

CFMutableArray::CFMutableArray(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

void CFMutableArray::adoptMutableCopy(CFArrayRef source)
{
    Constructor(CFArrayCreateMutableCopy(nullptr, 0, source), true);
}

void CFMutableArray::Append(const CFTypePtr &value)
{
    if (IsNil(value))
        throw NilObjectException();
    AppendPtr(value->Reference());
}

void CFMutableArray::Value(int64_t index, const CFTypePtr &value)
{
    // Bounds come first, so index Count is refused even though the platform call would append
    // there. On a 3-element array, index 3 raises OutOfBoundsException.
    if (index < 0 || index >= Count())
        throw OutOfBoundsException();
    if (IsNil(value))
        throw NilObjectException();
    CFArraySetValueAtIndex(const_cast<CFMutableArrayRef>(arrayRef(*this)), index,
                           value->Reference());
    // The set call reports nothing, so the element is read back to detect an array that ignored
    // the change.
    if (CFArrayGetValueAtIndex(arrayRef(*this), index) != value->Reference())
        throw RuntimeException(QStringLiteral("The array cannot be changed."));
}

void CFMutableArray::AppendPtr(CFTypeRef value)
{
    // The array's callbacks retain what it holds: NULL is no value.
    if (!Reference() || !value)
        throw NilObjectException();
    // Growth is detected by comparing counts: if an append leaves a 2-element array at Count 2,
    // the append was refused.
    const int64_t before = Count();
    CFArrayAppendValue(const_cast<CFMutableArrayRef>(arrayRef(*this)), value);
    // The platform refuses to grow an immutable or full array.
    if (Count() == before)
        throw RuntimeException(QStringLiteral("The array cannot grow."));
}

void CFMutableArray::RegisterWithFactory()
{
    RegisterClass(ClassID(), 1, [](CFTypeRef ref) -> CFTypePtr {
        return std::make_shared<CFMutableArray>(ref, true);
    });
}

namespace CFArrayExtension {

CFTypePtr CFValue(const CFArrayPtr &array, int64_t index)
{
    return CFType::NewObject(Deref(array).Value(index), false, 0);
}

CFStringRef CFStringRefValue(const CFArrayPtr &array, int64_t index)
{
    const CFArray &a = Deref(array);
    // Unlike Value, a NULL array raises here instead of answering NULL.
    if (!a.Reference())
        throw NilObjectException();
    CFTypeRef element = a.Value(index);
    // An array made with other callbacks may hold NULL, which has no type.
    const auto typeID = static_cast<uint32_t>(element ? CFGetTypeID(element) : 0);
    // Example: a number at index 2 fails this test, and the message gives index 2 and the
    // element's address in upper-case hex.
    if (typeID == CFString::ClassID())
        return CoreFoundation::CFStringRetain(element);
    throw TypeMismatchException(QStringLiteral("Value &h") +
                                QString::number(reinterpret_cast<quintptr>(element), 16).toUpper() +
                                QStringLiteral(" at index ") + QString::number(index) +
                                QStringLiteral(" has unexpected type ") +
                                CFType::TypeDescription(typeID) + QStringLiteral("."));
}

} // namespace CFArrayExtension
