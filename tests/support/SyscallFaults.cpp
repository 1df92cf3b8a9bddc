#include "support/SyscallFaults.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace syscallfaults {

namespace {

constexpr int kCalls = int(Call::Count);

std::atomic<bool> gArmed{false};
std::atomic<bool> gFired{false};
std::atomic<int> gCounts[kCalls];
Fault gFault;
Fault gSecond; // occurrence 0 unless a second fault is armed
pthread_t gArmer;

void disarmInChild()
{
    gArmed = false;
}

bool endsWith(const char *text, const char *suffix)
{
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

bool pathMatches(const char *path)
{
    return !gArmed.load(std::memory_order_acquire) || !gFault.pathSuffix ||
           (path && endsWith(path, gFault.pathSuffix));
}

bool fdMatches(int fd)
{
    if (!gArmed.load(std::memory_order_acquire) || !gFault.pathSuffix ||
        pthread_equal(pthread_self(), gArmer))
        return true;
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // Not through readlink(), which counts the code's own looks.
    const ssize_t n = ::syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return endsWith(target, gFault.pathSuffix);
}

std::atomic<bool> gZeroNext{false};

// True when this call is the one to fail (errno is then set).
bool failsNow(Call call, bool matches)
{
    if (!gArmed.load(std::memory_order_acquire) || pthread_equal(pthread_self(), gArmer) ||
        !matches)
        return false;
    const int n = ++gCounts[int(call)];
    if (call == gFault.call && gZeroNext.exchange(false)) {
        errno = 0;
        return true;
    }
    for (const Fault *fault : {&gFault, &gSecond}) {
        if (call == fault->call && n == fault->occurrence) {
            gFired = true;
            errno = fault->error;
            return true;
        }
    }
    return false;
}

// A write's result when failsNow() said it fails: -1, 0, or (writing half
// of `size` for real) a short count.
template <class Write> ssize_t failedWrite(size_t size, Write write)
{
    if (errno != kShortThenZero)
        return errno ? -1 : 0;
    gZeroNext = true;
    return size > 1 ? write(size / 2) : 0;
}

template <class F> F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

#define REAL(name) static const auto real_##name = syscallfaults::real<decltype(&::name)>(#name)

} // namespace

const char *nameOf(Call call)
{
    static const char *const kNames[] = {
        "open",  "read",   "write",    "fsync",     "ftruncate", "rename",      "link",  "unlink",
        "chmod", "fchown", "getxattr", "listxattr", "setxattr",  "removexattr", "flock", "readdir",
        "lstat", "statfs", "fstat",    "fstatat",   "stat",      "readlink"};
    return kNames[int(call)];
}

void arm(const Fault &fault, const Fault &second)
{
    static const int registered = pthread_atfork(nullptr, nullptr, &disarmInChild);
    (void)registered;
    gArmed = false;
    for (std::atomic<int> &count : gCounts)
        count = 0;
    gFired = false;
    gZeroNext = false;
    gFault = fault;
    gSecond = second;
    gArmer = pthread_self();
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

} // namespace syscallfaults

using syscallfaults::Call;
using syscallfaults::failsNow;

namespace {
mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}
} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    REAL(open);
    if (failsNow(Call::Open, syscallfaults::pathMatches(path)))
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
    if (failsNow(Call::Open, syscallfaults::pathMatches(path)))
        return -1;
    return real_openat(dirfd, path, flags, mode);
}

ssize_t read(int fd, void *buffer, size_t size)
{
    REAL(read);
    if (failsNow(Call::Read, syscallfaults::fdMatches(fd)))
        return -1;
    return real_read(fd, buffer, size);
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset)
{
    REAL(pread);
    if (failsNow(Call::Read, syscallfaults::fdMatches(fd)))
        return -1;
    return real_pread(fd, buffer, size, offset);
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    REAL(write);
    if (failsNow(Call::Write, syscallfaults::fdMatches(fd)))
        return syscallfaults::failedWrite(size,
                                          [&](size_t n) { return real_write(fd, buffer, n); });
    return real_write(fd, buffer, size);
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    REAL(pwrite);
    if (failsNow(Call::Write, syscallfaults::fdMatches(fd)))
        return syscallfaults::failedWrite(
            size, [&](size_t n) { return real_pwrite(fd, buffer, n, offset); });
    return real_pwrite(fd, buffer, size, offset);
}

int fsync(int fd)
{
    REAL(fsync);
    if (failsNow(Call::Fsync, syscallfaults::fdMatches(fd)))
        return -1;
    return real_fsync(fd);
}

int ftruncate(int fd, off_t length)
{
    REAL(ftruncate);
    if (failsNow(Call::Truncate, syscallfaults::fdMatches(fd)))
        return -1;
    return real_ftruncate(fd, length);
}

int rename(const char *from, const char *to)
{
    REAL(rename);
    if (failsNow(Call::Rename, syscallfaults::pathMatches(to)))
        return -1;
    return real_rename(from, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    REAL(renameat2);
    if (failsNow(Call::Rename, syscallfaults::pathMatches(to)))
        return -1;
    return real_renameat2(fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to)
{
    REAL(link);
    if (failsNow(Call::Link, syscallfaults::pathMatches(to)))
        return -1;
    return real_link(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    REAL(linkat);
    if (failsNow(Call::Link, syscallfaults::pathMatches(to)))
        return -1;
    return real_linkat(fromDir, from, toDir, to, flags);
}

int unlink(const char *path)
{
    REAL(unlink);
    if (failsNow(Call::Unlink, syscallfaults::pathMatches(path)))
        return -1;
    return real_unlink(path);
}

int unlinkat(int dirfd, const char *path, int flags)
{
    REAL(unlinkat);
    if (failsNow(Call::Unlink, syscallfaults::pathMatches(path)))
        return -1;
    return real_unlinkat(dirfd, path, flags);
}

int fchmod(int fd, mode_t mode)
{
    REAL(fchmod);
    if (failsNow(Call::Chmod, syscallfaults::fdMatches(fd)))
        return -1;
    return real_fchmod(fd, mode);
}

int fchmodat(int dirfd, const char *path, mode_t mode, int flags)
{
    REAL(fchmodat);
    if (failsNow(Call::Chmod, syscallfaults::pathMatches(path)))
        return -1;
    return real_fchmodat(dirfd, path, mode, flags);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    REAL(fchown);
    if (failsNow(Call::Chown, syscallfaults::fdMatches(fd)))
        return -1;
    return real_fchown(fd, owner, group);
}

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size)
{
    REAL(fgetxattr);
    if (failsNow(Call::GetXattr, syscallfaults::fdMatches(fd)))
        return -1;
    return real_fgetxattr(fd, name, value, size);
}

ssize_t getxattr(const char *path, const char *name, void *value, size_t size)
{
    REAL(getxattr);
    if (failsNow(Call::GetXattr, syscallfaults::pathMatches(path)))
        return -1;
    return real_getxattr(path, name, value, size);
}

ssize_t flistxattr(int fd, char *list, size_t size)
{
    REAL(flistxattr);
    if (failsNow(Call::ListXattr, syscallfaults::fdMatches(fd)))
        return -1;
    return real_flistxattr(fd, list, size);
}

ssize_t listxattr(const char *path, char *list, size_t size)
{
    REAL(listxattr);
    if (failsNow(Call::ListXattr, syscallfaults::pathMatches(path)))
        return -1;
    return real_listxattr(path, list, size);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    REAL(fsetxattr);
    if (failsNow(Call::SetXattr, syscallfaults::fdMatches(fd)))
        return -1;
    return real_fsetxattr(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char *name)
{
    REAL(fremovexattr);
    if (failsNow(Call::RemoveXattr, syscallfaults::fdMatches(fd)))
        return -1;
    return real_fremovexattr(fd, name);
}

int lstat(const char *path, struct stat *st)
{
    REAL(lstat);
    if (failsNow(Call::Stat, syscallfaults::pathMatches(path)))
        return -1;
    return real_lstat(path, st);
}

int fstatat(int dirfd, const char *path, struct stat *st, int flags)
{
    REAL(fstatat);
    if (failsNow(Call::StatAt, syscallfaults::pathMatches(path)))
        return -1;
    return real_fstatat(dirfd, path, st, flags);
}

int stat(const char *path, struct stat *st)
{
    REAL(stat);
    if (failsNow(Call::FullStat, syscallfaults::pathMatches(path)))
        return -1;
    return real_stat(path, st);
}

int fstat(int fd, struct stat *st)
{
    REAL(fstat);
    if (failsNow(Call::Fstat, syscallfaults::fdMatches(fd)))
        return -1;
    return real_fstat(fd, st);
}

ssize_t readlink(const char *path, char *buffer, size_t size)
{
    REAL(readlink);
    if (failsNow(Call::ReadLink, syscallfaults::pathMatches(path)))
        return -1;
    return real_readlink(path, buffer, size);
}

int statfs(const char *path, struct statfs *buf)
{
    REAL(statfs);
    if (failsNow(Call::StatFs, syscallfaults::pathMatches(path)))
        return -1;
    return real_statfs(path, buf);
}

int flock(int fd, int operation)
{
    REAL(flock);
    if (failsNow(Call::Flock, syscallfaults::fdMatches(fd)))
        return -1;
    return real_flock(fd, operation);
}

struct dirent *readdir(DIR *dir)
{
    REAL(readdir);
    if (failsNow(Call::ReadDir, syscallfaults::fdMatches(::dirfd(dir))))
        return nullptr;
    return real_readdir(dir);
}

} // extern "C"
