#include "forks/FileModes.h"
#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"

#include <QFile>
#include <QList>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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

constexpr unsigned long kMsdosMagic = 0x4d44;     // MSDOS_SUPER_MAGIC (vfat, msdos)
constexpr unsigned long kExfatMagic = 0x2011BAB0; // EXFAT_SUPER_MAGIC
constexpr unsigned long kFuseMagic = 0x65735546;  // FUSE_SUPER_MAGIC

// The file system type ("fuse.fusefat", "fuseblk") of the mount holding
// the device `dev`, from /proc/self/mountinfo; empty when not found.
QByteArray mountType(dev_t dev)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray device = QByteArray::number(major(dev)) + ':' + QByteArray::number(minor(dev));
    // "id parent major:minor root point options [optional...] - type source ..."
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields[2] != device)
            continue;
        const qsizetype dash = fields.indexOf("-");
        if (dash >= 0 && dash + 1 < fields.size())
            return fields[dash + 1];
    }
    return QByteArray();
}

// True when the process may give files away (CAP_CHOWN in effect).
bool mayChown()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return ::geteuid() == 0;
    return data[CAP_CHOWN / 32].effective & (1u << (CAP_CHOWN % 32));
}

bool privilegedAttribute(const char *name)
{
    return name &&
           (std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0);
}

} // namespace

bool mayPass(Step step, int err, int fd, const char *attribute)
{
    switch (step) {
    case Step::GiveAway:
        return (err == EPERM && !mayChown()) || refusedByVolume(err, fd);
    case Step::KeepGroup:
    case Step::ChangeMode:
        return (step == Step::KeepGroup && err == EPERM && !mayChown()) || refusedByVolume(err, fd);
    case Step::CopyAttribute:
        return err == ENOTSUP || err == EOPNOTSUPP || err == ENODATA ||
               (privilegedAttribute(attribute) && (err == EPERM || err == EACCES));
    }
    return false;
}

bool refusedByVolume(int err, int fd)
{
    if (err != EPERM && err != ENOSYS && err != EOPNOTSUPP)
        return false;
    if (gVolume.load() == Volume::RefusesModes)
        return true;
    struct statfs volume {};
    if (::fstatfs(fd, &volume) != 0)
        return false;
    switch (static_cast<unsigned long>(volume.f_type)) {
    case kMsdosMagic:
    case kExfatMagic:
        return true;
    case kFuseMagic:
        break;
    default:
        return false;
    }
    // FUSE serves every kind of volume: its type is in the mount table.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const QByteArray type = mountType(st.st_dev);
    return type == "fuseblk" || type.startsWith("fuse.fusefat") || type.startsWith("fuse.exfat") ||
           type.startsWith("fuse.vfat") || type.startsWith("fuse.fat");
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
    const int fd =
        filebytes::openFile(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return filebytes::openFailure(errno);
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
