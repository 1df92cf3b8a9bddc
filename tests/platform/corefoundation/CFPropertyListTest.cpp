// Property lists through the CF calls: every value type round-trips in
// both formats, mutability options pick the object kinds, hostile input is
// refused with a message, and lists are written to streams.
#include "CFOwned.h"
#include "CFTestText.h"
#include "corefoundation/PlistBinary.h"
#include "support/BplistBuilder.h"
#include "support/CappedChecks.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// Passes the UTF-16 units with their count, so an embedded NUL stays in the string; the caller
// owns the result.
CFStringRef str(const QString &text)
{
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar *>(text.utf16()),
                                        text.size());
}

// A dictionary of every value type, nested.
CFDictionaryRef sampleList()
{
    const CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The dictionary retains each value through its callbacks, so put drops the creation reference
    // and leaves the dictionary as the only owner.
    auto put = [&](const char *key, CFTypeRef value) {
        CFDictionarySetValue(dict, CFStringMakeConstantString(key), value);
        CFRelease(value);
    };
    // The two SInt64 extremes check that integers keep their full 64-bit range both ways.
    const SInt64 big = std::numeric_limits<SInt64>::max();
    const SInt64 small = std::numeric_limits<SInt64>::min();
    const SInt32 word = -7;
    const Float64 pi = 3.141592653589793;
    const Float32 half = 0.5f;
    // Four UTF-16 units: a, NUL, b and é. The binary test checks that length 4 survives, and the
    // XML writer must refuse it.
    put("nul string", str(QString::fromUtf16(u"a\0b\u00e9", 4)));
    put("int64 max", CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    put("int64 min", CFNumberCreate(nullptr, kCFNumberSInt64Type, &small));
    put("int32", CFNumberCreate(nullptr, kCFNumberSInt32Type, &word));
    put("double", CFNumberCreate(nullptr, kCFNumberFloat64Type, &pi));
    put("float", CFNumberCreate(nullptr, kCFNumberFloat32Type, &half));
    put("date", CFDateCreate(nullptr, -kCFAbsoluteTimeIntervalSince1904));
    put("data", CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>("\0\1\2"), 3));
    put("yes", kCFBooleanTrue);
    const void *items[] = {kCFBooleanFalse, CFSTR("x")};
    const CFArrayRef inner = CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks);
    // The same inner array appears twice, so the writers and readers also meet a shared object.
    const void *outer[] = {inner, inner};
    put("nested", CFArrayCreate(nullptr, outer, 2, &kCFTypeArrayCallBacks));
    // The outer array now holds its own references to inner, so the local one is dropped.
    CFRelease(inner);
    return dict;
}

// Writes value in format, parses it back and checks that the parser reports the same format. The
// caller owns the result, and options picks the mutability of what is read.
CFPropertyListRef roundTrip(CFPropertyListRef value, CFPropertyListFormat format,
                            CFOptionFlags options = kCFPropertyListImmutable)
{
    CFErrorRef error = nullptr;
    const CFDataRef data = CFPropertyListCreateData(nullptr, value, format, 0, &error);
    EXPECT_TRUE(data);
    EXPECT_FALSE(error);
    CFPropertyListFormat found = 0;
    const CFPropertyListRef back =
        CFPropertyListCreateWithData(nullptr, data, options, &found, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(found, format);
    CFRelease(data);
    return back;
}

// Binary round-trip keeps equality, the 4-unit string, the Float32 number type, and true as the
// kCFBooleanTrue singleton itself.
TEST(CFPropertyList, EveryValueTypeRoundTripsInBinary)
{
    Owned list(sampleList());
    Owned back(roundTrip(list.ref, kCFPropertyListBinaryFormat_v1_0));
    EXPECT_TRUE(CFEqual(list.ref, back.ref));
    const auto dict = static_cast<CFDictionaryRef>(back.ref);
    EXPECT_EQ(CFStringGetLength(
                  static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("nul string")))),
              4);
    EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("float")))),
              kCFNumberFloat32Type);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("yes")), kCFBooleanTrue);
}

// The XML writer refuses the whole list because of the string holding a NUL. Once that key is
// removed from a mutable copy, XML round-trips like binary.
TEST(CFPropertyList, XmlRoundTripsAndRefusesNul)
{
    Owned list(sampleList());
    CFErrorRef error = nullptr;
    EXPECT_FALSE(
        CFPropertyListCreateData(nullptr, list.ref, kCFPropertyListXMLFormat_v1_0, 0, &error));
    ASSERT_TRUE(error);
    CFRelease(error);
    const CFMutableDictionaryRef copy =
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(list.ref));
    CFDictionaryRemoveValue(copy, CFSTR("nul string"));
    Owned clean(copy);
    Owned back(roundTrip(clean.ref, kCFPropertyListXMLFormat_v1_0));
    EXPECT_TRUE(CFEqual(clean.ref, back.ref));
}

// Options 0, 1 and 2 give immutable objects, mutable containers only, and mutable containers and
// leaves. A write to an immutable object is expected to leave it unchanged: the key appears only
// from option 1, and the 3-byte data grows to 4 only at option 2.
TEST(CFPropertyList, MutabilityOptionsPickTheObjects)
{
    Owned list(sampleList());
    for (const CFOptionFlags option : {0, 1, 2}) {
        Owned back(roundTrip(list.ref, kCFPropertyListBinaryFormat_v1_0, option));
        const auto dict = static_cast<CFMutableDictionaryRef>(const_cast<void *>(back.ref));
        CFDictionarySetValue(dict, CFSTR("added"), kCFBooleanTrue);
        EXPECT_EQ(CFDictionaryContainsKey(dict, CFSTR("added")), option >= 1);
        const auto data = static_cast<CFMutableDataRef>(
            const_cast<void *>(CFDictionaryGetValue(dict, CFSTR("data"))));
        CFDataAppendBytes(data, reinterpret_cast<const UInt8 *>("z"), 1);
        EXPECT_EQ(CFDataGetLength(data), option == 2 ? 4 : 3);
    }
}

// Each input must fail through the older XML-data call with a new, non-empty message. The message
// starts as a constant string, so a call that left it untouched would fail the length check or the
// release.
TEST(CFPropertyList, MalformedInputIsRefusedWithAMessage)
{
    const std::vector<QByteArray> inputs{
        "", "garbage", "<plist><dict><key>a</key></dict></plist>",
        QByteArray("bplist00\xA1\x00", 10) + QByteArray(6, '\0') + "\x01\x01" +
            QByteArray(7, '\0') + "\x01" + QByteArray(8, '\0') + QByteArray(7, '\0') + "\x0A",
        "<plist>" + QByteArray("<array>").repeated(2000) + "</plist>"};
    for (const QByteArray &input : inputs) {
        Owned data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(input.constData()),
                                input.size()));
        CFStringRef message = CFSTR("stale");
        EXPECT_FALSE(CFPropertyListCreateFromXMLData(nullptr, static_cast<CFDataRef>(data.ref), 0,
                                                     &message));
        ASSERT_TRUE(message);
        EXPECT_GT(CFStringGetLength(message), 0);
        CFRelease(message);
    }
}

// Create rule: the caller owns the returned data.
CFDataRef dataOf(const QByteArray &bytes)
{
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()), bytes.size());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr uint kWorkerStack = 4 << 20; // sanitizer frames are several times larger
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature rather than the GCC macro checked above.
constexpr uint kWorkerStack = 4 << 20;
#else
constexpr uint kWorkerStack = 1 << 20;
#endif
#else
constexpr uint kWorkerStack = 1 << 20;
#endif

// Runs `work` on a thread with a stack of 1 MiB, a common size for worker
// threads, where the engine parses the lists of users' files.
void onSmallStack(const std::function<void()> &work)
{
    // The stack size must be set before start; wait blocks until work finishes, so the references
    // it captured stay valid.
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->setStackSize(kWorkerStack);
    thread->start();
    thread->wait();
}

// sharedChainList(31000, 500) gives a root of 62 entries. No walk meets more than 501 new objects,
// yet the longest path is 31002 levels. Every mutability must refuse it with this exact message.
TEST(CFPropertyList, SharedObjectsCannotNestBeyondTheLimit)
{
    // 31,000 levels through shared links: refused in every mutability,
    // without exhausting a worker thread's stack.
    Owned data(dataOf(sharedChainList(31000, 500)));
    // The whole loop runs on the small stack, so the parse must stop at its depth limit before the
    // thread's stack runs out.
    onSmallStack([&] {
        for (const CFOptionFlags option : {0, 1, 2}) {
            SCOPED_TRACE(option);
            CFErrorRef error = nullptr;
            EXPECT_FALSE(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.ref),
                                                      option, nullptr, &error));
            ASSERT_TRUE(error);
            Owned description(CFErrorCopyDescription(error));
            EXPECT_EQ(cfText(static_cast<CFStringRef>(description.ref)),
                      QStringLiteral("property list nested too deeply"));
            CFRelease(error);
        }
    });
}

// The plain codec and the CF calls accept exactly the same binary lists.
TEST(CFPropertyList, PlainAndCFReadersAgree)
{
    // Capped: a walk that copied what the list shares would run out of
    // memory or time instead of passing slowly.
    EXPECT_TRUE(childprocess::checkCapped([&] {
        // Each builder input sits just within or just beyond a limit, either of depth through
        // shared links or of reference count. The test requires only that both readers give the
        // same verdict.
        const std::vector<std::pair<const char *, QByteArray>> cases{
            {"shared chain within the limit", sharedChainList(500, 250)},
            {"shared chain beyond the limit", sharedChainList(1000, 500)},
            {"60 levels of doubling", doublingList(60)},
            {"references up to the limit", manyReferencesList(plist::kMaxObjects - 1)},
            {"references beyond the limit", manyReferencesList(2 * plist::kMaxObjects)},
        };
        for (const auto &[name, bytes] : cases) {
            SCOPED_TRACE(name);
            QString message;
            // The plain codec's message is shown only when the two readers disagree.
            const bool plain = bool(plist::parseBinary(bytes, &message));
            Owned data(dataOf(bytes));
            Owned value(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.ref),
                                                     kCFPropertyListImmutable, nullptr, nullptr));
            EXPECT_EQ(bool(value.ref), plain) << message.toStdString();
        }
    }));
}

// 60 arrays each holding the next twice: under 300 bytes, 2^60 paths. Whatever
// walks it visits each shared array once or stops with a message.
TEST(CFPropertyList, ListsThatShareMuchStayCheap)
{
    // Capped: a walk that copied what the list shares would run out of
    // memory or time instead of passing slowly.
    EXPECT_TRUE(childprocess::checkCapped([&] {
        // 61 objects in under 300 bytes, but 2^60 paths from the root.
        const QByteArray bytes = doublingList(60);
        Owned data(dataOf(bytes));
        const auto parse = [&](CFOptionFlags option, CFErrorRef *error) {
            return CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.ref), option,
                                                nullptr, error);
        };
        // Two separate parses are compared, so CFEqual must also finish without following every
        // path.
        Owned first(parse(kCFPropertyListImmutable, nullptr));
        Owned second(parse(kCFPropertyListImmutable, nullptr));
        ASSERT_TRUE(first.ref && second.ref);
        EXPECT_TRUE(CFEqual(first.ref, second.ref));

        Owned binary(CFPropertyListCreateData(nullptr, first.ref, kCFPropertyListBinaryFormat_v1_0,
                                              0, nullptr));
        ASSERT_TRUE(binary.ref);
        // Written back in binary the list is no larger than its input, so the writer keeps the
        // sharing instead of expanding it.
        EXPECT_LE(CFDataGetLength(static_cast<CFDataRef>(binary.ref)), bytes.size());

        CFErrorRef error = nullptr;
        // XML has no references between objects and would have to spell out every path, so the
        // writer must refuse with an error.
        EXPECT_FALSE(
            CFPropertyListCreateData(nullptr, first.ref, kCFPropertyListXMLFormat_v1_0, 0, &error));
        ASSERT_TRUE(error);
        CFRelease(error);
        // Mutable containers cannot be shared: too many to build.
        error = nullptr;
        // Mutable containers would each need their own copy, 2^60 of them, so both the parse and
        // the deep copy must fail instead.
        EXPECT_FALSE(parse(kCFPropertyListMutableContainers, &error));
        ASSERT_TRUE(error);
        CFRelease(error);
        EXPECT_FALSE(
            CFPropertyListCreateDeepCopy(nullptr, first.ref, kCFPropertyListMutableContainers));
    }));
}

// A self-containing array, a dictionary keyed by a boolean, and kCFNull are not property lists:
// none is valid, and writing any of them returns 0 with a message, even with no stream.
TEST(CFPropertyList, NonListValuesAreNotWritten)
{
    const CFMutableArrayRef loop = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(loop, loop); // contains itself
    const void *keys[] = {kCFBooleanTrue};
    const void *values[] = {CFSTR("v")};
    Owned numberKey(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks));
    for (const CFTypeRef value : {CFTypeRef(loop), numberKey.ref, CFTypeRef(kCFNull)}) {
        EXPECT_FALSE(CFPropertyListIsValid(value, kCFPropertyListBinaryFormat_v1_0));
        CFStringRef message = nullptr;
        EXPECT_EQ(
            CFPropertyListWriteToStream(value, nullptr, kCFPropertyListBinaryFormat_v1_0, &message),
            0);
        EXPECT_TRUE(message);
        CFRelease(message);
    }
    // The array retains itself, so emptying it first breaks the cycle and lets the release free
    // it.
    CFArrayRemoveAllValues(loop);
    CFRelease(loop);
}

// Writing to a stream that is not open returns 0 with a message. Once open, the write reports a
// byte count that equals the file's final size, and the list reads back equal through a stream.
TEST(CFPropertyList, WrittenToAFileStreamAndReadBack)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("list.plist"));
    Owned url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path.constData()), path.size(), false));
    Owned list(sampleList());
    const auto stream = CFWriteStreamCreateWithFile(nullptr, static_cast<CFURLRef>(url.ref));
    CFStringRef message = nullptr;
    EXPECT_EQ(
        CFPropertyListWriteToStream(list.ref, stream, kCFPropertyListBinaryFormat_v1_0, &message),
        0)
        << "a stream that is not open takes nothing";
    ASSERT_TRUE(message);
    CFRelease(message);
    ASSERT_TRUE(CFWriteStreamOpen(stream));
    // message is not reset after the first failure, so the check below passes only if a successful
    // write stores NULL in it.
    const CFIndex written =
        CFPropertyListWriteToStream(list.ref, stream, kCFPropertyListBinaryFormat_v1_0, &message);
    EXPECT_GT(written, 0);
    EXPECT_FALSE(message);
    CFWriteStreamClose(stream);
    CFRelease(stream);

    const auto in = CFReadStreamCreateWithFile(nullptr, static_cast<CFURLRef>(url.ref));
    ASSERT_TRUE(CFReadStreamOpen(in));
    CFErrorRef error = nullptr;
    // Options 0 reads immutable objects; a stream length of 0 leaves the reader to consume the
    // whole stream.
    Owned back(CFPropertyListCreateWithStream(nullptr, in, 0, 0, nullptr, &error));
    CFRelease(in);
    EXPECT_TRUE(CFEqual(list.ref, back.ref));
    EXPECT_EQ(QFileInfo(QFile::decodeName(path)).size(), written);
}

} // namespace
