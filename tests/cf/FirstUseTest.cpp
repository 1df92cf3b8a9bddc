// Every first-use cache of the layer, first used by several threads at
// once (run under ThreadSanitizer to see races).
#include "cf/CFArray.h"
#include "cf/CFBoolean.h"
#include "cf/CFBundle.h"
#include "cf/CFDate.h"
#include "cf/CFDictionary.h"
#include "cf/CFNull.h"
#include "cf/CFNumber.h"
#include "cf/CFString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// One slot per thread, so threads never write the same object; after the joins each slot is
// compared with thread 0's.
struct Seen {
    CFBooleanPtr trueWrapper, falseWrapper;
    CFNumberPtr nan;
    CFTypePtr factoryTrue;
    double interval = 0;
    int64_t count = 0;
    QVariant colour;
};

TEST(CFFirstUse, ConcurrentFirstUseAgrees)
{
    constexpr int kThreads = 8;
    std::vector<Seen> seen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread counts itself in and then spins until all kThreads have arrived, so
            // every first use starts at nearly the same moment rather than in thread start order.
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            Seen &s = seen[t];
            s.trueWrapper = CFBoolean::GetTrue();
            s.falseWrapper = CoreFoundation::CFBoolean(false);
            s.nan = CFNumber::NaN();
            s.factoryTrue = CFType::NewObject(kCFBooleanTrue, false, 0);
            s.interval = CFDate::AbsoluteTimeIntervalSince1904();
            CFMutableDictionary d;
            d.Value(CoreFoundation::CFString(QStringLiteral("r")),
                    CFType::NewObject(kCFNull, false, 0));
            CFMutableArray a(int64_t(0));
            a.Append(CoreFoundation::CFString(QStringLiteral("x")));
            // The dictionary holds one pair and the array one element, so the sum is 1 + 1 = 2.
            s.count = d.Count() + a.Count();
            s.colour = CFDictionary({CoreFoundation::CFString(QStringLiteral("g"))},
                                    {CoreFoundation::CFNumber(int64_t(t))})
                           .VariantValue();
            (void)Helpers::CocoaStringConstant(QStringLiteral("kUTTagClassOSType"));
            (void)CFBundle::Application();
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (const Seen &s : seen) {
        // These compare shared pointers, so every thread must have received the same wrapper
        // object, not merely an equal one.
        EXPECT_EQ(s.trueWrapper, seen[0].trueWrapper);
        EXPECT_EQ(s.falseWrapper, seen[0].falseWrapper);
        EXPECT_EQ(s.nan, seen[0].nan);
        EXPECT_EQ(s.factoryTrue, s.trueWrapper);
        // The interval is a fixed value and must come out the same in every thread.
        EXPECT_EQ(s.interval, 3061152000.0);
        EXPECT_EQ(s.count, 2);
        EXPECT_TRUE(s.colour.isValid());
    }
    EXPECT_EQ(seen[0].trueWrapper->Reference(), kCFBooleanTrue);
}

} // namespace
