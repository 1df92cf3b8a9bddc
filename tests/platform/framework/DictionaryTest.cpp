// The framework's ordered dictionary with value-compared keys.
#include "framework/Dictionary.h"
#include "framework/Exceptions.h"

#include <gtest/gtest.h>

namespace {

TEST(Dictionary, InsertReplaceRemoveKeepOrder)
{
    Dictionary d;
    d.setValue(QStringLiteral("b"), 1);
    d.setValue(QStringLiteral("a"), 2);
    d.setValue(QStringLiteral("c"), 3);
    // Replacing an existing key keeps its slot, so the value 20 lands second, between 1 and 3.
    d.setValue(QStringLiteral("a"), 20); // keeps its place
    EXPECT_EQ(d.Count(), 3);
    EXPECT_EQ(d.Keys(),
              (QList<QVariant>{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(d.Values(), (QList<QVariant>{1, 20, 3}));
    EXPECT_TRUE(d.Remove(QStringLiteral("b")));
    // The key is already gone, so a second removal reports false and changes nothing.
    EXPECT_FALSE(d.Remove(QStringLiteral("b")));
    // Removing "b" shifts the later entries down, leaving "a" at index 0 and "c" at index 1.
    EXPECT_EQ(d.Key(0), QVariant(QStringLiteral("a")));
    EXPECT_EQ(d.ValueAt(1), QVariant(3));
    EXPECT_EQ(d.Value(QStringLiteral("c")), QVariant(3));
    // Only two entries remain, so index 2 is one past the end and throws, as a negative index
    // does.
    EXPECT_THROW(d.Key(2), OutOfBoundsException);
    EXPECT_THROW(d.ValueAt(-1), OutOfBoundsException);
    d.RemoveAll();
    EXPECT_EQ(d.Count(), 0);
    EXPECT_FALSE(d.HasKey(QStringLiteral("a")));
}

TEST(Dictionary, KeysCompareByValue)
{
    const struct {
        QVariant a, b;
        bool equal;
    } cases[] = {
        {QVariant(1), QVariant(qlonglong(1)), true},
        {QVariant(1), QVariant(1.0), true},
        {QVariant(1), QVariant(1.5), false},
        {QVariant(qulonglong(18446744073709551615ULL)), QVariant(qlonglong(-1)), false},
        {QVariant(qlonglong(9007199254740993LL)), QVariant(9007199254740992.0), false},
        {QVariant(QStringLiteral("Key")), QVariant(QStringLiteral("key")), false},
        {QVariant(QStringLiteral("1")), QVariant(1), false},
        {QVariant(QByteArray("p")), QVariant(QStringLiteral("p")), false},
        {QVariant(QByteArray("p")), QVariant(QByteArray("p")), true},
        {QVariant(true), QVariant(1), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Dictionary::KeysEqual(c.a, c.b), c.equal) << c.a.toString().toStdString();
        if (c.equal) {
            // Equal keys must hash alike or a hashed lookup could miss one; unequal keys may
            // collide, so they are not checked.
            EXPECT_EQ(Dictionary::KeyHash(c.a), Dictionary::KeyHash(c.b));
        }
        Dictionary d;
        d.setValue(c.a, QStringLiteral("first"));
        d.setValue(c.b, QStringLiteral("second"));
        // Setting an equal key replaces the first value rather than adding an entry.
        EXPECT_EQ(d.Count(), c.equal ? 1 : 2);
    }
}

TEST(Dictionary, LookupDefaultsAndVariantRoundTrip)
{
    Dictionary d;
    // Value returns an invalid QVariant for a missing key, while Lookup returns the given default.
    EXPECT_FALSE(d.Value(QStringLiteral("absent")).isValid());
    EXPECT_EQ(d.Lookup(QStringLiteral("absent"), 5), QVariant(5));
    // The key is a byte array whose 0xFF byte is not valid UTF-8.
    d.setValue(QByteArray("/path/\xFF"), qlonglong(3));
    const QVariant wrapped = QVariant::fromValue(d);
    const Dictionary back = wrapped.value<Dictionary>();
    EXPECT_EQ(back, d);
    EXPECT_EQ(back.Value(QByteArray("/path/\xFF")), QVariant(qlonglong(3)));
}

} // namespace
