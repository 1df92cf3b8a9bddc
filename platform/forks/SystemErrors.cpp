#include "forks/SystemErrors.h"

#include <cerrno>
#include <cstring>

namespace forks {

QString errnoText(const char *what, int err)
{
    // Made while a failure is being handled: errno stays as it was.
    const int saved = errno;
    QString text =
        QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(err)));
    errno = saved;
    return text;
}

} // namespace forks
