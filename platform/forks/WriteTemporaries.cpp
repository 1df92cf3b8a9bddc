#include "forks/WriteTemporaries.h"

#include "forks/AppleDouble.h"
#include "forks/FolderLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace forks::writetemp {

namespace {

constexpr int kUniqueLength = 6; // mkostemp's "XXXXXX"

bool isAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The prefix of `name` when it is one of the two temporary names.
const char *prefixOf(const QByteArray &name)
{
    for (const char *prefix : {kCompanionPrefix, kFileReplacementPrefix}) {
        const qsizetype length = qsizetype(std::strlen(prefix));
        if (name.size() != length + kUniqueLength || !name.startsWith(prefix))
            continue;
        for (qsizetype i = length; i < name.size(); ++i) {
            if (!isAlphanumeric(name[i]))
                return nullptr;
        }
        return prefix;
    }
    return nullptr;
}

// A regular file last written at least kStaleAfterSeconds ago; a companion
// temporary must also be empty or begin with the AppleDouble magic.
bool looksStale(const QByteArray &path, bool companion)
{
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (::time(nullptr) - st.st_mtime < kStaleAfterSeconds)
        return false;
    if (!companion || st.st_size == 0)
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
    path = joinPath(folder, kCompanionPrefix) + QByteArray(kUniqueLength, 'X');
    return UniqueFd(::mkostemp(path.data(), O_CLOEXEC));
}

bool isTemporaryName(const QByteArray &name)
{
    return prefixOf(name) != nullptr;
}

bool removeIfStale(const QByteArray &folder, const QByteArray &name)
{
    const char *prefix = prefixOf(name);
    if (!prefix)
        return false;
    const bool companion = prefix == kCompanionPrefix;
    const QByteArray path = joinPath(folder, name);
    if (!looksStale(path, companion))
        return false;
    // Every writer holds the folder's lock while its temporary file exists.
    UniqueFd lock;
    if (!FolderLock::tryLock(folder, lock))
        return false;
    return looksStale(path, companion) && ::unlink(path.constData()) == 0;
}

} // namespace forks::writetemp
