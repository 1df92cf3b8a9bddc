/*
 * Starts xdg-open for a URL, or hands the URL to the replaceable handler, and reports the outcome
 * through one shared completion. Whichever handler call or process signal comes first uses up the
 * wrapped callback, and any later call does nothing.
 */
#include "framework/DesktopOpener.h"

#include <QPointer>
#include <QProcess>

#include <memory>
#include <utility>

namespace desktopopener {

OpenFn &handler()
{
    // Empty until a test sets it; open() checks it on every call.
    static OpenFn fn;
    return fn;
}

void open(const QUrl &url, QObject *context, Done done)
{
    // Runs `done` once, while its context lives.
    auto once = std::make_shared<Done>(std::move(done));
    QPointer<QObject> owner(context);
    auto finish = [once, owner, hasOwner = context != nullptr](bool opened) {
        // Swapping in nullptr means a second call, from a handler or a signal, finds nothing to
        // run.
        Done fn = std::exchange(*once, nullptr);
        if (fn && (!hasOwner || owner))
            fn(opened);
    };
    if (handler()) {
        handler()(url, finish);
        return;
    }
    // No parent: a process object that its owner deleted would kill the
    // opener. It deletes itself when the opener ends.
    auto *opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({QString::fromLatin1(url.toEncoded())});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, finish](int exitCode, QProcess::ExitStatus status) {
                         finish(status == QProcess::NormalExit && exitCode == 0);
                         opener->deleteLater();
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, finish](QProcess::ProcessError error) {
                         // A crash still reaches finished, with CrashExit. Only a failed start
                         // never emits finished, so only that error ends the run here.
                         if (error != QProcess::FailedToStart)
                             return;
                         finish(false);
                         opener->deleteLater();
                     });
    opener->start();
}

} // namespace desktopopener
