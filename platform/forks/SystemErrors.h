#pragma once
// System errors in words, for the texts of failures that name their step.
#include <QString>

namespace forks {

// "<what>: <the system's words for err>".
QString errnoText(const char *what, int err);

} // namespace forks
