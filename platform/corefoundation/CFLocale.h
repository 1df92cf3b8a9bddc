#pragma once
// Locales: only the system (root) locale, whose case mappings are
// Unicode's default ones and never depend on the user's settings.
#include "corefoundation/CFString.h"

using CFLocaleRef = const struct __CFLocale *;

CFTypeID CFLocaleGetTypeID();
// The immortal system locale.
CFLocaleRef CFLocaleGetSystem();
// "" for the system locale.
CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);
