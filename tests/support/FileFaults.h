#pragma once
// Real faults for tests of file writes: the immutable attribute (refused
// even to root), a file-size limit in a forked child (a full disk), and a
// child killed while it is stopped at a named point of a file replacement.
#include "corefoundation/StreamEngine.h"
#include "forks/WritePoints.h"
#include "support/ChildProcess.h"
#include "support/ImmutableFile.h"
#include "support/TestFiles.h"

#include <QByteArray>
#include <QList>

#include <cstring>
#include <functional>
#include <unistd.h>

namespace filefaults {

using testfiles::setImmutable;
using Immutable = testfiles::ScopedImmutable;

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
        forks::setWritePointHook(&detail::stopAtPoint);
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
