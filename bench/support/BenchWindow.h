#pragma once
// A headless browser window for the engine's benchmarks: the check boxes are
// fixed values, the hooks do nothing, and rows are only counted, so a run's
// cost is the engine's own.
#include "engine/MainWinEngine.h"

#include <QCoreApplication>
#include <QThread>

#include <cstddef>

class BenchWindow : public MainWinEngine {
public:
    explicit BenchWindow(bool addExt) : mAddExt(addExt) {}

    size_t listed = 0;

    // Queues `root` with `flags` (as a drop does), starts the run and drains
    // its rows the way the result timer would, until the run has ended.
    void runOver(const QByteArray &root, int64_t flags)
    {
        AddFileForProcessing(FolderItem::fromNativePath(root), flags, false);
        startChecking();
        for (bool done = false; !done;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const ResultBatch batch = takeResults();
            listed += batch.results.size();
            done = batch.finished && !isRunning();
            QThread::msleep(1);
        }
    }

protected:
    bool updateChkValue() const override { return false; }
    bool addExtChkValue() const override { return mAddExt; }
    bool ignoreUpdatedChkValue() const override { return false; }
    bool ignoreOthersChkValue() const override { return false; }
    void armStartTimer() override {}
    void showResultList() override {}
    void showRunControls() override {}
    void runStarted() override {}
    void runFinished() override {}

private:
    const bool mAddExt;
};
