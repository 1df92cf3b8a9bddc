#include "corefoundation/PlistXml.h"

#include <QStringDecoder>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace plist {

namespace {

constexpr int64_t kSecondsFrom1970To2001 = 978307200;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

int daysInMonth(int year, int month)
{
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool digits(QStringView text, qsizetype from, qsizetype count, int *value)
{
    *value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        *value = *value * 10 + (c - u'0');
    }
    return true;
}

bool parseInteger(QStringView text, int64_t *value)
{
    const QByteArray ascii = text.trimmed().toLatin1();
    const char *begin = ascii.constData();
    const char *end = begin + ascii.size();
    bool negative = false;
    if (begin != end && (*begin == '-' || *begin == '+'))
        negative = *begin++ == '-';
    int base = 10;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, magnitude, base);
    if (begin == end || ec != std::errc() || ptr != end)
        return false;
    if (negative) {
        if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1)
            return false;
        *value = int64_t(0 - magnitude);
    } else {
        if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()))
            return false;
        *value = int64_t(magnitude);
    }
    return true;
}

bool parseReal(QStringView text, double *value)
{
    QByteArray ascii = text.trimmed().toLatin1().toLower();
    const bool negative = ascii.startsWith('-');
    const QByteArray bare = (negative || ascii.startsWith('+')) ? ascii.mid(1) : ascii;
    if (bare == "nan") {
        *value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (bare == "inf" || bare == "infinity") {
        *value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (ascii.startsWith('+'))
        ascii.remove(0, 1);
    const char *end = ascii.constData() + ascii.size();
    const auto [ptr, ec] = std::from_chars(ascii.constData(), end, *value);
    return !ascii.isEmpty() && ec == std::errc() && ptr == end;
}

QString formatReal(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-infinity") : QStringLiteral("+infinity");
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, ec == std::errc() ? ptr - buffer : 0);
}

bool representableInXml(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// Markup that property lists never carry and that the stream reader handles
// at a cost beyond the input's size: it compares each attribute of a start
// tag with the ones before it, each element with every namespace declaration
// in scope, and each element with every attribute default its DTD declares.
// A linear scan ahead of the reader refuses a document type with an internal
// subset, any namespace declaration and any attribute other than `version`
// on the root element; what is left (comments, processing instructions,
// CDATA, the document type line) it only steps over. Anything else odd is
// left for the reader to report. It scans the very text the reader is then
// handed (see decodedText); the message is empty when the document may be
// read.
QString refusedMarkup(QStringView text)
{
    const qsizetype size = text.size();
    const auto at = [&text](qsizetype i) { return char32_t(text[i].unicode()); };
    qsizetype line = 1;
    qsizetype lineCountedTo = 0;
    const auto refuse = [&](const char *what, qsizetype where) {
        for (; lineCountedTo < where && lineCountedTo < size; ++lineCountedTo)
            line += at(lineCountedTo) == u'\n';
        return QStringLiteral("%1 (line %2)").arg(QLatin1String(what)).arg(line);
    };
    const auto isSpace = [](char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const auto startsWith = [&](qsizetype i, const char *text) {
        for (; *text; ++text, ++i)
            if (i >= size || at(i) != char32_t(uchar(*text)))
                return false;
        return true;
    };
    // The index just past `end` from i on, or size.
    const auto skipPast = [&](qsizetype i, const char *end) {
        for (; i < size; ++i)
            if (startsWith(i, end))
                return i + qsizetype(std::strlen(end));
        return size;
    };
    bool rootSeen = false;
    qsizetype i = 0;
    while (i < size) {
        if (at(i) != u'<') {
            ++i;
            continue;
        }
        const qsizetype tag = i;
        if (startsWith(i, "<?")) {
            i = skipPast(i + 2, "?>");
        } else if (startsWith(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (startsWith(i, "<!")) {
            // The document type line: quoted identifiers, then '>'. A '['
            // outside quotes opens an internal subset.
            char32_t quote = 0;
            for (i += 2; i < size; ++i) {
                const char32_t c = at(i);
                if (quote) {
                    quote = c == quote ? 0 : quote;
                } else if (c == u'"' || c == u'\'') {
                    quote = c;
                } else if (c == u'[') {
                    return refuse("document type with declarations", tag);
                } else if (c == u'>') {
                    ++i;
                    break;
                }
            }
        } else if (startsWith(i, "</")) {
            i = skipPast(i + 2, ">");
        } else {
            // A start tag: its name, then at most the root's version.
            ++i;
            while (i < size && !isSpace(at(i)) && at(i) != u'>' && at(i) != u'/')
                ++i;
            const bool root = !rootSeen;
            rootSeen = true;
            int attributes = 0;
            while (i < size) {
                while (i < size && isSpace(at(i)))
                    ++i;
                if (i >= size || at(i) == u'>' || at(i) == u'/')
                    break;
                const qsizetype name = i;
                while (i < size && !isSpace(at(i)) && at(i) != u'=' && at(i) != u'>' &&
                       at(i) != u'/')
                    ++i;
                if (startsWith(name, "xmlns"))
                    return refuse("namespace declaration", tag);
                if (!root || ++attributes > 1 || i - name != 7 || !startsWith(name, "version"))
                    return refuse("attribute other than the root's version", tag);
                while (i < size && isSpace(at(i)))
                    ++i;
                if (i >= size || at(i) != u'=')
                    break; // malformed: the reader says so
                ++i;
                while (i < size && isSpace(at(i)))
                    ++i;
                if (i >= size || (at(i) != u'"' && at(i) != u'\''))
                    break;
                const char32_t quote = at(i);
                for (++i; i < size && at(i) != quote; ++i) {
                }
                ++i;
            }
            i = skipPast(i, ">");
        }
    }
    return {};
}

// The byte-order marks a property list may begin with, and the encoding
// each one means.
struct ByteOrderMark {
    QByteArrayView bytes;
    QStringConverter::Encoding encoding;
    const char *family; // the encoding the declaration must name
};

// The document's text as the reader will see it, or why it is refused.
// Property lists are UTF-8 (a UTF-16 or UTF-32 one begins with its
// byte-order mark); an XML declaration may name only that encoding. The
// stream reader would switch to any codec a declaration names (UTF-7,
// EBCDIC), in which markup need not be spelt with the bytes of '<': so the
// bytes are decoded here, once, and the reader is handed this same text,
// which it takes as decoded (it ignores the declaration of a text).
QString decodedText(const QByteArray &bytes, QString *refused)
{
    // UTF-32 first: its little-endian mark begins with UTF-16's.
    static const ByteOrderMark kMarks[] = {
        {QByteArrayView("\xFF\xFE\0\0", 4), QStringConverter::Utf32LE, "UTF-32"},
        {QByteArrayView("\0\0\xFE\xFF", 4), QStringConverter::Utf32BE, "UTF-32"},
        {QByteArrayView("\xEF\xBB\xBF", 3), QStringConverter::Utf8, "UTF-8"},
        {QByteArrayView("\xFF\xFE", 2), QStringConverter::Utf16LE, "UTF-16"},
        {QByteArrayView("\xFE\xFF", 2), QStringConverter::Utf16BE, "UTF-16"},
    };
    QByteArrayView body = bytes;
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    const char *family = "UTF-8";
    for (const ByteOrderMark &mark : kMarks) {
        if (body.startsWith(mark.bytes)) {
            body = body.sliced(mark.bytes.size());
            encoding = mark.encoding;
            family = mark.family;
            break;
        }
    }
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    // What the declaration names is told first: it says why the rest is
    // not in the encoding read.
    const auto checked = [&]() -> QString {
        if (!decoder.hasError())
            return text;
        *refused = QStringLiteral("text that is not %1").arg(QLatin1String(family));
        return {};
    };
    // <?xml version="1.0" encoding="..." standalone="..."?>: name="value"
    // pairs, either quote, spaces around '='.
    const auto isSpace = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
    };
    if (!text.startsWith(u"<?xml") || text.size() < 6 || !isSpace(text[5]))
        return checked();
    const qsizetype end = text.indexOf(u"?>", 5);
    const QStringView declaration = QStringView(text).sliced(5, (end < 0 ? text.size() : end) - 5);
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < declaration.size() && isSpace(declaration[i]))
            ++i;
    };
    while (true) {
        skipSpace();
        const qsizetype name = i;
        while (i < declaration.size() && !isSpace(declaration[i]) && declaration[i] != u'=')
            ++i;
        if (i == name)
            break;
        const QStringView key = declaration.sliced(name, i - name);
        skipSpace();
        if (i >= declaration.size() || declaration[i] != u'=')
            break; // malformed: the reader says so
        ++i;
        skipSpace();
        if (i >= declaration.size() || (declaration[i] != u'"' && declaration[i] != u'\''))
            break;
        const QChar quote = declaration[i];
        const qsizetype value = ++i;
        while (i < declaration.size() && declaration[i] != quote)
            ++i;
        const QStringView named = declaration.sliced(value, i - value);
        ++i;
        if (key != u"encoding")
            continue;
        // UTF-16 and UTF-32 may name their byte order too.
        const QLatin1String expected(family);
        const bool same =
            named.compare(expected, Qt::CaseInsensitive) == 0 ||
            (encoding != QStringConverter::Utf8 && named.size() == expected.size() + 2 &&
             named.startsWith(expected, Qt::CaseInsensitive) &&
             named.sliced(expected.size())
                     .compare(encoding == QStringConverter::Utf16LE ||
                                      encoding == QStringConverter::Utf32LE
                                  ? QLatin1String("LE")
                                  : QLatin1String("BE"),
                              Qt::CaseInsensitive) == 0);
        if (!same) {
            *refused = QStringLiteral("encoding other than %1 declared (line 1)")
                           .arg(QLatin1String(family));
            return {};
        }
    }
    return checked();
}

class XmlReader {
public:
    // The reader takes the text as decoded: a declared encoding is not
    // honoured again.
    XmlReader(const QString &text, MemoryBudget &budget) : mXml(text), mBudget(budget) {}

    NodePtr parse(QString *error)
    {
        NodePtr root = parseDocument();
        if (!root && error)
            *error = mError;
        return root;
    }

private:
    NodePtr fail(const QString &message)
    {
        if (mError.isEmpty())
            mError = QStringLiteral("%1 (line %2)").arg(message).arg(mXml.lineNumber());
        return nullptr;
    }

    // Counts what is about to be made or copied.
    bool charge(uint64_t bytes)
    {
        if (mBudget.charge(bytes))
            return true;
        fail(QString::fromLatin1(kOverBudget));
        return false;
    }

    NodePtr xmlError()
    {
        return fail(mXml.hasError() ? mXml.errorString() : QStringLiteral("unexpected end"));
    }

    // The next start or end element; text must be whitespace only.
    bool nextElement()
    {
        while (!mXml.atEnd()) {
            switch (mXml.readNext()) {
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::Characters:
                if (!mXml.isWhitespace()) {
                    fail(QStringLiteral("unexpected text"));
                    return false;
                }
                break;
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("unresolved entity"));
                return false;
            case QXmlStreamReader::Invalid:
                xmlError();
                return false;
            case QXmlStreamReader::DTD:
                // Property lists declare no entities (the writer declares
                // none). The reader would drop external ones silently, and
                // an internal one named many times would expand to far more
                // text than the file holds: a list that declares any is
                // refused.
                if (!mXml.entityDeclarations().isEmpty()) {
                    fail(QStringLiteral("entity declaration"));
                    return false;
                }
                break;
            default: // declaration, comments, processing instructions
                break;
            }
        }
        xmlError();
        return false;
    }

    NodePtr parseDocument()
    {
        if (!nextElement() || !mXml.isStartElement())
            return mError.isEmpty() ? fail(QStringLiteral("no root element")) : nullptr;
        NodePtr root;
        if (mXml.name() == u"plist") {
            if (!nextElement())
                return nullptr;
            if (!mXml.isStartElement())
                return fail(QStringLiteral("empty plist element"));
            root = value(0);
            if (!root)
                return nullptr;
            if (!nextElement() || !mXml.isEndElement())
                return mError.isEmpty() ? fail(QStringLiteral("more than one root value"))
                                        : nullptr;
        } else {
            root = value(0);
            if (!root)
                return nullptr;
        }
        // Only comments and whitespace may follow; the reader reports the rest.
        while (!mXml.atEnd()) {
            const auto token = mXml.readNext();
            if (token == QXmlStreamReader::Invalid)
                return xmlError();
            if (token == QXmlStreamReader::StartElement ||
                (token == QXmlStreamReader::Characters && !mXml.isWhitespace()))
                return fail(QStringLiteral("content after the root value"));
        }
        return root;
    }

    // The text of a simple element; nested elements and entities that the
    // reader could not resolve (external ones) are errors.
    bool text(QString *out)
    {
        out->clear();
        while (!mXml.atEnd()) {
            switch (mXml.readNext()) {
            case QXmlStreamReader::Characters:
                if (!charge(2 * uint64_t(mXml.text().size())))
                    return false;
                out->append(mXml.text());
                break;
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::StartElement:
                fail(QStringLiteral("unexpected element inside <%1>").arg(mXml.name()));
                return false;
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("unresolved entity"));
                return false;
            case QXmlStreamReader::Invalid:
                xmlError();
                return false;
            default: // comments, processing instructions
                break;
            }
        }
        xmlError();
        return false;
    }

    // Parses the value whose start element is the current token, `depth`
    // levels below the root (the root is level 0, as the binary reader and
    // both writers count); on return the current token is its end element.
    NodePtr value(int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("property list nested too deeply"));
        if (++mObjects > kMaxObjects)
            return fail(QStringLiteral("too many objects"));
        if (!charge(kObjectCost))
            return nullptr;
        const QStringView name = mXml.name();
        if (name == u"dict")
            return dictionary(depth);
        if (name == u"array")
            return array(depth);
        QString content;
        if (name == u"string") {
            if (!text(&content))
                return nullptr;
            return Node::makeString(content);
        }
        if (name == u"true" || name == u"false") {
            const bool value = name == u"true";
            if (!text(&content))
                return nullptr;
            if (!content.trimmed().isEmpty())
                return fail(QStringLiteral("text inside a Boolean"));
            return Node::makeBoolean(value);
        }
        if (name == u"integer") {
            int64_t number = 0;
            if (!text(&content))
                return nullptr;
            if (!parseInteger(content, &number))
                return fail(QStringLiteral("bad integer"));
            return Node::makeInteger(number);
        }
        if (name == u"real") {
            double number = 0;
            if (!text(&content))
                return nullptr;
            if (!parseReal(content, &number))
                return fail(QStringLiteral("bad real"));
            return Node::makeReal(number);
        }
        if (name == u"date") {
            double time = 0;
            if (!text(&content))
                return nullptr;
            if (!parseIsoDate(content.trimmed(), &time))
                return fail(QStringLiteral("bad date"));
            return Node::makeDate(time);
        }
        if (name == u"data") {
            if (!text(&content))
                return nullptr;
            QByteArray base64 = content.toLatin1();
            base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
            // Four characters give at most three bytes.
            if (!charge(uint64_t(base64.size()) / 4 * 3 + 3))
                return nullptr;
            auto decoded =
                QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return fail(QStringLiteral("bad base64 data"));
            return Node::makeData(std::move(*decoded));
        }
        return fail(QStringLiteral("unknown element <%1>").arg(name));
    }

    NodePtr array(int depth)
    {
        std::vector<NodePtr> items;
        while (nextElement()) {
            if (mXml.isEndElement())
                return Node::makeArray(std::move(items));
            NodePtr item = value(depth + 1);
            if (!item || !charge(kSlotCost))
                return nullptr;
            items.push_back(std::move(item));
        }
        return nullptr;
    }

    NodePtr dictionary(int depth)
    {
        std::vector<DictEntry> entries;
        while (nextElement()) {
            if (mXml.isEndElement())
                return Node::makeDictionary(std::move(entries));
            if (mXml.name() != u"key")
                return fail(QStringLiteral("dictionary entry without key"));
            QString key;
            if (!text(&key))
                return nullptr;
            if (!nextElement())
                return nullptr;
            if (!mXml.isStartElement())
                return fail(QStringLiteral("key without value"));
            NodePtr item = value(depth + 1);
            if (!item || !charge(kEntryCost))
                return nullptr;
            entries.emplace_back(std::move(key), std::move(item));
        }
        return nullptr;
    }

    QXmlStreamReader mXml;
    MemoryBudget &mBudget;
    uint64_t mObjects = 0;
    QString mError;
};

class XmlWriter {
public:
    QByteArray write(const NodePtr &root, QString *error)
    {
        QByteArray out;
        {
            QXmlStreamWriter xml(&out);
            xml.setAutoFormatting(true);
            xml.setAutoFormattingIndent(-1); // one tab per level
            xml.writeStartDocument();
            xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
            xml.writeStartElement(QStringLiteral("plist"));
            xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
            mOut = &out;
            if (!root)
                mError = QStringLiteral("no value to write");
            else if (!fitsAtDepth(*root, 0))
                mError = QStringLiteral("property list nested too deeply");
            else
                value(xml, *root, 0);
            xml.writeEndElement();
            xml.writeEndDocument();
        }
        // Never more than the reader takes: a list written is one read back.
        if (mError.isEmpty() && out.size() > kMaxInputBytes)
            mError = QStringLiteral("property list too large to write as XML");
        if (!mError.isEmpty()) {
            if (error)
                *error = mError;
            return {};
        }
        return out;
    }

private:
    bool string(QXmlStreamWriter &xml, const QString &element, const QString &text)
    {
        if (!representableInXml(text)) {
            mError = QStringLiteral("string holds characters that XML cannot express");
            return false;
        }
        // A raw carriage return would come back as a line feed (XML
        // normalises line ends), so it is written as a character reference.
        xml.writeStartElement(element);
        const QStringList parts = text.split(u'\r');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                xml.writeEntityReference(QStringLiteral("#13"));
            if (!parts[i].isEmpty())
                xml.writeCharacters(parts[i]);
        }
        xml.writeEndElement();
        return true;
    }

    // XML cannot share: a container that appears in many places is written
    // out at each of them. Both the values written and the output are
    // bounded by what the reader accepts, so a small list that shares much
    // fails here instead of growing without bound. Containers are walked
    // with an explicit stack.
    void value(QXmlStreamWriter &xml, const Node &root, int depth)
    {
        struct Frame {
            const Node *node;
            size_t next;
        };
        std::vector<Frame> open;
        if (start(xml, root, depth))
            open.push_back({&root, 0});
        while (!open.empty() && mError.isEmpty()) {
            Frame &frame = open.back();
            const Node &node = *frame.node;
            const bool dict = node.kind == Kind::Dictionary;
            const size_t count = dict ? node.dictionary.size() : node.array.size();
            if (frame.next == count) {
                xml.writeEndElement();
                open.pop_back();
                continue;
            }
            const size_t i = frame.next++;
            const Node *item = dict ? node.dictionary[i].second.get() : node.array[i].get();
            if (!item || (dict && !string(xml, QStringLiteral("key"), node.dictionary[i].first)))
                continue;
            if (start(xml, *item, depth + int(open.size())))
                open.push_back({item, 0});
        }
    }

    // Writes a value whole, or the start of a container (true: its items
    // follow).
    bool start(QXmlStreamWriter &xml, const Node &node, int depth)
    {
        if (!mError.isEmpty())
            return false;
        if (depth > kMaxDepth) {
            mError = QStringLiteral("property list nested too deeply");
            return false;
        }
        if (++mValues > kMaxObjects || mOut->size() > kMaxInputBytes) {
            mError = QStringLiteral("property list too large to write as XML");
            return false;
        }
        switch (node.kind) {
        case Kind::Boolean:
            xml.writeEmptyElement(node.boolean ? QStringLiteral("true") : QStringLiteral("false"));
            break;
        case Kind::Integer:
            xml.writeTextElement(QStringLiteral("integer"), QString::number(node.integer));
            break;
        case Kind::Real:
            xml.writeTextElement(QStringLiteral("real"), formatReal(node.real));
            break;
        case Kind::Date:
            if (!isoDateCanHold(node.real)) {
                mError = QStringLiteral("date cannot be written as XML");
                return false;
            }
            xml.writeTextElement(QStringLiteral("date"), formatIsoDate(node.real));
            break;
        case Kind::Data:
            xml.writeTextElement(QStringLiteral("data"), QString::fromLatin1(node.data.toBase64()));
            break;
        case Kind::String:
            string(xml, QStringLiteral("string"), node.string);
            break;
        case Kind::Array:
            xml.writeStartElement(QStringLiteral("array"));
            return true;
        case Kind::Dictionary:
            xml.writeStartElement(QStringLiteral("dict"));
            return true;
        }
        return false;
    }

    QByteArray *mOut = nullptr;
    uint64_t mValues = 0;
    QString mError;
};

} // namespace

bool parseIsoDate(QStringView text, double *absoluteTime)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' ||
        text[13] != u':' || text[16] != u':' || text[19] != u'Z')
        return false;
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, &year) || !digits(text, 5, 2, &month) || !digits(text, 8, 2, &day) ||
        !digits(text, 11, 2, &hour) || !digits(text, 14, 2, &minute) ||
        !digits(text, 17, 2, &second))
        return false;
    // What the writer can write back, and only days the month has.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    const int64_t days = daysFromCivil(year, unsigned(month), unsigned(day));
    const int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
    *absoluteTime = double(unixSeconds - kSecondsFrom1970To2001);
    return true;
}

namespace {
constexpr double kFirstIsoSecond = -63113904000.0; // 0001-01-01 00:00:00
constexpr double kLastIsoSecond = 252423993599.0;  // 9999-12-31 23:59:59
} // namespace

bool isoDateCanHold(double absoluteTime)
{
    const double t = std::floor(absoluteTime);
    return t >= kFirstIsoSecond && t <= kLastIsoSecond; // false for NaN
}

QString formatIsoDate(double absoluteTime)
{
    // Whole seconds, rounded down; outside four-digit years the text is
    // clamped so the output always parses.
    constexpr double kMin = kFirstIsoSecond;
    constexpr double kMax = kLastIsoSecond;
    double t = std::isnan(absoluteTime) ? 0 : std::floor(absoluteTime);
    t = std::clamp(t, kMin, kMax);
    const int64_t unixSeconds = int64_t(t) + kSecondsFrom1970To2001;
    int64_t days = unixSeconds / 86400;
    int64_t rest = unixSeconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year;
    unsigned month, day;
    civilFromDays(days, &year, &month, &day);
    return QString::asprintf("%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", (long long)year, month, day,
                             (long long)(rest / 3600), (long long)(rest / 60 % 60),
                             (long long)(rest % 60));
}

NodePtr parseXml(const QByteArray &bytes, QString *error, MemoryBudget &budget)
{
    if (bytes.size() > kMaxInputBytes) {
        if (error)
            *error = QStringLiteral("property list too large");
        return nullptr;
    }
    QString refused;
    const QString text = decodedText(bytes, &refused);
    if (refused.isEmpty())
        refused = refusedMarkup(text);
    if (!refused.isEmpty()) {
        if (error)
            *error = refused;
        return nullptr;
    }
    return XmlReader(text, budget).parse(error);
}

NodePtr parseXml(const QByteArray &bytes, QString *error)
{
    MemoryBudget budget(memoryBudget(uint64_t(bytes.size())));
    return parseXml(bytes, error, budget);
}

QByteArray writeXml(const NodePtr &root, QString *error)
{
    return XmlWriter().write(root, error);
}

} // namespace plist
