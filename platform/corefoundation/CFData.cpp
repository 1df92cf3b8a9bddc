/*
 * Wraps a QByteArray in a runtime object for CFData. Each C function goes through dataOf, which
 * checks the type id. A NULL or wrongly typed reference reads as empty: length 0, a NULL byte
 * pointer, and nothing copied.
 */
#include "corefoundation/CFData.h"

#include "corefoundation/CFRuntime.h"
#include "framework/HashSeed.h"

#include <QHash>

#include <cstring>

namespace cfrt {

Data::Data(QByteArray bytes) : Object(CFDataGetTypeID()), bytes(std::move(bytes)) {}

bool Data::equal(const Object &other) const
{
    return bytes == static_cast<const Data &>(other).bytes;
}

CFHashCode Data::hash() const
{
    // The hash is taken over the byte contents with the process seed, so equal bytes hash equally
    // within one process. The caching flag is !isMutable.
    return hashed.get(!isMutable, [this] { return qHash(bytes, processHashSeed()); });
}

QString Data::description() const
{
    // Three characters a byte: more than a description can hold is cut.
    constexpr qsizetype kShown = kDescriptionLimit / 3;
    if (bytes.size() > kShown)
        return QStringLiteral("<") + QString::fromLatin1(bytes.first(kShown).toHex(' ')) +
               QStringLiteral(" ...>");
    // For example, bytes 0x01 0xab are shown as "<01 ab>".
    return QStringLiteral("<") + QString::fromLatin1(bytes.toHex(' ')) + QStringLiteral(">");
}

} // namespace cfrt

namespace {

const cfrt::Data *dataOf(CFDataRef ref)
{
    return cfrt::cast<cfrt::Data>(ref, CFDataGetTypeID());
}

} // namespace

CFTypeID CFDataGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFData");
    return id;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length)
{
    // A zero length with NULL bytes is accepted and gives empty data.
    if (length < 0 || (length > 0 && !bytes))
        return nullptr;
    return cfrt::toRef<CFDataRef>(
        cfrt::create<cfrt::Data>(QByteArray(reinterpret_cast<const char *>(bytes), length)));
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData)
{
    const cfrt::Data *d = dataOf(theData);
    if (!d)
        return nullptr;
    // An immutable source is shared by retaining it. A mutable one is copied, so later changes to
    // it do not show in the copy.
    if (!d->isMutable)
        return static_cast<CFDataRef>(CFRetain(theData));
    return cfrt::toRef<CFDataRef>(cfrt::create<cfrt::Data>(d->bytes));
}

CFIndex CFDataGetLength(CFDataRef theData)
{
    const cfrt::Data *d = dataOf(theData);
    return d ? d->bytes.size() : 0;
}

const UInt8 *CFDataGetBytePtr(CFDataRef theData)
{
    const cfrt::Data *d = dataOf(theData);
    return d ? reinterpret_cast<const UInt8 *>(d->bytes.constData()) : nullptr;
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer)
{
    const cfrt::Data *d = dataOf(theData);
    // The end is checked as length > size - location, so location + length is never computed and
    // cannot overflow. For example, with size 10, location 8 and length 3, the test is 3 > 2, so
    // nothing is copied.
    if (!d || !buffer || range.location < 0 || range.length < 0 ||
        range.location > d->bytes.size() || range.length > d->bytes.size() - range.location)
        return;
    std::memcpy(buffer, d->bytes.constData() + range.location, range.length);
}
