/*
 * Implements the CFString functions over a cfrt::String that holds its text as a QString of UTF-16
 * units. Strings are made through createString, with byte input decoded by cfrt::decode. Output to
 * bytes goes through CFStringGetBytes, which encodes one character at a time with
 * cfrt::encodeChar, and CFStringGetCString is built on it. Functions look their argument up with
 * stringOf and treat NULL or a non-string as absent, giving NULL, 0, false or empty text. Constant
 * strings are interned in one process-wide table guarded by a mutex.
 */
#include "corefoundation/CFString.h"

#include "corefoundation/CFEncoding.h"
#include "corefoundation/CFRuntime.h"
#include "framework/HashSeed.h"

#include <QHash>

#include <cstring>
#include <limits>
#include <mutex>

namespace cfrt {

String::String(QString text) : Object(CFStringGetTypeID()), text(std::move(text)) {}

// The cast is unchecked, so other must already be known to be a String; only the texts are
// compared.
bool String::equal(const Object &other) const
{
    return text == static_cast<const String &>(other).text;
}

CFHashCode String::hash() const
{
    // Hashes the text with qHash and the process seed; whether hashed keeps the value depends on
    // the !isMutable flag passed with it.
    return hashed.get(!isMutable, [this] { return qHash(text, processHashSeed()); });
}

CFStringRef createString(const QString &text)
{
    return toRef<CFStringRef>(create<String>(text));
}

QString stringText(CFStringRef string)
{
    const String *s = cast<String>(string, CFStringGetTypeID());
    // NULL and non-string references both read as empty text, which callers such as
    // CFStringCompare rely on.
    return s ? s->text : QString();
}

} // namespace cfrt

namespace {

const cfrt::String *stringOf(CFStringRef ref)
{
    return cfrt::cast<cfrt::String>(ref, CFStringGetTypeID());
}

bool validRange(const QString &text, CFRange range)
{
    // The length is checked against size minus location rather than summed with it, so a huge
    // length cannot overflow; with size 5, location 3 and length 2 pass, while length 3 fails.
    return range.location >= 0 && range.length >= 0 && range.location <= text.size() &&
           range.length <= text.size() - range.location;
}

} // namespace

CFTypeID CFStringGetTypeID()
{
    // The function-local static registers the class once, on first call, even when several threads
    // call at the same time.
    static const CFTypeID id = cfrt::registerClass("CFString");
    return id;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation)
{
    std::optional<QString> text = cfrt::decode(bytes, numBytes, encoding, isExternalRepresentation);
    return text ? cfrt::createString(*text) : nullptr;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr,
                                      CFStringEncoding encoding)
{
    if (!cStr)
        return nullptr;
    // The length comes from strlen, so conversion stops at the first NUL, and no byte order mark
    // is looked for.
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8 *>(cStr),
                                   static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar *chars, CFIndex numChars)
{
    // A NULL chars pointer is accepted only with a count of 0, which gives an empty string.
    if (numChars < 0 || (numChars > 0 && !chars))
        return nullptr;
    return cfrt::createString(QString(reinterpret_cast<const QChar *>(chars), numChars));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString)
{
    const cfrt::String *s = stringOf(theString);
    if (!s)
        return nullptr;
    // An immutable source can be shared, so it is returned with one more retain instead of being
    // copied.
    if (!s->isMutable)
        return static_cast<CFStringRef>(CFRetain(theString));
    return cfrt::createString(s->text);
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range)
{
    const cfrt::String *s = stringOf(str);
    if (!s || !validRange(s->text, range))
        return nullptr;
    return cfrt::createString(s->text.mid(range.location, range.length));
}

CFIndex CFStringGetLength(CFStringRef theString)
{
    const cfrt::String *s = stringOf(theString);
    return s ? s->text.size() : 0;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx)
{
    const cfrt::String *s = stringOf(theString);
    // Out-of-range indexes and bad references yield 0 rather than failing.
    if (!s || idx < 0 || idx >= s->text.size())
        return 0;
    return s->text.at(idx).unicode();
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer)
{
    const cfrt::String *s = stringOf(theString);
    if (!s || !buffer || !validRange(s->text, range))
        return;
    // The QString's UTF-16 units are copied as they are; on an invalid range the buffer is left
    // untouched.
    std::memcpy(buffer, s->text.constData() + range.location, range.length * sizeof(UniChar));
}

CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8 *buffer,
                         CFIndex maxBufLen, CFIndex *usedBufLen)
{
    CFIndex used = 0;
    CFIndex converted = 0;
    const cfrt::String *s = stringOf(theString);
    if (s && validRange(s->text, range) && cfrt::isKnownEncoding(encoding)) {
        // With no buffer the limit is effectively unbounded, so the call only measures the bytes
        // needed.
        const CFIndex limit =
            buffer ? std::max<CFIndex>(maxBufLen, 0) : std::numeric_limits<CFIndex>::max();
        // Only the host-order Unicode form carries a mark.
        if (isExternalRepresentation && encoding == kCFStringEncodingUnicode && range.length > 0) {
            UInt8 mark[4];
            int markLength = 0;
            cfrt::encodeChar(QStringLiteral("\uFEFF"), 0, encoding, mark, markLength);
            // If even the mark does not fit, nothing is converted and both results are 0.
            if (limit < markLength) {
                if (usedBufLen)
                    *usedBufLen = 0;
                return 0;
            }
            if (buffer)
                std::memcpy(buffer, mark, markLength);
            used = markLength;
        }
        const CFIndex end = range.location + range.length;
        CFIndex at = range.location;
        while (at < end) {
            UInt8 out[4];
            int outLength = 0;
            int consumed = cfrt::encodeChar(s->text, at, encoding, out, outLength);
            // A surrogate pair split by the range end cannot be encoded whole.
            if (consumed == 2 && at + 1 >= end)
                consumed = 0;
            // An unencodable character either ends the conversion (lossByte 0) or becomes one
            // lossByte standing for one unit; for example "aé" to ASCII with lossByte '?' gives
            // "a?" when encodeChar reports 0 units for the second character.
            if (consumed == 0) {
                if (lossByte == 0)
                    break;
                out[0] = lossByte;
                outLength = 1;
                consumed = 1;
            }
            // A character is written whole or not at all; the loop stops before one whose bytes
            // would pass the limit.
            if (limit - used < outLength)
                break;
            if (buffer)
                std::memcpy(buffer + used, out, outLength);
            used += outLength;
            at += consumed;
            // converted counts UTF-16 units, not bytes, so a surrogate pair adds 2.
            converted += consumed;
        }
    }
    if (usedBufLen)
        *usedBufLen = used;
    return converted;
}

Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding)
{
    if (!buffer || bufferSize <= 0)
        return false;
    // The length is read before the check below; for a non-string it is 0, but the check returns
    // first.
    const CFIndex length = CFStringGetLength(theString);
    if (!stringOf(theString)) {
        buffer[0] = '\0';
        return false;
    }
    CFIndex used = 0;
    const CFIndex converted =
        CFStringGetBytes(theString, CFRangeMake(0, length), encoding, 0, false,
                         reinterpret_cast<UInt8 *>(buffer), bufferSize - 1, &used);
    buffer[used] = '\0';
    // A partial result counts as failure: "abc" in a 3-byte buffer converts 2 units, and the
    // buffer is emptied.
    if (converted != length) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

const char *CFStringGetCStringPtr(CFStringRef, CFStringEncoding)
{
    return nullptr;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    if (length < 0 || !cfrt::isKnownEncoding(encoding))
        return kCFNotFound;
    CFIndex perUnit = 1;
    // One UTF-16 unit takes at most 3 UTF-8 bytes, and a surrogate pair (2 units) takes 4, under
    // the 6 allowed; for example 10 units need at most 30 bytes.
    if (encoding == kCFStringEncodingUTF8)
        perUnit = 3;
    else if (encoding == kCFStringEncodingUnicode || encoding == kCFStringEncodingUTF16BE ||
             encoding == kCFStringEncodingUTF16LE)
        perUnit = 2;
    // Dividing the maximum avoids overflowing the multiplication.
    if (length > std::numeric_limits<CFIndex>::max() / perUnit)
        return kCFNotFound;
    return length * perUnit;
}

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding)
{
    return cfrt::isKnownEncoding(encoding);
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFOptionFlags compareOptions)
{
    const QString a = cfrt::stringText(theString1);
    const QString b = cfrt::stringText(theString2);
    // Only kCFCompareCaseInsensitive changes the comparison; a NULL argument compares as empty
    // text.
    const int order = (compareOptions & kCFCompareCaseInsensitive)
                          ? QString::compare(a, b, Qt::CaseInsensitive)
                          : QString::compare(a, b, Qt::CaseSensitive);
    if (order < 0)
        return kCFCompareLessThan;
    return order > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix)
{
    // Both arguments must be strings; an empty prefix or suffix then always matches.
    return stringOf(theString) && stringOf(prefix) &&
           cfrt::stringText(theString).startsWith(cfrt::stringText(prefix));
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix)
{
    return stringOf(theString) && stringOf(suffix) &&
           cfrt::stringText(theString).endsWith(cfrt::stringText(suffix));
}

CFStringRef CFStringMakeConstantString(const char *cStr)
{
    // Interned for the process, so each literal is one immortal object.
    // The table is never destroyed: the strings outlive every static.
    struct Table {
        std::mutex lock;
        QHash<QByteArray, CFStringRef> strings;
    };
    // The table lives on the heap and is never deleted, so lookups stay valid even during static
    // destruction.
    static Table *const table = new Table;
    if (!cStr)
        return nullptr;
    const QByteArray key(cStr);
    // The lock is held across lookup, creation and insertion, so two threads passing the same
    // literal get the same object.
    const std::lock_guard guard(table->lock);
    if (CFStringRef found = table->strings.value(key))
        return found;
    std::optional<QString> text = cfrt::decode(reinterpret_cast<const UInt8 *>(key.constData()),
                                               key.size(), kCFStringEncodingUTF8, false);
    // Bytes that are not valid UTF-8 give an immortal string with empty text rather than NULL, and
    // that result is interned under the same key.
    auto *string = cfrt::makeImmortal(cfrt::create<cfrt::String>(text.value_or(QString())));
    const auto ref = cfrt::toRef<CFStringRef>(string);
    table->strings.insert(key, ref);
    return ref;
}
