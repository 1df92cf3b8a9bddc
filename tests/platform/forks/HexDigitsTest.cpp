// The one hex-digit reading shared by every hex parser.
#include "forks/HexDigits.h"

#include <gtest/gtest.h>

namespace {

TEST(HexDigits, EveryCharacterAndKeyCode)
{
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    for (int c = -256; c < 0x10000; ++c) {
        int expected = -1;
        for (int i = 0; i < 16; ++i) {
            if (c == kLower[i] || c == kUpper[i])
                expected = i;
        }
        EXPECT_EQ(hexdigit::value(c), expected) << c;
        EXPECT_EQ(hexdigit::isDigit(c), expected >= 0) << c;
    }
    // Signed chars above 0x7F are no digits either.
    EXPECT_EQ(hexdigit::value(char(0xC6)), -1);
}

} // namespace
