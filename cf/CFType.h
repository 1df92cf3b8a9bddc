#pragma once
// The root of the wrapper classes over CoreFoundation values. A wrapper holds
// at most one reference and owns one retain count of it, which it gives back
// when destroyed; code that reaches an object through a wrapper never
// releases it itself.
//
// Wrappers are held by std::shared_ptr. nil is an empty pointer; a wrapper
// may also exist and hold NULL. IsNil is true for both, and a wrapper that
// holds NULL is treated as nil wherever it is passed as an argument.
#include "corefoundation/CoreFoundation.h"
#include "framework/Exceptions.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

class CFType;
using CFTypePtr = std::shared_ptr<CFType>;

class CFType {
public:
    // Checks ref against the class's type (only NULL passes for a plain
    // CFType) and stores it: owned hands over one count, otherwise the
    // wrapper retains the object itself. A failed check raises
    // TypeMismatchException and gives back a handed-over count.
    CFType(CFTypeRef ref, bool owned);
    virtual ~CFType();
    CFType(const CFType &) = delete;
    CFType &operator=(const CFType &) = delete;

    // Value equality: a nil (or NULL-holding) other equals a wrapper that
    // holds NULL; two objects compare with CFEqual.
    virtual bool Equals(const CFType *other) const;
    bool Equals(const CFTypePtr &other) const { return Equals(other.get()); }
    virtual uint32_t Hash() const;
    [[deprecated("compare with nil (IsNil) instead")]] virtual bool IsNULL() const;
    // Identity order: against nil 1 when this holds an object, else 0;
    // against a wrapper the difference of the two addresses.
    virtual int64_t Operator_Compare(const CFType *other) const;
    int64_t Operator_Compare(const CFTypePtr &other) const { return Operator_Compare(other.get()); }
    // The raw reference, without adding a count.
    virtual CFTypeRef Operator_Convert() const { return Reference(); }
    explicit operator CFTypeRef() const { return Operator_Convert(); }
    virtual int64_t RefCount() const;
    virtual CFTypeRef Reference() const { return mRef; }
    // Release and Retain change the object's count, not the wrapper's own:
    // the caller balances the two.
    virtual void Release();
    virtual void Retain();
    virtual void Show() const;
    virtual uint32_t TypeID() const;
    // The value as a Variant; empty for classes without one.
    virtual QVariant VariantValue() const { return QVariant(); }

    // The platform's description; "" for NULL.
    QString Description() const;
    int64_t debugRefCount() const { return RefCount(); }

    // The factory: ref in the most specific wrapper class registered for its
    // type (mutability 0 immutable, 1 mutable containers, 2 also mutable
    // strings and data). NULL gives a wrapper that holds NULL, never nil.
    static CFTypePtr NewObject(CFTypeRef ref, bool owned, int64_t mutability);
    static CFTypePtr FromHandle(int64_t handle);
    static int64_t RefCount(CFTypeRef ref);
    static void Release(CFTypeRef ref);
    static void Retain(CFTypeRef ref);
    // The platform's name of a type id; "" for 0.
    static QString TypeDescription(uint32_t typeID);

    // Wraps a reference whose one count the maker takes over.
    using Maker = CFTypePtr (*)(CFTypeRef ownedRef);
    // Registers the wrapper class of a type id for mutability requests of at
    // least minMutability (the highest fitting registration wins).
    static void RegisterClass(uint32_t typeID, int64_t minMutability, Maker maker);

protected:
    // A wrapper that holds NULL; subclasses then call Constructor.
    CFType() = default;
    // The ClassID event: the type id the class wraps; 0 for none.
    virtual uint32_t ClassIDEvent() const { return 0; }
    // The public constructor's work, for subclass constructors (the
    // ClassID event then answers for the class being constructed).
    void Constructor(CFTypeRef ref, bool owned);
    void AdoptNoVerify(CFTypeRef ref, bool owned);
    CFTypeRef VerifyType(CFTypeRef ref) const;

private:
    CFTypeRef mRef = nullptr;
};

// True for a missing wrapper and for one that holds NULL.
template <class T> bool IsNil(const std::shared_ptr<T> &wrapper)
{
    return !wrapper || wrapper->Reference() == nullptr;
}
inline bool IsNil(const CFType *wrapper)
{
    return !wrapper || wrapper->Reference() == nullptr;
}

// The wrapper itself; NilObjectException for nil (a call on nil).
template <class T> T &Deref(const std::shared_ptr<T> &wrapper)
{
    if (!wrapper)
        throw NilObjectException();
    return *wrapper;
}
