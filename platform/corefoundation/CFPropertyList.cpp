/*
 * Reads and writes property lists by way of a plist node tree. Reading turns bytes into nodes with
 * plist::parse and then into CF objects with cfrt::fromNode; writing turns CF objects into nodes
 * with cfrt::toNode and then into binary or XML bytes. The public entry points differ only in
 * where bytes come from or go (CFData, a read stream, a write stream) and in how a failure is
 * reported: a CFError in the Cocoa domain or a plain CFString. Each entry point with an error
 * out-parameter clears it first, so on success it stays NULL.
 */
#include "corefoundation/CFPropertyList.h"

#include "corefoundation/CFError.h"
#include "corefoundation/CFRuntime.h"
#include "corefoundation/CFStream.h"
#include "corefoundation/PlistBinary.h"
#include "corefoundation/PlistBridge.h"
#include "corefoundation/PlistParse.h"
#include "corefoundation/PlistXml.h"

#include <cstring>

namespace {

// The message becomes both the description and the localized description; the dictionary's
// callbacks retain the string, so the local reference can be dropped.
CFErrorRef makeError(CFIndex code, const QString &message)
{
    const CFStringRef text = cfrt::createString(message);
    const void *keys[] = {kCFErrorDescriptionKey, kCFErrorLocalizedDescriptionKey};
    const void *values[] = {text, text};
    const CFDictionaryRef info = CFDictionaryCreate(
        nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const CFErrorRef error = CFErrorCreate(nullptr, kCFErrorDomainCocoa, code, info);
    CFRelease(info);
    CFRelease(text);
    return error;
}

// With a NULL error pointer the message is discarded and no error object is made.
void report(CFErrorRef *error, CFIndex code, const QString &message)
{
    if (error)
        *error = makeError(code, message);
}

CFPropertyListRef parse(const QByteArray &bytes, CFOptionFlags options,
                        CFPropertyListFormat *format, QString *message)
{
    if (bytes.isEmpty()) {
        *message = QStringLiteral("empty property list");
        return nullptr;
    }
    // The format is judged from the input before parsing and is used only to report it once
    // parsing has succeeded.
    const bool binary = plist::looksBinary(bytes);
    // The tree and the objects made from it together may take memory in
    // proportion to the input, however the list is built: both are charged
    // to one budget.
    plist::MemoryBudget budget(plist::memoryBudget(uint64_t(bytes.size())));
    const plist::NodePtr root = plist::parse(bytes, message, budget);
    if (!root)
        return nullptr;
    const CFPropertyListRef value = cfrt::fromNode(root, options, budget, message);
    if (!value)
        return nullptr;
    // *format is written only on success, so a failed parse leaves the caller's value untouched.
    if (format)
        *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    return value;
}

QByteArray encode(CFPropertyListRef value, CFPropertyListFormat format, QString *message)
{
    // The OpenStep format and any unknown value are refused before conversion; for example, format
    // 1 gives "property-list format 1 is not supported".
    if (format != kCFPropertyListBinaryFormat_v1_0 && format != kCFPropertyListXMLFormat_v1_0) {
        *message = QStringLiteral("property-list format %1 is not supported").arg(format);
        return {};
    }
    // Conversion fails for a value that is no property list, leaving the message from toNode.
    const plist::NodePtr root = cfrt::toNode(value, message);
    if (!root)
        return {};
    return format == kCFPropertyListBinaryFormat_v1_0 ? plist::writeBinary(root, message)
                                                      : plist::writeXml(root, message);
}

QByteArray bytesOf(CFDataRef data)
{
    return QByteArray(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                      CFDataGetLength(data));
}

// Why the stream refused a write: the system's reason (a full disk says
// so) when the stream has one.
QString writeErrorText(CFWriteStreamRef stream)
{
    const CFErrorRef error = CFWriteStreamCopyError(stream);
    if (!error)
        return QStringLiteral("stream could not be written");
    const CFIndex code = CFErrorGetCode(error);
    const bool posix = CFEqual(CFErrorGetDomain(error), kCFErrorDomainPOSIX);
    CFRelease(error);
    return posix && code > 0 ? QString::fromLocal8Bit(std::strerror(int(code)))
                             : QStringLiteral("stream could not be written");
}

// Writes everything or reports how far it got.
CFIndex writeAll(CFWriteStreamRef stream, const QByteArray &bytes, QString *message)
{
    // A short write is retried from where it stopped: for 100 bytes written as 60 then 40, the
    // loop returns 100.
    CFIndex done = 0;
    while (done < bytes.size()) {
        const CFIndex n = CFWriteStreamWrite(
            stream, reinterpret_cast<const UInt8 *>(bytes.constData()) + done, bytes.size() - done);
        // Any return of 0 or less ends the loop with 0, whatever was written before, and callers
        // treat 0 as failure.
        if (n <= 0) {
            *message = n == 0 ? QStringLiteral("stream is full") : writeErrorText(stream);
            return 0;
        }
        done += n;
    }
    return done;
}

} // namespace

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption,
                                                  CFStringRef *errorString)
{
    if (errorString)
        *errorString = nullptr;
    // This message stays only when the input is not CFData; parse replaces it on every other
    // failure. The bytes go to the same detecting parser, so binary input is read here too.
    QString message = QStringLiteral("no data");
    const CFPropertyListRef value =
        cfrt::typeOf(xmlData) == CFDataGetTypeID()
            ? parse(bytesOf(xmlData), mutabilityOption, nullptr, &message)
            : nullptr;
    if (!value && errorString)
        *errorString = cfrt::createString(message);
    return value;
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat *format,
                                               CFErrorRef *error)
{
    if (error)
        *error = nullptr;
    QString message = QStringLiteral("no data");
    const CFPropertyListRef value = cfrt::typeOf(data) == CFDataGetTypeID()
                                        ? parse(bytesOf(data), options, format, &message)
                                        : nullptr;
    // Every read failure, bad input type included, is reported with code 3840.
    if (!value)
        report(error, kCFPropertyListReadCorruptError, message);
    return value;
}

CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef, CFReadStreamRef stream,
                                                 CFIndex streamLength, CFOptionFlags options,
                                                 CFPropertyListFormat *format, CFErrorRef *error)
{
    if (error)
        *error = nullptr;
    // A positive length caps the read at the smaller of that length and one byte past the maximum
    // input; otherwise only the maximum caps it. An over-long stream therefore yields one byte
    // more than the maximum instead of stopping exactly at it.
    const qsizetype limit = streamLength > 0
                                ? std::min<qsizetype>(streamLength, plist::kMaxInputBytes + 1)
                                : plist::kMaxInputBytes + 1;
    QByteArray bytes;
    UInt8 buffer[65536];
    while (bytes.size() < limit) {
        // Each read asks for no more than the room left: with a limit of 100000, the first read
        // asks for 65536 and the second for at most 34464.
        const CFIndex n = CFReadStreamRead(stream, buffer,
                                           std::min<CFIndex>(sizeof buffer, limit - bytes.size()));
        // A read error discards everything read so far.
        if (n < 0) {
            report(error, kCFPropertyListReadCorruptError, QStringLiteral("stream read failed"));
            return nullptr;
        }
        if (n == 0)
            break;
        bytes.append(reinterpret_cast<const char *>(buffer), n);
    }
    QString message;
    // An empty stream reaches parse and fails as an empty property list.
    const CFPropertyListRef value = parse(bytes, options, format, &message);
    if (!value)
        report(error, kCFPropertyListReadCorruptError, message);
    return value;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef *error)
{
    if (error)
        *error = nullptr;
    QString message;
    const QByteArray bytes = encode(propertyList, format, &message);
    // encode returns empty bytes exactly when it fails, so empty output is taken as an invalid
    // list or format (code 3852).
    if (bytes.isEmpty()) {
        report(error, kCFPropertyListWriteInvalidError, message);
        return nullptr;
    }
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()), bytes.size());
}

CFIndex CFPropertyListWrite(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                            CFPropertyListFormat format, CFOptionFlags, CFErrorRef *error)
{
    if (error)
        *error = nullptr;
    QString message;
    const QByteArray bytes = encode(propertyList, format, &message);
    if (bytes.isEmpty()) {
        report(error, kCFPropertyListWriteInvalidError, message);
        return 0;
    }
    const CFIndex written = writeAll(stream, bytes, &message);
    // Only a stream failure gets code 3851; encoding failures have already returned with 3852.
    if (written == 0)
        report(error, kCFPropertyListWriteStreamError, message);
    return written;
}

CFIndex CFPropertyListWriteToStream(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                                    CFPropertyListFormat format, CFStringRef *errorString)
{
    if (errorString)
        *errorString = nullptr;
    QString message;
    const QByteArray bytes = encode(propertyList, format, &message);
    // The stream is not touched when encoding fails; the message then comes from encode, otherwise
    // from writeAll.
    const CFIndex written = bytes.isEmpty() ? 0 : writeAll(stream, bytes, &message);
    if (written == 0 && errorString)
        *errorString = cfrt::createString(message);
    return written;
}

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format)
{
    if (format != kCFPropertyListBinaryFormat_v1_0 && format != kCFPropertyListXMLFormat_v1_0)
        return false;
    QString message;
    // Validity is decided by encoding the whole list, so it costs a full encoding, and a list that
    // only binary can hold is invalid for XML.
    return !encode(plist, format, &message).isEmpty();
}

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption)
{
    QString message;
    // The copy is made by a round trip through the node tree, with mutabilityOption passed to
    // fromNode as a parse's options are.
    return cfrt::fromNode(cfrt::toNode(propertyList, &message), mutabilityOption);
}
