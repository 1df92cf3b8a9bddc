#pragma once
// Another user in tests. Root gives files to the user "nobody" and runs
// code as that user in a forked child (it gives up root there for good).
// Tests that need this skip through TARVELO_NEEDS_OTHER_USER, which is
// the guard of support/Needs.h: where every case must run, it fails.
#include "support/Needs.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <grp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace otheruser {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNobodyGroup = 65534;
// A child's exit status when the system refused to change its user.
constexpr int kCannotChangeUser = 90;

// Empty when this process may give files to another user and act as one.
inline std::string whyNot()
{
    return ::geteuid() == 0 ? std::string() : std::string("needs root to act as another user");
}

// In a forked child: gives up root for "nobody", keeping the process
// dumpable so that its helpers still reach files through its descriptors
// (/proc/<pid>/fd), as they would in a program the user started. False
// when the system refuses.
inline bool becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGroup) != 0 || ::setuid(kNobody) != 0)
        return false;
    ::prctl(PR_SET_DUMPABLE, 1);
    return true;
}

// Gives `path` (not following a symbolic link) to "nobody".
inline bool giveToNobody(const char *path)
{
    return ::lchown(path, kNobody, kNobodyGroup) == 0;
}

// The path of `dir`, a tree's root that any user may enter and list
// (QTemporaryDir makes it 0700); empty when its mode could not be set.
inline QByteArray rootOthersMayEnter(const QTemporaryDir &dir)
{
    const QByteArray root = QFile::encodeName(dir.path());
    return ::chmod(root.constData(), 0755) == 0 ? root : QByteArray();
}

inline bool noSkipsAllowed()
{
    return needs::noSkipsAllowed();
}

} // namespace otheruser

// The machine's guard (TARVELO_NEEDS) for a lack said by `why` (a
// std::string or text): nothing when `why` is empty.
#define TARVELO_SKIP_UNLESS(why)                                                                   \
    do {                                                                                           \
        const std::string tarveloUnless_ = (why);                                                  \
        TARVELO_NEEDS(tarveloUnless_.empty(), tarveloUnless_);                                     \
    } while (false)

// The guard of a test that needs another user.
#define TARVELO_NEEDS_OTHER_USER() TARVELO_SKIP_UNLESS(otheruser::whyNot())
