#pragma once
// Preferences: one binary property list per application domain at
// "$XDG_CONFIG_HOME/<domain>.plist" (or "~/.config/<domain>.plist"). Every
// change is written through at once by an atomic replace; a file that cannot
// be read or parsed counts as empty and is moved aside to
// "<domain>.plist.bad" before it would be replaced. The current application's
// domain is the main bundle's identifier, "com.corvane.tarvelo" when the
// bundle names none. Only the current user on any host has preferences.
#include "corefoundation/CFArray.h"
#include "corefoundation/CFString.h"

// Their values are their names (the same objects the system bundles give
// by name through CFBundleGetDataPointerForName).
extern const CFStringRef kCFPreferencesCurrentApplication;
extern const CFStringRef kCFPreferencesAnyApplication;
extern const CFStringRef kCFPreferencesCurrentUser;
extern const CFStringRef kCFPreferencesAnyUser;
extern const CFStringRef kCFPreferencesCurrentHost;
extern const CFStringRef kCFPreferencesAnyHost;

// A copy of the stored value (owned by the caller), NULL when absent.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
// Stores a copy of the value; NULL removes the key. A value that is no
// property list is ignored.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
// True when the file holds every change.
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                         CFStringRef userName, CFStringRef hostName);
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
                           CFStringRef userName, CFStringRef hostName);
Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName,
                                 CFStringRef hostName);
// The keys in the order they were first stored; NULL when there are none.
CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef userName,
                                    CFStringRef hostName);
