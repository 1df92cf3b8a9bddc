/*
 * Turns arbitrary bytes into one readable log line. escaped walks the message one UTF-8 sequence
 * at a time, keeping ordinary characters, writing backslash forms for four characters and \xNN per
 * byte for the other controls, the direction marks and any invalid byte; quoted and formatted
 * build on it to set outside names between quotes.
 */
#include "app/LogText.h"

#include <cstdint>

namespace {

// Length of the valid UTF-8 sequence at text[at] (overlong forms, surrogates
// and code points past U+10FFFF are not valid); 0 when there is none. The
// code point is stored in codePoint.
int utf8SequenceAt(const QByteArray &text, qsizetype at, char32_t &codePoint)
{
    const auto byte = [&](qsizetype i) { return uint8_t(text[i]); };
    const uint8_t lead = byte(at);
    int length;
    char32_t minimum;
    // Example: the bytes C3 A9 take the two-byte branch; codePoint starts as 0x03, then (0x03 <<
    // 6) | 0x29 gives 0xE9, which is at least 0x80, so the length is 2.
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        // Continuation bytes 80 to BF, the leads C0 and C1 (whose two-byte forms are always
        // overlong) and F5 to FF start no sequence.
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    // E0 80 80 decodes to 0, under the minimum 0x800, so an overlong form fails here, as does ED
    // A0 80, the surrogate 0xD800.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The invisible marks and embeddings that change the direction in which the
// text around them is shown: a name holding one could make a line read
// otherwise than it is written.
bool isDirectionControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void appendHex(QByteArray &out, uint8_t byte)
{
    static const char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

} // namespace

namespace logtext {

QByteArray escaped(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size());
    for (qsizetype at = 0; at < message.size();) {
        char32_t c = 0;
        const int length = utf8SequenceAt(message, at, c);
        // An invalid byte costs only itself: decoding restarts at the next byte, so one bad byte
        // cannot swallow a valid character after it.
        if (length == 0) {
            appendHex(out, uint8_t(message[at]));
            ++at;
            continue;
        }
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (isControl(c) || isDirectionControl(c)) {
            // Every byte of the character is written, so U+202E becomes \xE2\x80\xAE.
            for (int i = 0; i < length; ++i)
                appendHex(out, uint8_t(message[at + i]));
        } else
            out.append(message.constData() + at, length);
        at += length;
    }
    return out;
}

QByteArray quoted(const QByteArray &name)
{
    // Escaping runs first, so every backslash of the name is already doubled and the added \'
    // cannot be read as part of an escape.
    return '\'' + escaped(name).replace('\'', "\\'") + '\'';
}

QByteArray formatted(const QByteArray &format, std::initializer_list<QByteArray> names)
{
    QByteArray out;
    qsizetype textStart = 0;
    for (qsizetype at = 0; at + 1 < format.size(); ++at) {
        if (format[at] != '%' || format[at + 1] < '1' || format[at + 1] > '9')
            continue;
        const size_t index = size_t(format[at + 1] - '1');
        // A number beyond the names given is left in place and escaped with the surrounding text.
        if (index >= names.size())
            continue;
        out += escaped(format.mid(textStart, at - textStart));
        out += quoted(names.begin()[index]);
        textStart = at + 2;
        ++at;
    }
    out += escaped(format.mid(textStart));
    return out;
}

} // namespace logtext
