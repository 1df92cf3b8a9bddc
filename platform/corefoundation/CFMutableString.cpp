/*
 * Implements edits of CFString objects flagged mutable. Each edit builds the whole new text and
 * passes it to setText, which applies it only when it fits the maximum length, counted in UTF-16
 * units. CFStringDelete only shrinks the text, so it writes directly. Any target that is not a
 * mutable string is ignored.
 */
#include "corefoundation/CFMutableString.h"

#include "corefoundation/CFRuntime.h"

namespace {

cfrt::String *mutableOf(CFMutableStringRef ref)
{
    cfrt::String *s = cfrt::cast<cfrt::String>(ref, CFStringGetTypeID());
    return s && s->isMutable ? s : nullptr;
}

void setText(cfrt::String *s, QString text)
{
    // Over the limit the old text stays: with maxLength 5, appending "cd" to "abcd" changes
    // nothing rather than truncating.
    if (s->capacity > 0 && text.size() > s->capacity)
        return;
    s->text = std::move(text);
}

CFMutableStringRef makeMutable(CFIndex maxLength, QString text)
{
    if (maxLength < 0 || (maxLength > 0 && text.size() > maxLength))
        return nullptr;
    auto *s = cfrt::create<cfrt::String>(std::move(text));
    s->isMutable = true;
    s->capacity = maxLength;
    return cfrt::toRef<CFMutableStringRef>(s);
}

} // namespace

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex maxLength)
{
    return makeMutable(maxLength, QString());
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex maxLength,
                                             CFStringRef theString)
{
    if (cfrt::typeOf(theString) != CFStringGetTypeID())
        return nullptr;
    return makeMutable(maxLength, cfrt::stringText(theString));
}

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString)
{
    if (cfrt::String *s = mutableOf(theString))
        if (cfrt::typeOf(appendedString) == CFStringGetTypeID())
            setText(s, s->text + cfrt::stringText(appendedString));
}

void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar *chars, CFIndex numChars)
{
    // The UniChar units are read as QChar, both being 16-bit; null or empty input changes nothing.
    if (cfrt::String *s = mutableOf(theString))
        if (chars && numChars > 0)
            setText(s, s->text + QString(reinterpret_cast<const QChar *>(chars), numChars));
}

void CFStringAppendCString(CFMutableStringRef theString, const char *cStr,
                           CFStringEncoding encoding)
{
    // If CFStringCreateWithCString cannot convert the bytes, nothing is appended; the temporary
    // string is released afterwards.
    const CFStringRef appended = CFStringCreateWithCString(nullptr, cStr, encoding);
    if (!appended)
        return;
    CFStringAppend(theString, appended);
    CFRelease(appended);
}

void CFStringDelete(CFMutableStringRef theString, CFRange range)
{
    cfrt::String *s = mutableOf(theString);
    // The range must lie inside the text, and the subtraction avoids overflow of location plus
    // length.
    if (!s || range.location < 0 || range.length < 0 || range.location > s->text.size() ||
        range.length > s->text.size() - range.location)
        return;
    s->text.remove(range.location, range.length);
}

void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement)
{
    if (cfrt::String *s = mutableOf(theString))
        if (cfrt::typeOf(replacement) == CFStringGetTypeID())
            setText(s, cfrt::stringText(replacement));
}

void CFStringLowercase(CFMutableStringRef theString, CFLocaleRef)
{
    // The locale is not used, and the result goes through setText, so the length limit still
    // applies.
    if (cfrt::String *s = mutableOf(theString))
        setText(s, s->text.toLower());
}

void CFStringUppercase(CFMutableStringRef theString, CFLocaleRef)
{
    if (cfrt::String *s = mutableOf(theString))
        setText(s, s->text.toUpper());
}
