/*
 * Checks that decoding and encoding through macroman round-trip every byte value, that sample
 * bytes give the expected characters, and that foreign text cannot encode.
 */
#include "framework/MacRoman.h"

#include <gtest/gtest.h>

TEST(MacRoman, EveryByteRoundTrips)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = macroman::decode(all);
    // Each byte must decode to exactly one UTF-16 unit.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(macroman::encode(text), all);
}

TEST(MacRoman, KnownCharacters)
{
    EXPECT_EQ(macroman::toUnicode(0x80), u'Ä');
    EXPECT_EQ(macroman::toUnicode(0xA5), u'•');
    EXPECT_EQ(macroman::toUnicode(0xC3), u'√');
    EXPECT_EQ(macroman::toUnicode(0xDB), u'€');
    EXPECT_EQ(macroman::toUnicode(0xF0), char16_t(0xF8FF));
    EXPECT_FALSE(macroman::encode(QStringLiteral("日本")).has_value());
}
