#include "forks/WriteTemporaries.h"

#include "forks/AppleDouble.h"
#include "forks/FolderLock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace forks::writetemp {

namespace {

// A short fixed prefix: "._" + a long name may already be at the limit.
constexpr char kPrefix[] = ".tarvelo-fork-";
constexpr int kPrefixLength = sizeof kPrefix - 1;
constexpr int kUniqueLength = 6; // mkostemp's "XXXXXX"

bool isAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// A regular file that is empty or begins with the AppleDouble magic, last
// written at least kStaleAfterSeconds ago.
bool looksStale(const QByteArray &path)
{
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (::time(nullptr) - st.st_mtime < kStaleAfterSeconds)
        return false;
    if (st.st_size == 0)
        return true;
    char magic[4];
    ssize_t n;
    do {
        n = ::pread(fd.get(), magic, sizeof magic, 0);
    } while (n < 0 && errno == EINTR);
    return n == sizeof magic && appledouble::hasMagic(QByteArray(magic, sizeof magic));
}

} // namespace

UniqueFd create(const QByteArray &folder, QByteArray &path)
{
    path = joinPath(folder, kPrefix) + QByteArray(kUniqueLength, 'X');
    return UniqueFd(::mkostemp(path.data(), O_CLOEXEC));
}

bool isTemporaryName(const QByteArray &name)
{
    if (name.size() != kPrefixLength + kUniqueLength || !name.startsWith(kPrefix))
        return false;
    for (qsizetype i = kPrefixLength; i < name.size(); ++i) {
        if (!isAlphanumeric(name[i]))
            return false;
    }
    return true;
}

bool removeIfStale(const QByteArray &folder, const QByteArray &name)
{
    if (!isTemporaryName(name))
        return false;
    const QByteArray path = joinPath(folder, name);
    if (!looksStale(path))
        return false;
    // Every writer holds the folder's lock while its temporary file exists.
    UniqueFd lock;
    if (!FolderLock::tryLock(folder, lock))
        return false;
    return looksStale(path) && ::unlink(path.constData()) == 0;
}

} // namespace forks::writetemp
