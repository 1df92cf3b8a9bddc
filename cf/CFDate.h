#pragma once
// Platform dates, exchanged as QDateTime (the framework's Date) and as
// absolute times (seconds since 2001-01-01 00:00:00 GMT).
#include "cf/CFPropertyList.h"
#include "cf/CFType.h"

#include <QDateTime>

class CFDate;
using CFDatePtr = std::shared_ptr<CFDate>;

class CFDate : public CFType, public CFPropertyList {
public:
    // The current moment.
    CFDate();
    // An invalid (nil) date means the current moment.
    explicit CFDate(const QDateTime &date);
    explicit CFDate(double absoluteTime);
    CFDate(CFTypeRef ref, bool owned);

    // 0 for NULL.
    double AbsoluteTime() const;
    // The moment in local time (millisecond precision); the 2001 epoch for
    // NULL.
    QDateTime ToDate() const;

    static double CurrentAbsoluteTime();
    // Seconds from 1904-01-01 to 2001-01-01 GMT, fetched by name once; 0
    // when the constant is not found.
    static double AbsoluteTimeIntervalSince1904();

    static uint32_t ClassID();
    static void RegisterWithFactory();

    CFTypeRef Reference() const override { return CFType::Reference(); }
    QVariant VariantValue() const override { return QVariant(ToDate()); }

protected:
    uint32_t ClassIDEvent() const override { return ClassID(); }
};
