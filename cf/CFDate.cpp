/*
 * Converts between QDateTime and platform dates by way of seconds since 1904. A QDateTime becomes
 * seconds since 1904; subtracting the platform's 1904 interval gives the absolute time the date
 * stores; ToDate reverses both steps.
 */
#include "cf/CFDate.h"

#include "cf/CFBundle.h"

#include <cmath>

namespace {

// A date's moment counted from 1904-01-01 00:00:00 GMT, as the framework's
// Date counts it, and back.
constexpr double kUnixEpochSince1904 = 2082844800.0;

double totalSeconds(const QDateTime &date)
{
    // Example: the Unix epoch, 0 ms, gives 0 + 2082844800 seconds.
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 + kUnixEpochSince1904;
}

QDateTime fromTotalSeconds(double seconds)
{
    // Rounding to whole milliseconds undoes the division in totalSeconds without truncation drift.
    const auto ms = static_cast<qint64>(std::llround((seconds - kUnixEpochSince1904) * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

} // namespace

CFDate::CFDate() : CFDate(CurrentAbsoluteTime()) {}

// An invalid QDateTime is taken as the current time.
CFDate::CFDate(const QDateTime &date)
    : CFDate(totalSeconds(date.isValid() ? date : QDateTime::currentDateTime()) -
             AbsoluteTimeIntervalSince1904())
{
}

CFDate::CFDate(double absoluteTime)
{
    Constructor(CFDateCreate(nullptr, absoluteTime), true);
}

CFDate::CFDate(CFTypeRef ref, bool owned)
{
    Constructor(ref, owned);
}

double CFDate::AbsoluteTime() const
{
    return Reference() ? CFDateGetAbsoluteTime(static_cast<CFDateRef>(Reference())) : 0;
}

QDateTime CFDate::ToDate() const
{
    return fromTotalSeconds(AbsoluteTime() + AbsoluteTimeIntervalSince1904());
}

double CFDate::CurrentAbsoluteTime()
{
    return CFAbsoluteTimeGetCurrent();
}

double CFDate::AbsoluteTimeIntervalSince1904()
{
    static const double interval = [] {
        const void *address = Carbon::Bundle()->DataPointerNotRetained(
            QStringLiteral("kCFAbsoluteTimeIntervalSince1904"));
        // When the constant is missing, the interval is 0. Both directions still agree, because
        // ToDate adds back the same value.
        return address ? *static_cast<const double *>(address) : 0.0;
    }();
    return interval;
}

uint32_t CFDate::ClassID()
{
    static const auto id = static_cast<uint32_t>(CFDateGetTypeID());
    return id;
}

void CFDate::RegisterWithFactory()
{
    RegisterClass(ClassID(), 0,
                  [](CFTypeRef ref) -> CFTypePtr { return std::make_shared<CFDate>(ref, true); });
}
