#pragma once
// The preferences of the running application: property-list values by
// text key, written through to the platform's store at once.
#include "cf/CFPropertyList.h"
#include "corefoundation/CFBase.h"

#include <QStringList>

#include <atomic>

class CFPreferences {
public:
    CFPreferences() = delete;

    // The stored value in its immutable wrapper class; nil when absent.
    static CFPropertyListPtr Value(const QString &key);
    // Stores or replaces the value; nil (or a wrapper of NULL) removes the
    // key.
    static void Value(const QString &key, const CFPropertyListPtr &value);
    // Every key of the current application for the current user on any host.
    static QStringList Keys();
    // True when the store is on disk.
    static bool Sync();

    // The platform's domain constants, fetched once per process.
    static CFStringRef CurrentApplication();
    static CFStringRef CurrentUser();
    static CFStringRef AnyHost();
    static CFStringRef GetCurrentApplication();
    static CFStringRef GetCurrentUser();
    static CFStringRef GetAnyHost();

    // Set by every write that reaches the store, cleared by a good Sync.
    static std::atomic<bool> mDirty;
};
