#pragma once
// Failing system calls on purpose. A test executable that compiles
// SyscallFaults.cpp defines the C library's file calls itself: each one
// counts and passes through to the real call, except the one occurrence a
// test arms, which fails with the error the test names. Only calls made by
// threads other than the arming one count (the test's own thread runs the
// event loop and checks the files), and never in a forked child.
#include <cerrno>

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
    Count
};

const char *nameOf(Call call);

inline constexpr int kShortThenZero = -1;

struct Fault {
    Call call = Call::Open;
    int occurrence = 0; // 1 for the first call; 0 fails none (counting only)
    int error = EIO;    // errno; 0 makes a write return 0, kShortThenZero
                        // makes it write half and the next write return 0
    // When set, only calls on a path (or an open file) whose name ends so
    // count.
    const char *pathSuffix = nullptr;
};

// Starts counting calls from zero, with `fault` armed, and `second` too
// (when it names an occurrence; only calls that `fault`'s pathSuffix lets
// count, count for it).
void arm(const Fault &fault, const Fault &second = {});
// Stops counting and failing.
void disarm();
// Calls of that kind counted since arm().
int calls(Call call);
// True once the armed occurrence has been failed.
bool fired();

} // namespace syscallfaults
