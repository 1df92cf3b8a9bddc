#pragma once
// Diagnostics without a user go to the system log (syslog(3), always with a
// constant format string). Tests may divert the lines to a sink.
#include <QByteArray>

#include <functional>

namespace systemlog {

// Writes message followed by detail (a path, say) as one line.
void write(const char *message, const QByteArray &detail = QByteArray());

// Replaces syslog by sink until called again with an empty function.
void setSinkForTesting(std::function<void(const QByteArray &line)> sink);

} // namespace systemlog
