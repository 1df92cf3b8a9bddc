#pragma once
// Failing system calls on purpose. A test executable that compiles
// SyscallFaults.cpp defines the C library's file calls itself: each one
// counts and passes through to the real call, except the one occurrence a
// test arms, which fails with the error the test names. Only calls made by
// threads other than the arming one count (the test's own thread runs the
// event loop and checks the files), and never in a forked child.
#include <cerrno>
#include <string>

namespace syscallfaults {

enum class Call {
    Open,        // open, openat
    Read,        // read, pread
    Write,       // write, pwrite
    Fsync,       // fsync
    Truncate,    // ftruncate
    Rename,      // rename, renameat2
    Link,        // link, linkat
    Unlink,      // unlink, unlinkat
    Chmod,       // fchmod, fchmodat
    Chown,       // fchown
    GetXattr,    // fgetxattr, getxattr
    ListXattr,   // flistxattr, listxattr
    SetXattr,    // fsetxattr
    RemoveXattr, // fremovexattr
    Flock,       // flock
    ReadDir,     // readdir
    Stat,        // lstat
    StatFs,      // statfs
    Fstat,       // fstat
    StatAt,      // fstatat
    FullStat,    // stat
    ReadLink,    // readlink
    Close,       // close (the descriptor is closed, the result is the fault's)
    Count
};

const char *nameOf(Call call);

// The results a fault gives besides an errno (a positive `error`, EINTR
// among them): for read and write, 0 returns 0 (an end of file, or nothing
// written); kShortThenZero moves half the bytes for real and makes the next
// call of the kind return 0; kShort moves half the bytes for real and lets
// the next calls pass. Other calls fail with EIO for these.
inline constexpr int kShortThenZero = -1;
inline constexpr int kShort = -2;

// A name for a fault's result: "EIO (Input/output error)", "returns 0",
// "short, then 0", "short".
const char *resultName(int error);

struct Fault {
    Call call = Call::Open;
    int occurrence = 0; // 1 for the first call; 0 fails none (counting only)
    int error = EIO;    // errno, or one of the results above
    // When set, only calls on a path (or an open file) whose name ends so
    // count.
    const char *pathSuffix = nullptr;
    // When set, only calls on a path (or an open file) inside this folder
    // (an absolute path without a trailing slash) count; names reached
    // through /proc/self/fd/<n>/ and through a folder's descriptor count as
    // the names they stand for.
    const char *folder = nullptr;
    // When set, the arming thread's calls count too: for a program that
    // loads the interposer (SyscallFaultsPreload.cpp) and is armed from its
    // environment.
    bool everyThread = false;
};

// Starts counting calls from zero, with `fault` armed, and `second` too
// (when it names an occurrence; only calls that `fault`'s pathSuffix and
// folder let count, count for it).
void arm(const Fault &fault, const Fault &second = {});
// Stops counting and failing.
void disarm();
// Calls of that kind counted since arm().
int calls(Call call);
// True once the armed occurrence has been failed.
bool fired();
// The file the failed call was made on (as a path, names through
// /proc/self/fd resolved), and for an attribute call the attribute's name
// after a space; empty before a fault fired.
std::string firedOn();

} // namespace syscallfaults
