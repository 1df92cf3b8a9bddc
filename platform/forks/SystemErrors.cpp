#include "forks/SystemErrors.h"

#include <cstring>

namespace forks {

QString errnoText(const char *what, int err)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(err)));
}

} // namespace forks
