#include "forks/FileModes.h"
#include "forks/FileIdentity.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace forks::filemodes {

namespace {

std::atomic<Volume> gVolume{Volume::KeepsModes};
std::atomic<int> gRefusal{0};

// -1 when the real call should run; otherwise its stand-in's result.
int standIn()
{
    switch (gVolume.load()) {
    case Volume::KeepsModes:
        return -1;
    case Volume::RefusesModes:
        return gRefusal.load();
    case Volume::IgnoresModes:
        return 0;
    }
    return -1;
}

int result(int status)
{
    return status == 0 ? 0 : errno;
}

} // namespace

bool refusedByVolume(int err)
{
    return err == EPERM || err == ENOSYS || err == EOPNOTSUPP;
}

int changeMode(int fd, mode_t mode)
{
    if (const int stood = standIn(); stood >= 0)
        return stood;
    if (::fchmod(fd, mode & 07777) == 0)
        return 0;
    if (errno != EBADF)
        return errno;
    // A descriptor opened with O_PATH has no fchmod of its own; its /proc
    // link leads to the very file it holds, whatever its name names now.
    const QByteArray held = descriptorPath(fd);
    return result(::chmod(held.constData(), mode & 07777));
}

int changeOwner(int fd, uid_t owner, gid_t group)
{
    if (const int stood = standIn(); stood >= 0)
        return stood;
    return result(::fchown(fd, owner, group));
}

int changeModeOf(const QByteArray &path, mode_t mode)
{
    if (const int stood = standIn(); stood >= 0)
        return stood;
    const mode_t bits = mode & 07777;
    // The path itself, never what a symlink points to.
    if (::fchmodat(AT_FDCWD, path.constData(), bits, AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    // Where the C library cannot change a path without following it (and
    // for every symlink) go through a descriptor that refuses links.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int status = result(::fchmod(fd, bits));
    ::close(fd);
    return status;
}

void setVolumeForTesting(Volume volume, int refusal)
{
    gRefusal = refusal;
    gVolume = volume;
}

} // namespace forks::filemodes
