#pragma once
// The one guard of a test that needs what a machine or a build may lack.
//
// TARVELO_NEEDS(have, why) is for an ability of the machine: root, another
// user, a tool (file, plistutil, dbus-daemon), a mount, an attribute, ACL
// or lease the file system takes, /proc showing what a process waits for,
// enough descriptors. Where the suite is run to cover everything
// (TARVELO_NO_SKIPS set, as `.ci/run` does when it runs as root with the
// tools and mounts at hand), the machine has each of them, so a test that
// lacks one fails there, saying which; elsewhere it skips, saying why.
//
// TARVELO_NEEDS_BUILD(have, why) is for a property of the build or of how
// the test was started (the sanitizers' shadow memory or allocator, a test
// that runs only as another test's child): no machine gives it, so such a
// test skips, saying why, wherever it runs.
//
// Both do nothing when `have` holds; `why` (a std::string or text) is made
// only when it does not, so that it may read errno.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace needs {

// Whether every test must run here: TARVELO_NO_SKIPS set, and not to 0.
inline bool noSkipsAllowed()
{
    const char *value = std::getenv("TARVELO_NO_SKIPS");
    return value && *value && std::string(value) != "0";
}

// What a test lacks: an ability of the machine, or a property of the build.
enum class Lack { Machine, Build };

// Whether a test lacking `lack` fails instead of skipping.
inline bool failsInstead(Lack lack)
{
    return lack == Lack::Machine && noSkipsAllowed();
}

} // namespace needs

#define TARVELO_NEEDS_GUARD_(lack, have, why)                                                      \
    do {                                                                                           \
        if (!(have)) {                                                                             \
            const std::string tarveloWhy_ = (why);                                                 \
            if (needs::failsInstead(lack))                                                         \
                GTEST_FAIL() << "would skip, but every case must run here: " << tarveloWhy_;       \
            GTEST_SKIP() << tarveloWhy_;                                                           \
        }                                                                                          \
    } while (false)

#define TARVELO_NEEDS(have, why) TARVELO_NEEDS_GUARD_(needs::Lack::Machine, have, why)
#define TARVELO_NEEDS_BUILD(have, why) TARVELO_NEEDS_GUARD_(needs::Lack::Build, have, why)
