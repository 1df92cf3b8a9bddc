#pragma once
// Helpers of the browser window tests: a shown, active window; results made
// from a short description; waiting for a run to end.
#include "browser/MainWin.h"
#include "support/Waits.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace browsertest {

// A shown and active browser window, destroyed (worker joined) at the end.
struct Window {
    QPointer<MainWin> w = new MainWin;

    Window()
    {
        w->show();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w, waits::kBackstopSeconds * 1000))
            qWarning("browser window not active");
    }
    ~Window() { delete w.data(); }
    MainWin *operator->() const { return w; }
    MainWin *get() const { return w; }
};

// A result described by its path and the fields a test cares about:
// ResultSpec("/t/a").status("needs update").ext("txt").needsUpdate().
struct ResultSpec {
    ResultSpec(const QByteArray &path) : path_(path) {}
    ResultSpec &uti(const QString &v) { return uti_ = v, *this; }
    ResultSpec &status(const QString &v) { return status_ = v, *this; }
    ResultSpec &ext(const QString &v) { return newExt_ = v, *this; }
    ResultSpec &needsUpdate() { return needsUpdate_ = true, *this; }
    ResultSpec &canUpdate() { return canUpdate_ = true, *this; }
    ResultSpec &fileCmd(const QString &v) { return typeFromFileCmd_ = v, *this; }
    ResultSpec &kind(const QString &v) { return kind_ = v, *this; }

    QByteArray path_;
    QString uti_ = QStringLiteral("public.data");
    QString status_, newExt_, typeFromFileCmd_, kind_;
    bool needsUpdate_ = false, canUpdate_ = false;
};

inline ProcessingResultPtr result(const ResultSpec &s)
{
    auto r = std::make_shared<ProcessingResult>(FolderItem::fromNativePath(s.path_), s.uti_);
    r->status = s.status_;
    r->newExt = s.newExt_;
    r->needsUpdate = s.needsUpdate_;
    r->canUpdate = s.canUpdate_;
    r->typeFromFileCmd = s.typeFromFileCmd_;
    r->kind = s.kind_;
    return r;
}

// True once a run has started and the window shows its end (the result
// timer off, Clear List back).
inline bool waitForRunEnd(MainWin *w)
{
    return waits::until([w] {
        return w->lb->isVisible() && !w->startTimer.isActive() && !w->isRunning() &&
               w->processingTimerMode() == MainWin::TimerMode::Off && w->clearListBut->isVisible();
    });
}

// Lists the results appended for testing as the result timer does: over as
// many ticks as its time budget needs. On a busy machine one tick may list a
// single row.
inline void listAppended(MainWin *w)
{
    do
        w->processingTimer_Action();
    while (w->backlogSize() > 0);
}

inline void writeFile(const QString &path, const QByteArray &data = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

} // namespace browsertest
