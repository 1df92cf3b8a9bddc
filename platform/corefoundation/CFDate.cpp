/*
 * Stores dates as seconds since the 2001 reference date. Conversion to and from Qt's millisecond
 * epoch goes through the 1970 offset, so precision is limited to milliseconds. Accessors treat an
 * invalid reference as time 0.
 */
#include "corefoundation/CFDate.h"

#include "corefoundation/CFRuntime.h"
#include "framework/HashSeed.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <cmath>

namespace {

struct Date : cfrt::Object {
    explicit Date(CFAbsoluteTime at) : Object(CFDateGetTypeID()), at(at) {}
    // Every NaN is one date, equal to itself, so a parsed list equals itself.
    bool equal(const Object &other) const override
    {
        const CFAbsoluteTime theirs = static_cast<const Date &>(other).at;
        return at == theirs || (std::isnan(at) && std::isnan(theirs));
    }
    // All NaNs hash to 0, so dates that compare equal under equal also share a hash.
    CFHashCode hash() const override { return std::isnan(at) ? 0 : qHash(at, processHashSeed()); }
    QString description() const override
    {
        // For example, at = 0 gives (0 + 978307200) * 1000 ms, which prints as
        // 2001-01-01T00:00:00.000Z.
        const auto ms =
            static_cast<qint64>(std::llround((at + kCFAbsoluteTimeIntervalSince1970) * 1000.0));
        return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
    }
    const CFAbsoluteTime at;
};

const Date *dateOf(CFDateRef ref)
{
    return cfrt::cast<Date>(ref, CFDateGetTypeID());
}

} // namespace

// 95 years of which 24 are leap years, and 31 years of which 8 are.
const CFTimeInterval kCFAbsoluteTimeIntervalSince1904 = 3061152000.0;
// 31 * 365 + 8 = 11323 days, and 11323 * 86400 gives 978307200 seconds.
const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

CFAbsoluteTime CFAbsoluteTimeGetCurrent()
{
    // The current time comes from Qt in milliseconds, so the result's fractional part has
    // millisecond steps.
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 -
           kCFAbsoluteTimeIntervalSince1970;
}

CFTypeID CFDateGetTypeID()
{
    static const CFTypeID id = cfrt::registerClass("CFDate");
    return id;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
{
    return cfrt::toRef<CFDateRef>(cfrt::create<Date>(at));
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate)
{
    const Date *d = dateOf(theDate);
    // An invalid reference gives 0, which is indistinguishable from a date at the reference
    // instant itself.
    return d ? d->at : 0;
}

CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate)
{
    return CFDateGetAbsoluteTime(theDate) - CFDateGetAbsoluteTime(otherDate);
}

CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void *)
{
    const CFAbsoluteTime a = CFDateGetAbsoluteTime(theDate);
    const CFAbsoluteTime b = CFDateGetAbsoluteTime(otherDate);
    // A NaN time is neither less nor greater than anything, so it compares equal to every date.
    return a < b ? kCFCompareLessThan : (a > b ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

uint64_t cfrt::dateCost()
{
    return sizeof(Date) + kHeapOverhead;
}
