#pragma once
// Real faults for tests of file writes: the immutable attribute (refused
// even to root), a file-size limit in a forked child (a full disk), and a
// child killed while it is stopped at a named point of a file replacement.
#include "corefoundation/StreamEngine.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <QByteArray>
#include <QList>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace filefaults {

// Sets or clears the immutable attribute; false when the file system (or
// the lack of privilege) refuses.
inline bool setImmutable(const QByteArray &path, bool on)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Immutable while alive, so a failing test still leaves a removable tree.
class Immutable {
public:
    explicit Immutable(QByteArray path) : mPath(std::move(path)), mSet(setImmutable(mPath, true)) {}
    ~Immutable()
    {
        if (mSet)
            setImmutable(mPath, false);
    }
    Immutable(const Immutable &) = delete;
    Immutable &operator=(const Immutable &) = delete;
    bool isSet() const { return mSet; }

private:
    QByteArray mPath;
    bool mSet;
};

// Runs body in a forked child whose files may grow to at most
// fileSizeLimit bytes (SIGXFSZ ignored, so writes fail with EFBIG); the
// child's exit status, or -1 when it did not exit normally.
inline int runInChild(const std::function<int()> &body, rlim_t fileSizeLimit = RLIM_INFINITY)
{
    return childprocess::run([&] {
        if (fileSizeLimit != RLIM_INFINITY && !childprocess::limitFileSize(fileSizeLimit))
            return 120;
        return body();
    });
}

namespace detail {
inline const char *gStopPoint = nullptr;
inline void stopAtPoint(const char *point)
{
    if (gStopPoint && std::strcmp(point, gStopPoint) == 0)
        ::raise(SIGSTOP);
}
} // namespace detail

// Runs body in a forked child that stops itself when a file replacement
// reaches `point`; the child is killed there. True when it was.
inline bool killAtReplacePoint(const char *point, const std::function<void()> &body)
{
    return childprocess::killWhereItStops([&] {
        detail::gStopPoint = point;
        cfstream::setReplacePointHook(&detail::stopAtPoint);
        body();
        return 0; // never reached the point
    });
}

// Names in folder that are temporary files of a file replacement.
inline QList<QByteArray> replacementTemps(const QByteArray &folder)
{
    QList<QByteArray> temps;
    for (const QByteArray &name : testfiles::namesIn(folder)) {
        if (name.startsWith(cfstream::kTempPrefix))
            temps.append(name);
    }
    return temps;
}

} // namespace filefaults
