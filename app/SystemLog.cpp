#include "app/SystemLog.h"

#include "app/LogText.h"

#include <mutex>
#include <syslog.h>

namespace systemlog {
namespace {

std::mutex &sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QByteArray &)> &sink()
{
    static std::function<void(const QByteArray &)> current;
    return current;
}

} // namespace

void write(const char *message, const QByteArray &detail)
{
    // A path in the detail may hold line breaks or bytes that are not text:
    // escaped as in the log file, so it forges no line of its own.
    const QByteArray line = QByteArray(message) + logtext::escaped(detail);
    {
        const std::lock_guard lock(sinkMutex());
        if (sink()) {
            sink()(line);
            return;
        }
    }
    syslog(LOG_ERR, "%s", line.constData());
}

void setSinkForTesting(std::function<void(const QByteArray &line)> newSink)
{
    const std::lock_guard lock(sinkMutex());
    sink() = std::move(newSink);
}

} // namespace systemlog
