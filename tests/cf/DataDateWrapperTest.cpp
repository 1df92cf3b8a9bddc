// Data, dates, null and errors.
#include "cf/CFData.h"
#include "cf/CFDate.h"
#include "cf/CFError.h"
#include "cf/CFNull.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CFDataWrapper, BlocksInAndOut)
{
    const CFData nil(nullptr);
    EXPECT_TRUE(IsNil(&nil));
    EXPECT_TRUE(nil.Data().isEmpty());

    for (const QByteArray &block :
         {QByteArray(), QByteArray(""), QByteArray("\x01\x02\x03", 3), QByteArray(70000, '\xAB')}) {
        const CFData d(block);
        EXPECT_FALSE(IsNil(&d));
        EXPECT_EQ(d.Data(), block);
        EXPECT_EQ(d.VariantValue().toByteArray(), block);
        EXPECT_EQ(d.VariantValue().typeId(), QMetaType::QByteArray);
    }
    const ::CFRange r = CoreFoundation::CFRangeMake(-1, 5);
    EXPECT_EQ(r.location, -1);
    EXPECT_EQ(r.length, 5);
}

TEST(CFDateWrapper, RoundTripsAcrossEpochs)
{
    const struct {
        const char *name;
        QDateTime date;
        double absolute;
    } cases[] = {
        {"2001 epoch", QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()), 0},
        {"1904 epoch", QDateTime(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc()), -3061152000.0},
        {"1970 epoch", QDateTime(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc()), -978307200.0},
        {"before 1904", QDateTime(QDate(1900, 3, 1), QTime(12, 0), QTimeZone::utc()),
         -3061152000.0 - (1401 * 86400.0) + 43200},
        {"later, with ms", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 250), QTimeZone::utc()),
         730943999.25},
        {"offset zone", QDateTime(QDate(2001, 1, 1), QTime(2, 0), QTimeZone(7200)), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime before = c.date;
        const CFDate d(c.date);
        EXPECT_DOUBLE_EQ(d.AbsoluteTime(), c.absolute);
        EXPECT_EQ(c.date, before);
        EXPECT_EQ(c.date.timeZone(), before.timeZone());
        const QDateTime back = d.ToDate();
        EXPECT_EQ(back.toMSecsSinceEpoch(), c.date.toMSecsSinceEpoch());
        EXPECT_EQ(back.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(d.VariantValue().toDateTime(), back);
    }
    EXPECT_EQ(CFDate::AbsoluteTimeIntervalSince1904(), 3061152000.0);
}

TEST(CFDateWrapper, NilMeansNow)
{
    const CFDate fromNil{QDateTime()};
    EXPECT_LT(std::abs(fromNil.AbsoluteTime() - CFDate::CurrentAbsoluteTime()), 1.0);
    const CFDate now;
    EXPECT_LT(std::abs(now.AbsoluteTime() - CFDate::CurrentAbsoluteTime()), 1.0);
    EXPECT_EQ(CFDate(12.5).AbsoluteTime(), 12.5);
}

TEST(CFNullWrapper, PresentsTheOneNullObject)
{
    const CFTypePtr n = CFType::NewObject(kCFNull, false, 0);
    ASSERT_TRUE(dynamic_cast<CFNull *>(n.get()));
    EXPECT_EQ(n->Reference(), kCFNull);
    EXPECT_FALSE(IsNil(n));
    EXPECT_FALSE(n->VariantValue().isValid());
    const CFNull holdsNothing(nullptr, false);
    EXPECT_EQ(holdsNothing.Reference(), kCFNull);
    EXPECT_EQ(n->Operator_Compare(&holdsNothing), 0);
}

TEST(CFErrorWrapper, PropertiesAndNull)
{
    const CFError null(nullptr, false);
    EXPECT_EQ(null.Code(), 0);
    EXPECT_EQ(null.Description(), QString());
    EXPECT_EQ(null.Domain(), QString());

    const CFError e(CFErrorCreate(nullptr, kCFErrorDomainOSStatus, -43, nullptr), true);
    EXPECT_EQ(e.Code(), -43);
    EXPECT_EQ(e.Domain(), QStringLiteral("NSOSStatusErrorDomain"));
    EXPECT_TRUE(e.Description().contains(QStringLiteral("-43")));
    EXPECT_FALSE(e.VariantValue().isValid());
    EXPECT_THROW(CFError(kCFNull, false), TypeMismatchException);
}

} // namespace
