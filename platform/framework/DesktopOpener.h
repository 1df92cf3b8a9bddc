#pragma once
// Hands a URL to the desktop's opener (xdg-open) and tells the caller how it
// ended. The opener runs as a child process with the URL as its one
// argument, never through a shell; the caller goes on at once and hears the
// outcome from the event loop: true once the opener exits with status 0,
// false when it cannot be started, exits with another status or is killed.
// (The opener itself exits non-zero when it finds no application for the
// URL, which the desktop would not report.)
#include <QUrl>

#include <functional>

class QObject;

namespace desktopopener {

using Done = std::function<void(bool opened)>;
using OpenFn = std::function<void(const QUrl &url, Done done)>;

// Replaces the opener (tests answer without starting one); an empty
// function puts the desktop's back.
OpenFn &handler();

// Opens the URL; `done` runs once, on the calling thread's event loop (or at
// once when the opener cannot be started), and not at all when `context`
// has been destroyed by then. The opener is left running when it outlives
// its caller: it may be waiting for the application it started.
void open(const QUrl &url, QObject *context, Done done);

} // namespace desktopopener
