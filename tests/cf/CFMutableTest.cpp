// Mutable strings and data.
#include "cf/CFMutableData.h"
#include "cf/CFMutableString.h"

#include <gtest/gtest.h>

namespace {

TEST(CFMutableStringWrapper, AppendAndCase)
{
    CFMutableString text(QStringLiteral("abc"));
    // Append adds to the end: "abc" + "DEF" gives "abcDEF". Appending "" later leaves the text
    // unchanged.
    text.Append("DEF");
    EXPECT_EQ(text.StringValue(), "abcDEF");
    text.ToUppercase();
    EXPECT_EQ(text.StringValue(), "ABCDEF");
    text.ToLowercase();
    EXPECT_EQ(text.StringValue(), "abcdef");
    text.Append("");
    EXPECT_EQ(text.StringValue(), "abcdef");

    // Built from a null QString, the wrapper still holds a real, empty mutable string.
    const CFMutableString empty{QString()};
    EXPECT_NE(empty.Reference(), nullptr) << "an empty mutable string, not NULL";
    // The integer constructor sets a maximum length of 3. Appending 4 characters would exceed it,
    // so nothing is added and the text stays "".
    CFMutableString limited(int64_t(3));
    limited.Append("abcd");
    EXPECT_EQ(limited.StringValue(), "") << "past its maximum length: refused";
}

TEST(CFMutableStringWrapper, ImmutableStringsAreNotChanged)
{
    const CFStringRef constant = CFStringCreateWithCString(nullptr, "fixed", kCFStringEncodingUTF8);
    // The wrapped string was made immutable by CFStringCreateWithCString, so Append and
    // ToUppercase leave "fixed" untouched.
    CFMutableString wrapper(constant, true);
    wrapper.Append("more");
    wrapper.ToUppercase();
    EXPECT_EQ(wrapper.StringValue(), "fixed");
}

TEST(CFMutableDataWrapper, EditsInPlace)
{
    // A null CFDataPtr still gives an empty, non-null mutable data object.
    CFMutableData fromNil{CFDataPtr()};
    EXPECT_NE(fromNil.Reference(), nullptr);
    EXPECT_EQ(fromNil.Data().size(), 0);
    fromNil.Append(QStringLiteral("abc"));
    EXPECT_EQ(fromNil.Data(), "abc");
    // Replace(start, length, bytes, count) swaps length bytes for count bytes: replacing 1 byte at
    // 0 of "abc" with "xy" gives "xybc". Null with count 0 then just deletes: "xybc" becomes
    // "ybc".
    fromNil.Replace(0, 1, "xy", 2);
    EXPECT_EQ(fromNil.Data(), "xybc");
    fromNil.Replace(0, 1, nullptr, 0);
    EXPECT_EQ(fromNil.Data(), "ybc");
    fromNil.Delete(1, 1);
    EXPECT_EQ(fromNil.Data(), "yc");
    // Appending a null pointer or an empty QString adds nothing, and deleting a range that starts
    // past the end ("yc" has 2 bytes) changes nothing.
    fromNil.Append(nullptr, 5);
    fromNil.Append(QString());
    fromNil.Delete(5, 10);
    EXPECT_EQ(fromNil.Data(), "yc");

    // Made from a memory block, the data is mutable too.
    CFMutableData fromBlock(QByteArray("12"));
    fromBlock.Append("3", 1);
    EXPECT_EQ(fromBlock.Data(), "123");
    const auto source = std::make_shared<CFData>(QByteArray("src"));
    // The mutable copy is independent: appending to it leaves the source CFData at "src".
    CFMutableData copy(source);
    copy.Append("!", 1);
    EXPECT_EQ(copy.Data(), "src!");
    EXPECT_EQ(source->Data(), "src");
}

TEST(CFMutableWrappers, FactoryMakesThemForMutableLeaves)
{
    const CFStringRef string = CFStringCreateWithCString(nullptr, "s", kCFStringEncodingUTF8);
    // Among the values tried for NewObject's third argument, only 2 yields the mutable wrapper for
    // strings and data; 1 and 0 give other wrappers.
    EXPECT_TRUE(std::dynamic_pointer_cast<CFMutableString>(CFType::NewObject(string, false, 2)));
    EXPECT_FALSE(std::dynamic_pointer_cast<CFMutableString>(CFType::NewObject(string, false, 1)));
    CFRelease(string);
    const CFDataRef data = CFDataCreate(nullptr, nullptr, 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<CFMutableData>(CFType::NewObject(data, false, 2)));
    EXPECT_FALSE(std::dynamic_pointer_cast<CFMutableData>(CFType::NewObject(data, false, 0)));
    CFRelease(data);
}

} // namespace
