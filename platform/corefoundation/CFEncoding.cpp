/*
 * Converts between byte buffers and QString text for the encodings that isKnownEncoding accepts.
 * decode turns a whole buffer into text and refuses any invalid input rather than substituting
 * characters. encodeChar goes the other way one character at a time, so a caller walks a string by
 * adding the returned unit count to its index. kHostIsBigEndian ties the plain Unicode encoding to
 * the host byte order in both directions, unless an external byte order mark says otherwise.
 */
#include "corefoundation/CFEncoding.h"

#include "framework/MacRoman.h"

#include <QtEndian>

namespace cfrt {
namespace {

// Continuation bytes have 10 as their top two bits; for example, 0xAC & 0xC0 == 0x80.
bool isContinuation(UInt8 byte)
{
    return (byte & 0xC0) == 0x80;
}

// Well-formed UTF-8 only: no overlong forms, no encoded surrogates, nothing
// above U+10FFFF, no truncated sequences.
std::optional<QString> decodeUtf8(const UInt8 *p, CFIndex length)
{
    // Each UTF-8 byte yields at most one UTF-16 unit, so length units always suffice.
    QString text;
    text.reserve(length);
    CFIndex i = 0;
    while (i < length) {
        const UInt8 lead = p[i];
        if (lead < 0x80) {
            text.append(QChar(lead));
            ++i;
            continue;
        }
        // low and high bound only the second byte. Narrowing them per lead byte rejects overlong
        // forms (E0 needs A0 or more, F0 needs 90 or more), encoded surrogates (ED allows at most
        // 9F) and values past U+10FFFF (F4 allows at most 8F).
        int extra = 0;
        UInt8 low = 0x80;
        UInt8 high = 0xBF;
        char32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            // Leads C0, C1, F5 and above, and stray continuation bytes start no valid sequence.
            return std::nullopt;
        }
        // The lead and all its extra bytes must remain. For E2 82 at the end, length - i is 2 and
        // extra is 2, so the sequence is refused as truncated.
        if (length - i <= extra)
            return std::nullopt;
        if (p[i + 1] < low || p[i + 1] > high)
            return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
        for (int k = 1; k <= extra; ++k) {
            if (!isContinuation(p[i + k]))
                return std::nullopt;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // Appended by hand: Qt's UCS-4 conversion would drop a U+FEFF.
        if (QChar::requiresSurrogates(code)) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            text.append(QChar(static_cast<char16_t>(code)));
        }
        i += extra + 1;
    }
    return text;
}

std::optional<QString> decodeUtf16(const UInt8 *p, CFIndex length, bool bigEndian)
{
    // An odd byte count cannot be split into 16-bit units, so it is refused.
    if (length % 2 != 0)
        return std::nullopt;
    QString text(length / 2, Qt::Uninitialized);
    for (CFIndex i = 0; i < length / 2; ++i)
        text[i] = QChar(bigEndian ? qFromBigEndian<quint16>(p + 2 * i)
                                  : qFromLittleEndian<quint16>(p + 2 * i));
    return text;
}

// Used when kCFStringEncodingUnicode gives no byte order, so such text is read and written in the
// host's order.
constexpr bool kHostIsBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN;

} // namespace

bool isKnownEncoding(CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingASCII:
    case kCFStringEncodingUnicode:
    case kCFStringEncodingUTF8:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
        return true;
    default:
        return false;
    }
}

std::optional<QString> decode(const UInt8 *bytes, CFIndex length, CFStringEncoding encoding,
                              bool external)
{
    // A null pointer is accepted only with length 0, which yields empty text.
    if (length < 0 || (length > 0 && !bytes))
        return std::nullopt;
    switch (encoding) {
    case kCFStringEncodingMacRoman:
        // fromRawData wraps the caller's bytes without copying them for the duration of the call.
        return macroman::decode(
            QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), length));
    case kCFStringEncodingISOLatin1:
        return QString::fromLatin1(reinterpret_cast<const char *>(bytes), length);
    case kCFStringEncodingASCII:
        // ASCII is Latin-1 restricted to bytes below 0x80; any higher byte fails the whole buffer.
        for (CFIndex i = 0; i < length; ++i) {
            if (bytes[i] >= 0x80)
                return std::nullopt;
        }
        return QString::fromLatin1(reinterpret_cast<const char *>(bytes), length);
    case kCFStringEncodingUTF8:
        // Only external input drops a leading EF BB BF mark; otherwise the mark stays in the text
        // as a U+FEFF character.
        if (external && length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
            return decodeUtf8(bytes + 3, length - 3);
        return decodeUtf8(bytes, length);
    case kCFStringEncodingUnicode:
        // A mark picks the order and is consumed: FE FF means big-endian and FF FE means
        // little-endian.
        if (external && length >= 2) {
            if (bytes[0] == 0xFE && bytes[1] == 0xFF)
                return decodeUtf16(bytes + 2, length - 2, true);
            if (bytes[0] == 0xFF && bytes[1] == 0xFE)
                return decodeUtf16(bytes + 2, length - 2, false);
        }
        // An external representation without a mark is big-endian.
        return decodeUtf16(bytes, length, external || kHostIsBigEndian);
    case kCFStringEncodingUTF16BE:
        return decodeUtf16(bytes, length, true);
    case kCFStringEncodingUTF16LE:
        return decodeUtf16(bytes, length, false);
    default:
        return std::nullopt;
    }
}

int encodeChar(const QString &text, qsizetype at, CFStringEncoding encoding, UInt8 out[4],
               int &outLength)
{
    const char16_t unit = text.at(at).unicode();
    // outLength is cleared first, so every refusal reports zero bytes written.
    outLength = 0;
    switch (encoding) {
    case kCFStringEncodingMacRoman: {
        unsigned char byte = 0;
        // MacRoman is looked up one UTF-16 unit at a time, so a character that needs a surrogate
        // pair never has a form here.
        if (!macroman::fromUnicode(unit, byte))
            return 0;
        out[0] = byte;
        outLength = 1;
        return 1;
    }
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingASCII:
        // ASCII accepts units below 0x80 and Latin-1 units below 0x100. For example, U+00E9 is one
        // byte in Latin-1 but is refused in ASCII.
        if (unit >= (encoding == kCFStringEncodingASCII ? 0x80 : 0x100))
            return 0;
        out[0] = static_cast<UInt8>(unit);
        outLength = 1;
        return 1;
    case kCFStringEncodingUTF8: {
        char32_t code = unit;
        int consumed = 1;
        // A high surrogate needs a low one right after it, and a lone low surrogate is refused.
        if (QChar::isHighSurrogate(unit)) {
            if (at + 1 >= text.size() || !text.at(at + 1).isLowSurrogate())
                return 0;
            code = QChar::surrogateToUcs4(unit, text.at(at + 1).unicode());
            consumed = 2;
        } else if (QChar::isLowSurrogate(unit)) {
            return 0;
        }
        // The byte count follows the code point: one byte below 0x80, two below 0x800, three below
        // 0x10000, else four. For example, the pair D83D DE00 is U+1F600, becomes F0 9F 98 80 and
        // consumes 2 units.
        if (code < 0x80) {
            out[outLength++] = static_cast<UInt8>(code);
        } else if (code < 0x800) {
            out[outLength++] = static_cast<UInt8>(0xC0 | (code >> 6));
            out[outLength++] = static_cast<UInt8>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out[outLength++] = static_cast<UInt8>(0xE0 | (code >> 12));
            out[outLength++] = static_cast<UInt8>(0x80 | ((code >> 6) & 0x3F));
            out[outLength++] = static_cast<UInt8>(0x80 | (code & 0x3F));
        } else {
            out[outLength++] = static_cast<UInt8>(0xF0 | (code >> 18));
            out[outLength++] = static_cast<UInt8>(0x80 | ((code >> 12) & 0x3F));
            out[outLength++] = static_cast<UInt8>(0x80 | ((code >> 6) & 0x3F));
            out[outLength++] = static_cast<UInt8>(0x80 | (code & 0x3F));
        }
        return consumed;
    }
    case kCFStringEncodingUnicode:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE: {
        // Each unit, surrogate or not, is written alone as two bytes, and no byte order mark is
        // emitted.
        const bool big = encoding == kCFStringEncodingUTF16BE ||
                         (encoding == kCFStringEncodingUnicode && kHostIsBigEndian);
        if (big)
            qToBigEndian<quint16>(unit, out);
        else
            qToLittleEndian<quint16>(unit, out);
        outLength = 2;
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace cfrt
