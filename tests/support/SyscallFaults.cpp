/*
 * Defines the C library's file calls with C linkage, so they stand in front of the real ones: each
 * wrapper finds the real function through dlsym(RTLD_NEXT), asks failsNow() whether this call
 * fails, and then either returns the fault's result or passes the call on. arm() resets the
 * counters and fills the shared fault state, then publishes it with a release store of gArmed,
 * which failsNow() reads with acquire. A path is worked out only when a suffix or folder filter is
 * set or a fault fires, through the /proc/self/fd links. Failing reads and writes go through
 * failedTransfer(), which can move half the bytes for real.
 */
#include "support/SyscallFaults.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace syscallfaults {

namespace {

// Sizes gCounts and must equal the number of names in nameOf()'s table, which the static_assert
// there checks.
constexpr int kCalls = int(Call::Count);

// Stored last in arm() with release order, so a thread that reads it true with acquire also sees
// the plain fields set before it.
std::atomic<bool> gArmed{false};
std::atomic<bool> gFired{false};
std::atomic<int> gCounts[kCalls];
// Set by a kShortThenZero transfer, so that the next counted call of gFault's kind returns 0.
std::atomic<bool> gZeroNext{false};
Fault gFault;
Fault gSecond; // occurrence 0 unless a second fault is armed
// A copy of Fault::folder; empty means no folder filter.
std::string gFolder;
// The thread that called arm(); its calls are skipped unless gEveryThread is set.
pthread_t gArmer;
bool gEveryThread = false;
// gFiredOn is written by the failing thread and read by the test's thread, so both go through this
// mutex.
std::mutex gFiredOnMutex;
std::string gFiredOn;
// The result the failing call gives (Fault::error), for the calls that
// move bytes.
thread_local int tResult = 0;

// Registered as pthread_atfork's child handler, so a forked child neither counts nor fails calls.
void disarmInChild()
{
    gArmed = false;
}

bool endsWith(const std::string &text, const char *suffix)
{
    const size_t m = std::strlen(suffix);
    return text.size() >= m && std::memcmp(text.data() + text.size() - m, suffix, m) == 0;
}

// AT_FDCWD gives the working folder; any other descriptor gives the target of its /proc/self/fd
// link, and a failed lookup gives an empty string. The link text is not NUL-terminated, so the
// string is built from the returned length.
std::string fdPath(int fd)
{
    char link[64];
    char target[4096];
    if (fd == AT_FDCWD)
        return ::getcwd(target, sizeof target) ? std::string(target) : std::string();
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // Not through readlink(), which counts the code's own looks.
    const ssize_t n = ::syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// The path `path` (seen from the folder `dirfd`) names: a name through
// /proc/self/fd/<n>/ or a folder's descriptor stands for the name in the
// folder that descriptor holds.
std::string resolved(int dirfd, const char *path)
{
    if (!path)
        return std::string();
    static const char kFds[] = "/proc/self/fd/";
    // With descriptor 5 open on /tmp/x, "/proc/self/fd/5/a" becomes "/tmp/x/a" and
    // "/proc/self/fd/5" becomes "/tmp/x"; anything else after the number falls through to the
    // plain rules below.
    if (std::strncmp(path, kFds, sizeof kFds - 1) == 0) {
        char *end = nullptr;
        const long fd = std::strtol(path + sizeof kFds - 1, &end, 10);
        if (end && *end == '/')
            return fdPath(int(fd)) + end;
        if (end && *end == '\0')
            return fdPath(int(fd));
    }
    if (path[0] == '/')
        return path;
    // A relative name is joined to the folder that dirfd holds, or to the working folder when
    // dirfd is AT_FDCWD.
    return fdPath(dirfd) + '/' + path;
}

// With gFolder "/tmp/x", "/tmp/x/a" matches, but "/tmp/x" itself and "/tmp/xy/a" do not: the name
// must go on past the folder with a slash.
bool matches(const std::string &where)
{
    if (gFault.pathSuffix && !endsWith(where, gFault.pathSuffix))
        return false;
    return gFolder.empty() ||
           (where.size() > gFolder.size() && where.compare(0, gFolder.size(), gFolder) == 0 &&
            where[gFolder.size()] == '/');
}

// When a filter is set, the path must be known before counting, because calls outside the filter
// are not counted at all.
bool filtered()
{
    return gFault.pathSuffix || !gFolder.empty();
}

// True when this call is the one to fail (errno is then set, and tResult).
// `where` gives the file the call is made on.
template <class Where> bool failsNow(Call call, Where where, const char *attribute = nullptr)
{
    if (!gArmed.load(std::memory_order_acquire) ||
        (!gEveryThread && pthread_equal(pthread_self(), gArmer)))
        return false;
    std::string path;
    if (filtered()) {
        path = where();
        if (!matches(path))
            return false;
    }
    // The count goes up only after the filters pass, so an occurrence of N means the Nth matching
    // call of this kind.
    const int n = ++gCounts[int(call)];
    // Comes before the occurrence check and looks only at gFault's kind, so the call right after a
    // kShortThenZero transfer returns 0 even if it is also an armed occurrence.
    if (call == gFault.call && gZeroNext.exchange(false)) {
        tResult = 0;
        errno = 0;
        return true;
    }
    // Both faults share one counter per kind. n is at least 1 here, so a fault with occurrence 0
    // never fires.
    for (const Fault *fault : {&gFault, &gSecond}) {
        if (call == fault->call && n == fault->occurrence) {
            // Without a filter the path has not been worked out yet; it is needed only now, for
            // firedOn().
            if (!filtered())
                path = where();
            if (attribute)
                path += std::string(" ") + attribute;
            {
                const std::lock_guard<std::mutex> lock(gFiredOnMutex);
                gFiredOn = path;
            }
            gFired = true;
            tResult = fault->error;
            // For results that are not an errno (0, kShort, kShortThenZero), the calls that only
            // return -1 report EIO; read and write take their result from failedTransfer()
            // instead.
            errno = fault->error > 0 ? fault->error : EIO;
            return true;
        }
    }
    return false;
}

// A read's or write's result when failsNow() said it fails: -1, 0, or
// (moving half of `size` for real) a short count.
template <class Transfer> ssize_t failedTransfer(size_t size, Transfer transfer)
{
    // For a 10-byte read, kShort reads 5 bytes for real, and kShortThenZero does the same and
    // makes the next counted read return 0. For a 1-byte request, kShort moves the byte while
    // kShortThenZero returns 0 without moving any.
    switch (tResult) {
    case 0:
        errno = 0;
        return 0;
    case kShortThenZero:
        gZeroNext = true;
        return size > 1 ? transfer(size / 2) : 0;
    case kShort:
        return transfer(size > 1 ? size / 2 : size);
    default:
        return -1;
    }
}

// RTLD_NEXT finds the next definition of the name after this object in lookup order, which skips
// these wrappers.
template <class F> F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// A function-local static, so each wrapper looks up its real function once, on its first call.
#define REAL(name) static const auto real_##name = syscallfaults::real<decltype(&::name)>(#name)

} // namespace

const char *nameOf(Call call)
{
    // The order must follow enum Call. The preload library matches its environment's call names
    // against these strings.
    static const char *const kNames[] = {
        "open",  "read",   "write",    "fsync",     "ftruncate", "rename",      "link",  "unlink",
        "chmod", "fchown", "getxattr", "listxattr", "setxattr",  "removexattr", "flock", "readdir",
        "lstat", "statfs", "fstat",    "fstatat",   "stat",      "readlink",    "close"};
    static_assert(sizeof kNames / sizeof kNames[0] == kCalls);
    return kNames[int(call)];
}

const char *resultName(int error)
{
    // thread_local, so the returned pointer stays valid until the same thread calls again.
    static thread_local std::string text;
    switch (error) {
    case 0:
        return "returns 0";
    case kShortThenZero:
        return "short, then 0";
    case kShort:
        return "short";
    default:
        text = std::string(strerrorname_np(error) ? strerrorname_np(error) : "?") + " (" +
               std::strerror(error) + ")";
        return text.c_str();
    }
}

// The static makes the fork handler register once, on the first arm().
void arm(const Fault &fault, const Fault &second)
{
    static const int registered = pthread_atfork(nullptr, nullptr, &disarmInChild);
    (void)registered;
    // Cleared first, so no thread counts or fails while the fields below are rewritten.
    gArmed = false;
    for (std::atomic<int> &count : gCounts)
        count = 0;
    gFired = false;
    gZeroNext = false;
    gFault = fault;
    gSecond = second;
    gFolder = fault.folder ? fault.folder : "";
    {
        const std::lock_guard<std::mutex> lock(gFiredOnMutex);
        gFiredOn.clear();
    }
    gArmer = pthread_self();
    gEveryThread = fault.everyThread;
    gArmed.store(true, std::memory_order_release);
}

void disarm()
{
    gArmed = false;
}

int calls(Call call)
{
    return gCounts[int(call)];
}

bool fired()
{
    return gFired;
}

std::string firedOn()
{
    const std::lock_guard<std::mutex> lock(gFiredOnMutex);
    return gFiredOn;
}

} // namespace syscallfaults

using syscallfaults::Call;
using syscallfaults::failsNow;

namespace {
// The mode is a variadic argument only with O_CREAT or O_TMPFILE. O_TMPFILE shares bits with
// O_DIRECTORY, so the whole mask is compared. It is read as int because of default argument
// promotion.
mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}
} // namespace

extern "C" {

// Passed as lambdas, so a path is worked out only when failsNow() needs one.
#define AT_PATH(dirfd, path) [&] { return syscallfaults::resolved(dirfd, path); }
#define AT_FD(fd) [&] { return syscallfaults::fdPath(fd); }

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    REAL(open);
    if (failsNow(Call::Open, AT_PATH(AT_FDCWD, path)))
        return -1;
    return real_open(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    REAL(openat);
    if (failsNow(Call::Open, AT_PATH(dirfd, path)))
        return -1;
    return real_openat(dirfd, path, flags, mode);
}

// read and pread count together as Call::Read, and write and pwrite as Call::Write.
ssize_t read(int fd, void *buffer, size_t size)
{
    REAL(read);
    if (failsNow(Call::Read, AT_FD(fd)))
        return syscallfaults::failedTransfer(size,
                                             [&](size_t n) { return real_read(fd, buffer, n); });
    return real_read(fd, buffer, size);
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset)
{
    REAL(pread);
    if (failsNow(Call::Read, AT_FD(fd)))
        return syscallfaults::failedTransfer(
            size, [&](size_t n) { return real_pread(fd, buffer, n, offset); });
    return real_pread(fd, buffer, size, offset);
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    REAL(write);
    if (failsNow(Call::Write, AT_FD(fd)))
        return syscallfaults::failedTransfer(size,
                                             [&](size_t n) { return real_write(fd, buffer, n); });
    return real_write(fd, buffer, size);
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    REAL(pwrite);
    if (failsNow(Call::Write, AT_FD(fd)))
        return syscallfaults::failedTransfer(
            size, [&](size_t n) { return real_pwrite(fd, buffer, n, offset); });
    return real_pwrite(fd, buffer, size, offset);
}

int fsync(int fd)
{
    REAL(fsync);
    if (failsNow(Call::Fsync, AT_FD(fd)))
        return -1;
    return real_fsync(fd);
}

int close(int fd)
{
    REAL(close);
    if (failsNow(Call::Close, AT_FD(fd))) {
        // Linux releases the descriptor whatever close reports.
        const int err = errno;
        real_close(fd);
        errno = err;
        return -1;
    }
    return real_close(fd);
}

int ftruncate(int fd, off_t length)
{
    REAL(ftruncate);
    if (failsNow(Call::Truncate, AT_FD(fd)))
        return -1;
    return real_ftruncate(fd, length);
}

// The destination name is what the filters and firedOn() see, not the source; link and linkat do
// the same.
int rename(const char *from, const char *to)
{
    REAL(rename);
    if (failsNow(Call::Rename, AT_PATH(AT_FDCWD, to)))
        return -1;
    return real_rename(from, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    REAL(renameat2);
    if (failsNow(Call::Rename, AT_PATH(toDir, to)))
        return -1;
    return real_renameat2(fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to)
{
    REAL(link);
    if (failsNow(Call::Link, AT_PATH(AT_FDCWD, to)))
        return -1;
    return real_link(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    REAL(linkat);
    if (failsNow(Call::Link, AT_PATH(toDir, to)))
        return -1;
    return real_linkat(fromDir, from, toDir, to, flags);
}

int unlink(const char *path)
{
    REAL(unlink);
    if (failsNow(Call::Unlink, AT_PATH(AT_FDCWD, path)))
        return -1;
    return real_unlink(path);
}

int unlinkat(int dirfd, const char *path, int flags)
{
    REAL(unlinkat);
    if (failsNow(Call::Unlink, AT_PATH(dirfd, path)))
        return -1;
    return real_unlinkat(dirfd, path, flags);
}

int fchmod(int fd, mode_t mode)
{
    REAL(fchmod);
    if (failsNow(Call::Chmod, AT_FD(fd)))
        return -1;
    return real_fchmod(fd, mode);
}

int fchmodat(int dirfd, const char *path, mode_t mode, int flags)
{
    REAL(fchmodat);
    if (failsNow(Call::Chmod, AT_PATH(dirfd, path)))
        return -1;
    return real_fchmodat(dirfd, path, mode, flags);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    REAL(fchown);
    if (failsNow(Call::Chown, AT_FD(fd)))
        return -1;
    return real_fchown(fd, owner, group);
}

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size)
{
    REAL(fgetxattr);
    if (failsNow(Call::GetXattr, AT_FD(fd), name))
        return -1;
    return real_fgetxattr(fd, name, value, size);
}

ssize_t getxattr(const char *path, const char *name, void *value, size_t size)
{
    REAL(getxattr);
    if (failsNow(Call::GetXattr, AT_PATH(AT_FDCWD, path), name))
        return -1;
    return real_getxattr(path, name, value, size);
}

ssize_t flistxattr(int fd, char *list, size_t size)
{
    REAL(flistxattr);
    if (failsNow(Call::ListXattr, AT_FD(fd)))
        return -1;
    return real_flistxattr(fd, list, size);
}

ssize_t listxattr(const char *path, char *list, size_t size)
{
    REAL(listxattr);
    if (failsNow(Call::ListXattr, AT_PATH(AT_FDCWD, path)))
        return -1;
    return real_listxattr(path, list, size);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    REAL(fsetxattr);
    if (failsNow(Call::SetXattr, AT_FD(fd), name))
        return -1;
    return real_fsetxattr(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char *name)
{
    REAL(fremovexattr);
    if (failsNow(Call::RemoveXattr, AT_FD(fd), name))
        return -1;
    return real_fremovexattr(fd, name);
}

// lstat, fstatat, stat and fstat each count as their own kind, so a test can fail one without the
// others.
int lstat(const char *path, struct stat *st)
{
    REAL(lstat);
    if (failsNow(Call::Stat, AT_PATH(AT_FDCWD, path)))
        return -1;
    return real_lstat(path, st);
}

int fstatat(int dirfd, const char *path, struct stat *st, int flags)
{
    REAL(fstatat);
    if (failsNow(Call::StatAt, AT_PATH(dirfd, path)))
        return -1;
    return real_fstatat(dirfd, path, st, flags);
}

int stat(const char *path, struct stat *st)
{
    REAL(stat);
    if (failsNow(Call::FullStat, AT_PATH(AT_FDCWD, path)))
        return -1;
    return real_stat(path, st);
}

int fstat(int fd, struct stat *st)
{
    REAL(fstat);
    if (failsNow(Call::Fstat, AT_FD(fd)))
        return -1;
    return real_fstat(fd, st);
}

ssize_t readlink(const char *path, char *buffer, size_t size)
{
    REAL(readlink);
    if (failsNow(Call::ReadLink, AT_PATH(AT_FDCWD, path)))
        return -1;
    return real_readlink(path, buffer, size);
}

int statfs(const char *path, struct statfs *buf)
{
    REAL(statfs);
    if (failsNow(Call::StatFs, AT_PATH(AT_FDCWD, path)))
        return -1;
    return real_statfs(path, buf);
}

int flock(int fd, int operation)
{
    REAL(flock);
    if (failsNow(Call::Flock, AT_FD(fd)))
        return -1;
    return real_flock(fd, operation);
}

// A failing readdir returns nullptr with errno set, which POSIX separates from the end of the
// folder, where errno is left unchanged.
struct dirent *readdir(DIR *dir)
{
    REAL(readdir);
    if (failsNow(Call::ReadDir, AT_FD(::dirfd(dir))))
        return nullptr;
    return real_readdir(dir);
}

} // extern "C"
