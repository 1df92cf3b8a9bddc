#pragma once
// The immutable and append-only attributes (what `chattr +i` and `+a`
// set), for tests of refused changes: they stop root too. Set through the
// same ioctl as chattr, so that tests start no process.
#include <QByteArray>

#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testfiles {

// False when the file system does not take the attribute (tmpfs, for one)
// or the caller may not set it (without CAP_LINUX_IMMUTABLE).
inline bool setAttributeFlag(const QByteArray &path, int flag, bool on)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | flag : flags & ~flag;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

inline bool setImmutable(const QByteArray &path, bool immutable)
{
    return setAttributeFlag(path, FS_IMMUTABLE_FL, immutable);
}

// Sets the attribute (FS_IMMUTABLE_FL unless told) for its lifetime.
class ScopedImmutable {
public:
    explicit ScopedImmutable(QByteArray path, int flag = FS_IMMUTABLE_FL)
        : mPath(std::move(path)), mFlag(flag), mSet(setAttributeFlag(mPath, mFlag, true))
    {
    }
    ~ScopedImmutable()
    {
        if (mSet)
            setAttributeFlag(mPath, mFlag, false);
    }
    ScopedImmutable(const ScopedImmutable &) = delete;
    ScopedImmutable &operator=(const ScopedImmutable &) = delete;
    bool isSet() const { return mSet; }

private:
    QByteArray mPath;
    int mFlag;
    bool mSet;
};

} // namespace testfiles
