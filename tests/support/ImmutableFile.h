#pragma once
// The immutable attribute (what `chattr +i` sets), for tests of refused
// changes: it stops root too. Set through the same ioctl as chattr, so that
// tests start no process.
#include <QByteArray>

#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testfiles {

// False when the file system does not take the attribute (tmpfs, for one)
// or the caller may not set it.
inline bool setImmutable(const QByteArray &path, bool immutable)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Sets the attribute for its lifetime.
class ScopedImmutable {
public:
    explicit ScopedImmutable(QByteArray path)
        : mPath(std::move(path)), mSet(setImmutable(mPath, true))
    {
    }
    ~ScopedImmutable()
    {
        if (mSet)
            setImmutable(mPath, false);
    }
    ScopedImmutable(const ScopedImmutable &) = delete;
    ScopedImmutable &operator=(const ScopedImmutable &) = delete;
    bool isSet() const { return mSet; }

private:
    QByteArray mPath;
    bool mSet;
};

} // namespace testfiles
