/*
 * Parses XML property-list data into wrapper objects and writes property lists to streams,
 * reporting the platform's error text through the error out-parameter.
 */
#include "cf/CFPropertyListIO.h"

#include "cf/CFText.h"
#include "corefoundation/CFPropertyList.h"

namespace CoreFoundation {

CFPropertyListPtr NewCFPropertyListFromXML(const CFDataPtr &data, int64_t mutability,
                                           QString &error)
{
    if (!data)
        throw NilObjectException();
    const auto bytes = static_cast<CFDataRef>(data->Operator_Convert());
    if (!bytes) {
        // Data without a reference never reaches the parser.
        error = QStringLiteral("no property-list data");
        return nullptr;
    }
    CFStringRef message = nullptr;
    const CFPropertyListRef value =
        CFPropertyListCreateFromXMLData(nullptr, bytes, CFOptionFlags(mutability), &message);
    // The message is converted whatever the outcome; it is kept as the error only when parsing
    // failed, and the error is cleared otherwise.
    const QString text = cftext::takeText(message);
    if (!value) {
        error = text;
        return nullptr;
    }
    error.clear();
    // The parse result is owned, and the same mutability goes to the factory so it can choose the
    // wrapper class.
    return std::dynamic_pointer_cast<CFPropertyList>(CFType::NewObject(value, true, mutability));
}

CFPropertyListPtr NewCFPropertyListFromXML(const QByteArray &text, int64_t mutability,
                                           QString &error)
{
    // The bytes are wrapped in an immutable CFData before parsing.
    return NewCFPropertyListFromXML(std::make_shared<CFData>(text), mutability, error);
}

bool Write(const CFPropertyListPtr &propertyList, const CFWriteStreamPtr &stream, int64_t format,
           QString &error)
{
    if (!propertyList || !stream)
        throw NilObjectException();
    CFStringRef message = nullptr;
    const CFIndex written = CFPropertyListWriteToStream(
        propertyList->Reference(),
        static_cast<CFWriteStreamRef>(const_cast<void *>(stream->Reference())), format, &message);
    error = cftext::takeText(message);
    // A write counts only when no message came back and at least one byte was written; e.g. 0
    // bytes with no message still answers false.
    return error.isEmpty() && written > 0;
}

} // namespace CoreFoundation
