// Lists that refer to one large object many times, and lists nested a
// million deep: parsing, comparing, describing, writing and freeing them
// stays within memory in proportion to the input and within a small stack.
#include "CFOwned.h"
#include "CFParse.h"
#include "CFTestText.h"
#include "DeepTree.h"
#include "support/BplistBuilder.h"
#include "support/CappedChecks.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Runs body() in a child process whose address space and CPU time are
// capped, so a walk that copies or compares a shared object at every place
// fails there instead of exhausting the machine or passing slowly (under
// the sanitizers only the time is capped). The child's exit status:
// body()'s result, or -1 when it crashed or ran out of time.
int runWithMemoryCap(const std::function<int()> &body)
{
    return childprocess::runCapped(childprocess::kHostileAddressSpace,
                                   childprocess::kHostileCpuSeconds, body);
}

CFDataRef dataOf(const QByteArray &bytes)
{
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()), bytes.size());
}

// The values of an array or a dictionary.
std::vector<CFTypeRef> valuesOf(CFTypeRef container)
{
    if (CFGetTypeID(container) == CFArrayGetTypeID()) {
        const auto array = static_cast<CFArrayRef>(container);
        std::vector<CFTypeRef> values(CFArrayGetCount(array));
        for (CFIndex i = 0; i < CFIndex(values.size()); ++i)
            values[i] = CFArrayGetValueAtIndex(array, i);
        return values;
    }
    const auto dict = static_cast<CFDictionaryRef>(container);
    std::vector<const void *> keys(CFDictionaryGetCount(dict)), values(keys.size());
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    return values;
}

struct AmplifiedCase {
    const char *name;
    SharedShape shape;
};

const AmplifiedCase kAmplified[] = {
    {"data", SharedShape::Data},
    {"string", SharedShape::String},
    {"dictionary values", SharedShape::Dictionary},
};

// One MiB referred to 8192 times: 8 GiB (16 for the string's characters)
// for a walk that copies it at every place.
constexpr qsizetype kSharedSize = 1 << 20;
// Descriptions stop near 1 Mi characters, whatever they describe.
constexpr CFIndex kLongestDescription = (1 << 20) + 3;
constexpr uint64_t kReferences = 8192;

TEST(AmplifiedList, ParsesOnceImmutablyAndFailsCleanlyWhenCopied)
{
    for (const AmplifiedCase &c : kAmplified) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = sharedObjectList(c.shape, kSharedSize, kReferences);
        const int status = runWithMemoryCap([&bytes] {
            QString message;
            // Immutable: one object at every place.
            const Owned list(parsePlist(bytes, kCFPropertyListImmutable, &message));
            if (!list.ref)
                return 1;
            const std::vector<CFTypeRef> values = valuesOf(list.ref);
            if (values.size() != kReferences)
                return 2;
            for (const CFTypeRef value : values)
                if (value != values.front())
                    return 3;
            // Mutable containers share their immutable leaves.
            const Owned containers(parsePlist(bytes, kCFPropertyListMutableContainers, &message));
            if (!containers.ref || !CFEqual(list.ref, containers.ref))
                return 4;
            // Mutable leaves are copies: they would exceed the budget, as
            // would a deep copy with mutable leaves.
            const Owned leaves(
                parsePlist(bytes, kCFPropertyListMutableContainersAndLeaves, &message));
            if (leaves.ref ||
                message != QStringLiteral("property list too large to hold in memory"))
                return 5;
            const Owned copy(CFPropertyListCreateDeepCopy(
                nullptr, list.ref, kCFPropertyListMutableContainersAndLeaves));
            if (copy.ref)
                return 9;
            // Comparing, describing and writing visit the object once.
            const Owned again(parsePlist(bytes, kCFPropertyListImmutable, &message));
            if (!again.ref || !CFEqual(list.ref, again.ref))
                return 6;
            const Owned description(CFCopyDescription(list.ref));
            if (CFStringGetLength(static_cast<CFStringRef>(description.ref)) > kLongestDescription)
                return 7;
            const Owned written(CFPropertyListCreateData(
                nullptr, list.ref, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
            if (!written.ref ||
                CFDataGetLength(static_cast<CFDataRef>(written.ref)) > 2 * bytes.size())
                return 8;
            return 0;
        });
        EXPECT_EQ(status, 0);
    }
}

// Runs body() on a thread with a 1 MiB stack; false when the thread could
// not be made.
bool onSmallStack(const std::function<void()> &body)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    auto *task = new std::function<void()>(body);
    const int started = pthread_create(
        &thread, &attr,
        [](void *arg) -> void * {
            const std::unique_ptr<std::function<void()>> run(
                static_cast<std::function<void()> *>(arg));
            (*run)();
            return nullptr;
        },
        task);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        delete task;
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

// Trees `levels` deep are compared, described, refused by the writers and
// the deep copy, and freed on a thread with a 1 MiB stack.
void checkDeepTree(int levels)
{
    const Owned one(CFNumberCreate(nullptr, kCFNumberIntType, &levels));
    const int zero = 0;
    const Owned other(CFNumberCreate(nullptr, kCFNumberIntType, &zero));
    const bool ran = onSmallStack([&] {
        CFTypeRef a = deepTree(levels, one.ref);
        CFTypeRef b = deepTree(levels, one.ref);
        CFTypeRef c = deepTree(levels, other.ref);
        EXPECT_TRUE(CFEqual(a, b));
        EXPECT_FALSE(CFEqual(a, c));

        const Owned description(CFCopyDescription(a));
        const QString text = cfText(static_cast<CFStringRef>(description.ref));
        EXPECT_TRUE(text.startsWith(QStringLiteral("(\n    {\n    k = (")));
        EXPECT_LE(text.size(), kLongestDescription);

        for (const CFPropertyListFormat format :
             {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0}) {
            CFErrorRef error = nullptr;
            EXPECT_EQ(CFPropertyListCreateData(nullptr, a, format, 0, &error), nullptr);
            ASSERT_NE(error, nullptr);
            const Owned message(CFErrorCopyDescription(error));
            EXPECT_EQ(cfText(static_cast<CFStringRef>(message.ref)),
                      QStringLiteral("property list nested too deeply"));
            CFRelease(error);
        }
        EXPECT_FALSE(CFPropertyListIsValid(a, kCFPropertyListBinaryFormat_v1_0));
        EXPECT_EQ(CFPropertyListCreateDeepCopy(nullptr, a, kCFPropertyListImmutable), nullptr);

        for (const CFTypeRef tree : {a, b, c})
            CFRelease(tree);
    });
    EXPECT_TRUE(ran);
}

// The walks every deep tree meets (equality, description, validity,
// release), on a small stack: the part of checkDeepTree whose cost grows
// with the depth.
void walkDeepTree(int levels)
{
    const int zero = 0;
    const Owned leaf(CFNumberCreate(nullptr, kCFNumberIntType, &zero));
    const bool ran = onSmallStack([&] {
        CFTypeRef a = deepTree(levels, leaf.ref);
        CFTypeRef b = deepTree(levels, leaf.ref);
        EXPECT_TRUE(CFEqual(a, b));
        const Owned description(CFCopyDescription(a));
        EXPECT_FALSE(CFPropertyListIsValid(a, kCFPropertyListBinaryFormat_v1_0));
        CFRelease(a);
        CFRelease(b);
    });
    EXPECT_TRUE(ran);
}

// A million levels; a tenth of that under the sanitizers, whose checks make
// each level far slower, and still far past what 1 MiB of stack holds by
// recursion. A walk that revisits levels is caught by its growth: 64 trees
// a 64th as deep against one. The checks of the deepest tree run in a
// child whose CPU time is capped only ten times above what they need alone
// (a busy machine makes this memory-bound work several times slower), so
// a walk that never ends fails instead of hanging.
TEST(AmplifiedList, MillionDeepTreeOnASmallStack)
{
    constexpr int kLevels = childprocess::kSanitized ? 100000 : 1000000;
    EXPECT_TRUE(childprocess::growsLinearly("walks of a deep tree", walkDeepTree, kLevels / 64));
    EXPECT_TRUE(
        childprocess::checkCapped([] { checkDeepTree(kLevels); }, childprocess::kRatioCpuSeconds));
}

TEST(AmplifiedList, DeepestListWrittenOnASmallStack)
{
    // As deep as the readers accept (they recurse to that depth, on the
    // caller's stack); the writers, comparison and description do not.
    const int levels = 511; // and the value inside: 512 levels
    const QByteArray xml = "<plist>" + QByteArray("<array>").repeated(levels) + "<true/>" +
                           QByteArray("</array>").repeated(levels) + "</plist>";
    QString message;
    const Owned list(parsePlist(xml, kCFPropertyListImmutable, &message));
    ASSERT_NE(list.ref, nullptr) << message.toStdString();
    QByteArray written[2];
    const CFPropertyListFormat formats[2] = {kCFPropertyListBinaryFormat_v1_0,
                                             kCFPropertyListXMLFormat_v1_0};
    const bool ran = onSmallStack([&] {
        for (int i = 0; i < 2; ++i) {
            const Owned data(CFPropertyListCreateData(nullptr, list.ref, formats[i], 0, nullptr));
            ASSERT_NE(data.ref, nullptr);
            const auto bytes = static_cast<CFDataRef>(data.ref);
            written[i] = QByteArray(reinterpret_cast<const char *>(CFDataGetBytePtr(bytes)),
                                    CFDataGetLength(bytes));
        }
        const Owned copy(
            CFPropertyListCreateDeepCopy(nullptr, list.ref, kCFPropertyListMutableContainers));
        EXPECT_TRUE(copy.ref && CFEqual(list.ref, copy.ref));
        const Owned description(CFCopyDescription(list.ref));
        EXPECT_GT(CFStringGetLength(static_cast<CFStringRef>(description.ref)), 2 * levels);
    });
    ASSERT_TRUE(ran);
    for (const QByteArray &bytes : written) {
        const Owned back(parsePlist(bytes, kCFPropertyListImmutable, &message));
        ASSERT_NE(back.ref, nullptr) << message.toStdString();
        EXPECT_TRUE(CFEqual(list.ref, back.ref));
    }
}

TEST(AmplifiedList, OneLargeValueSharedEverywhereIsComparedAndWrittenOnce)
{
    // 2^19 references to 1 MiB: comparing, copying or encoding the value at
    // every place would take minutes or half a terabyte.
    constexpr CFIndex kCount = 1 << 19;
    const QByteArray bytes(1 << 20, 's');
    const std::function<CFTypeRef()> makers[] = {
        [&bytes] {
            return CFTypeRef(
                CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()),
                                        bytes.size(), kCFStringEncodingASCII, false));
        },
        [&bytes] { return CFTypeRef(dataOf(bytes)); },
    };
    for (const auto &make : makers) {
        const Owned first(make());
        const Owned second(make());
        SCOPED_TRACE(CFGetTypeID(first.ref) == CFStringGetTypeID() ? "string" : "data");
        std::vector<const void *> firsts(kCount, first.ref), seconds(kCount, second.ref);
        const Owned a(CFArrayCreate(nullptr, firsts.data(), kCount, &kCFTypeArrayCallBacks));
        const Owned b(CFArrayCreate(nullptr, seconds.data(), kCount, &kCFTypeArrayCallBacks));
        const int status = runWithMemoryCap([&a, &b] {
            if (!CFEqual(a.ref, b.ref))
                return 1;
            const Owned written(CFPropertyListCreateData(
                nullptr, a.ref, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
            if (!written.ref)
                return 2;
            const auto data = static_cast<CFDataRef>(written.ref);
            if (CFDataGetLength(data) > (1 << 20) + 8 * kCount)
                return 3;
            QString message;
            const Owned back(
                parsePlist(QByteArray(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                      CFDataGetLength(data)),
                           kCFPropertyListImmutable, &message));
            if (!back.ref || !CFEqual(a.ref, back.ref))
                return 4;
            return 0;
        });
        EXPECT_EQ(status, 0);
    }
}

TEST(AmplifiedList, DatesTheXmlFormCannotHoldAreRefused)
{
    const struct {
        double at;
        bool writable;
    } cases[] = {
        {0, true},
        {-63113904000.0, true}, // 0001-01-01
        {252423993599.0, true}, // 9999-12-31 23:59:59
        {252423993600.0, false},
        {-63113904001.0, false},
        {1e300, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        const Owned date(CFDateCreate(nullptr, c.at));
        CFErrorRef error = nullptr;
        const Owned xml(
            CFPropertyListCreateData(nullptr, date.ref, kCFPropertyListXMLFormat_v1_0, 0, &error));
        EXPECT_EQ(xml.ref != nullptr, c.writable);
        if (error) {
            const Owned message(CFErrorCopyDescription(error));
            EXPECT_EQ(cfText(static_cast<CFStringRef>(message.ref)),
                      QStringLiteral("date cannot be written as XML"));
            CFRelease(error);
        }
        // The binary form holds every date, and the date read back equals it.
        const Owned binary(CFPropertyListCreateData(nullptr, date.ref,
                                                    kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        ASSERT_NE(binary.ref, nullptr);
        const Owned back(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(binary.ref),
                                                      kCFPropertyListImmutable, nullptr, nullptr));
        ASSERT_NE(back.ref, nullptr);
        EXPECT_TRUE(CFEqual(date.ref, back.ref));
        EXPECT_EQ(CFHash(date.ref), CFHash(back.ref));
    }
}

} // namespace

// A deep copy goes as deep as the readers: 512 levels (511 containers
// around a value) are copied, 600 are refused.
TEST(AmplifiedList, DeepCopyStopsAtTheDepthLimit)
{
    const int zero = 0;
    const Owned value(CFNumberCreate(nullptr, kCFNumberIntType, &zero));
    for (const auto &[levels, copied] : {std::pair{511, true}, std::pair{600, false}}) {
        SCOPED_TRACE(levels);
        const Owned tree(deepTree(levels, value.ref));
        const Owned copy(CFPropertyListCreateDeepCopy(nullptr, tree.ref, kCFPropertyListImmutable));
        EXPECT_EQ(copy.ref != nullptr, copied);
        if (copy.ref) {
            EXPECT_TRUE(CFEqual(tree.ref, copy.ref));
        }
    }
}
