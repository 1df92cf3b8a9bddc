#include "app/SystemLog.h"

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
    const QByteArray line = QByteArray(message) + detail;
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
