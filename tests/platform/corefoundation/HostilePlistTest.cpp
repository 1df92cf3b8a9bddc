// Property lists of a few MB shaped to cost far more than their size: each
// parse, in every mutability, refuses cleanly or succeeds in a child whose
// memory and CPU time are capped, and what it gives writes back. Hashes are
// seeded per process, so no file can aim at collisions.
#include "CFOwned.h"
#include "CFParse.h"
#include "corefoundation/CFRuntime.h"
#include "corefoundation/CoreFoundation.h"
#include "corefoundation/PlistBridge.h"
#include "corefoundation/PlistParse.h"
#include "framework/Dictionary.h"
#include "support/CappedChecks.h"
#include "support/ChildProcess.h"
#include "support/HostilePlists.h"
#include "support/Needs.h"
#include "support/Waits.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <malloc.h>

namespace {

// `count` empty dictionaries in an array, seven bytes each.
QByteArray emptyDictionaries(int count)
{
    return "<plist><array>" + QByteArray("<dict/>").repeated(count) + "</array></plist>";
}

// Exit statuses of the child below.
enum Failure {
    kWrongOutcome = 1,
    kRefusedWithoutMessage,
    kNotWritten,
};

int parseEveryWay(const hostile::HostilePlist &shape)
{
    for (const CFOptionFlags mutability :
         {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
          kCFPropertyListMutableContainersAndLeaves}) {
        QString message;
        const Owned value(parsePlist(shape.bytes, mutability, &message));
        if (mutability == kCFPropertyListImmutable && (value.ref != nullptr) != shape.parses)
            return kWrongOutcome;
        if (!value.ref && message.isEmpty())
            return kRefusedWithoutMessage;
        if (value.ref &&
            !Owned(CFPropertyListCreateData(nullptr, value.ref, kCFPropertyListBinaryFormat_v1_0, 0,
                                            nullptr))
                 .ref)
            return kNotWritten;
    }
    return 0;
}

TEST(HostilePlist, EachShapeIsRefusedOrReadWithinMemoryAndTime)
{
    for (const hostile::HostilePlist &shape : hostile::hostilePlists()) {
        SCOPED_TRACE(shape.name);
        EXPECT_LT(shape.bytes.size(), 3 << 20);
        EXPECT_EQ(childprocess::runCapped(childprocess::kHostileAddressSpace,
                                          childprocess::kHostileCpuSeconds,
                                          [&shape] { return parseEveryWay(shape); }),
                  0);
    }
}

TEST(HostilePlist, WhatTheShapesBecome)
{
    QString message;
    // Indices that share an offset are one object.
    const Owned aliases(
        parsePlist(hostile::offsetAliases(64, 1000), kCFPropertyListImmutable, &message));
    ASSERT_NE(aliases.ref, nullptr) << message.toStdString();
    const auto codes = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(aliases.ref), CFSTR("OSType-Data")));
    ASSERT_EQ(CFDictionaryGetCount(codes), 64);
    std::vector<const void *> values(64);
    CFDictionaryGetKeysAndValues(codes, nullptr, values.data());
    for (const void *value : values)
        EXPECT_EQ(value, values.front());
    // Overlapping objects count at each copy.
    EXPECT_EQ(parsePlist(hostile::overlappingObjects(), kCFPropertyListImmutable, &message),
              nullptr);
    EXPECT_EQ(message, QStringLiteral("property list too large to hold in memory"));
    // Entities are refused with the internal subset that declares them.
    EXPECT_EQ(parsePlist(hostile::entityRepeats(4, 3), kCFPropertyListImmutable, &message),
              nullptr);
    EXPECT_EQ(message, QStringLiteral("document type with declarations (line 2)"));
    // A declared encoding other than the one the bytes are in is refused.
    for (const hostile::Spelling spelling : {hostile::Spelling::Utf7, hostile::Spelling::Ebcdic}) {
        EXPECT_EQ(parsePlist(hostile::spelt(hostile::xmlMarkup(hostile::XmlMarkup::Attributes, 3),
                                            spelling),
                             kCFPropertyListImmutable, &message),
                  nullptr);
        EXPECT_EQ(message, QStringLiteral("encoding other than UTF-8 declared (line 1)"));
    }
    // A key named again replaces the earlier entry's value.
    const Owned shared(
        parsePlist(hostile::sharedKey(100, 1000), kCFPropertyListImmutable, &message));
    ASSERT_NE(shared.ref, nullptr) << message.toStdString();
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(shared.ref)), 1);
    const Owned colliding(
        parsePlist(hostile::collidingKeys(300), kCFPropertyListImmutable, &message));
    ASSERT_NE(colliding.ref, nullptr) << message.toStdString();
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(colliding.ref)), 300);
}

// Each shape at two sizes: the larger costs no more than its size allows.
// The markup the reader handles at a cost beyond its size is refused however
// the document is spelt: in UTF-8, or in a codec its declaration names.
TEST(HostilePlist, CostGrowsLinearlyWithTheShape)
{
    struct Shape {
        std::string name;
        QByteArray (*make)(int count);
        int count;
        bool parses = false;
        hostile::Spelling spelling = hostile::Spelling::Utf8;
    };
    std::vector<Shape> shapes;
    for (const hostile::Spelling spelling :
         {hostile::Spelling::Utf8, hostile::Spelling::Utf7, hostile::Spelling::Ebcdic}) {
        const std::string in = std::string(" in ") + hostile::spellingName(spelling);
        shapes.push_back(
            {"attributes on the root" + in,
             [](int n) { return hostile::xmlMarkup(hostile::XmlMarkup::Attributes, n); }, 1000,
             false, spelling});
        shapes.push_back(
            {"namespace declarations" + in,
             [](int n) { return hostile::xmlMarkup(hostile::XmlMarkup::Namespaces, n); }, 500,
             false, spelling});
        shapes.push_back(
            {"attribute defaults" + in,
             [](int n) { return hostile::xmlMarkup(hostile::XmlMarkup::AttributeDefaults, n); },
             500, false, spelling});
    }
    shapes.push_back({"empty dictionaries", emptyDictionaries, 2000, true});
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        EXPECT_TRUE(childprocess::growsLinearly(
            shape.name.c_str(),
            [&shape](int count) {
                const QByteArray bytes = hostile::spelt(shape.make(count), shape.spelling);
                for (const CFOptionFlags mutability :
                     {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
                    QString message;
                    const Owned value(parsePlist(bytes, mutability, &message));
                    EXPECT_EQ(value.ref != nullptr, shape.parses);
                }
            },
            shape.count));
    }
}

// What each stage charges for one more empty dictionary.
constexpr uint64_t kTreeCostEach = plist::kObjectCost + plist::kSlotCost;
uint64_t objectsCostEach()
{
    return cfrt::dictionaryCost(0) + cfrt::arrayCost(1) - cfrt::arrayCost(0);
}

// The tree and the objects fit the budget each alone but not together: the
// objects get only what the tree left, so the list is refused.
TEST(PlistBudget, ObjectsGetWhatTheTreeLeft)
{
    // Seven bytes of input, eight budget bytes a byte, a floor for the rest.
    const uint64_t perInput = 7 * plist::kMemoryPerInputByte;
    const int count = int(1.2 * double(plist::kMemoryFloor) /
                          double(kTreeCostEach + objectsCostEach() - perInput));
    const QByteArray bytes = emptyDictionaries(count);
    const uint64_t limit = plist::memoryBudget(uint64_t(bytes.size()));
    ASSERT_LT(std::max(kTreeCostEach, objectsCostEach()) * uint64_t(count), limit * 9 / 10);

    QString message;
    plist::MemoryBudget budget(limit);
    const plist::NodePtr root = plist::parse(bytes, &message, budget);
    ASSERT_TRUE(root) << message.toStdString();
    plist::MemoryBudget whole(limit);
    const Owned alone(cfrt::fromNode(root, kCFPropertyListImmutable, whole, &message));
    EXPECT_NE(alone.ref, nullptr) << "the objects alone fit";
    EXPECT_EQ(cfrt::fromNode(root, kCFPropertyListImmutable, budget, &message), nullptr);
    EXPECT_EQ(message, QString::fromLatin1(plist::kOverBudget));

    EXPECT_EQ(parsePlist(bytes, kCFPropertyListImmutable, &message), nullptr);
    EXPECT_EQ(message, QString::fromLatin1(plist::kOverBudget));
}

// The budget is charged what the tree and the objects take in memory: at
// least most of the heap they hold, for shapes made of many small parts.
TEST(PlistBudget, ChargesWhatTheTreeAndObjectsTake)
{
    TARVELO_NEEDS_BUILD(!childprocess::kSanitized, "the sanitizers' allocator keeps its own books");
    struct Shape {
        const char *name;
        QByteArray bytes;
        CFOptionFlags mutability;
    };
    const Shape shapes[] = {
        {"empty dictionaries", emptyDictionaries(100000), kCFPropertyListImmutable},
        {"empty arrays",
         "<plist><array>" + QByteArray("<array/>").repeated(100000) + "</array></plist>",
         kCFPropertyListMutableContainers},
        {"integers",
         "<plist><array>" + QByteArray("<integer>7</integer>").repeated(100000) +
             "</array></plist>",
         kCFPropertyListImmutable},
        {"keyed strings",
         [] {
             QByteArray out = "<plist><dict>";
             for (int i = 0; i < 50000; ++i)
                 out += "<key>k" + QByteArray::number(i) + "</key><string>s</string>";
             return out + "</dict></plist>";
         }(),
         kCFPropertyListMutableContainersAndLeaves},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        plist::MemoryBudget budget(uint64_t(1) << 40);
        QString message;
        const size_t before = mallinfo2().uordblks;
        plist::NodePtr root = plist::parse(shape.bytes, &message, budget);
        ASSERT_TRUE(root) << message.toStdString();
        const Owned value(cfrt::fromNode(root, shape.mutability, budget, &message));
        ASSERT_NE(value.ref, nullptr) << message.toStdString();
        const size_t held = mallinfo2().uordblks - before;
        EXPECT_GE(double(budget.used()), 0.75 * double(held))
            << "charged " << budget.used() << " for " << held << " bytes";
        EXPECT_LE(double(budget.used()), 2.0 * double(held))
            << "charged " << budget.used() << " for " << held << " bytes";
    }
}

// Set in the children of the test below, which print their hashes.
constexpr char kPrintHashes[] = "TARVELO_TEST_PRINT_HASHES";

QByteArray hashesOfThisProcess()
{
    const Owned text(
        CFStringCreateWithCString(nullptr, "a key a file could aim at", kCFStringEncodingASCII));
    const UInt8 bytes[] = {1, 2, 3};
    const Owned data(CFDataCreate(nullptr, bytes, 3));
    const SInt64 whole = 123456789;
    const Owned number(CFNumberCreate(nullptr, kCFNumberSInt64Type, &whole));
    const Owned date(CFDateCreate(nullptr, 1234.5));
    QByteArray out;
    for (const CFTypeRef value : {text.ref, data.ref, number.ref, date.ref})
        out += QByteArray::number(qulonglong(CFHash(value))) + '\n';
    // The keys of the framework's dictionaries (the preferences' values).
    for (const QVariant &key : {QVariant(QStringLiteral("a key a file could aim at")),
                                QVariant(QByteArray("\1\2\3")), QVariant(qlonglong(whole))})
        out += QByteArray::number(qulonglong(Dictionary::KeyHash(key))) + '\n';
    return out;
}

TEST(HostilePlist, HashesDifferFromProcessToProcess)
{
    if (qEnvironmentVariableIsSet(kPrintHashes)) {
        std::fputs(hashesOfThisProcess().constData(), stdout);
        return;
    }
    QList<QByteArray> runs;
    for (int i = 0; i < 2; ++i) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kPrintHashes), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=HostilePlist.HashesDifferFromProcessToProcess"),
                     QStringLiteral("--gtest_brief=1")});
        ASSERT_TRUE(child.waitForFinished(waits::kBackstopSeconds * 1000));
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        QByteArray hashes;
        for (const QByteArray &line : lines)
            if (!line.isEmpty() && std::isdigit(uchar(line[0])))
                hashes += line + '\n';
        runs.push_back(hashes);
    }
    const QList<QByteArray> first = runs[0].split('\n'), second = runs[1].split('\n');
    ASSERT_EQ(first.size(), 8) << runs[0].toStdString();
    ASSERT_EQ(second.size(), 8) << runs[1].toStdString();
    // String, data, number and date, and the dictionary keys text, bytes and
    // number: each hash depends on the process.
    for (int i = 0; i < 7; ++i)
        EXPECT_NE(first[i], second[i]) << i;
}

} // namespace
