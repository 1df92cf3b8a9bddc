#pragma once
// Prepares previews (reads, decodes, lays out nothing) on a thread of its
// own, one at a time, so that the window's thread never waits for a file
// or a decoder. The latest request replaces any request still waiting and
// cancels the one being prepared (PreviewContent.h: its reads stop soon).
// A result reaches the main thread through a queued call, and only while
// its request is the latest and its receiver exists.
#include "quicklook/PreviewContent.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/types.h>

namespace quicklook {

class PreviewLoader final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(PreviewContent)>;

    // The application's loader, made on first use (on the main thread, as
    // a child of the application object, which ends it with its thread).
    static PreviewLoader &instance();

    // Asks for the preview of path; done(content) runs on the main thread
    // when it is ready, unless another request came meanwhile, the request
    // was cancelled, or receiver is gone. The request's number.
    quint64 request(const QByteArray &path, qint64 maxBytes, QSize imageArea, QObject *receiver,
                    Done done);
    // Cancels the request numbered so, when it is the latest.
    void cancel(quint64 request);
    // The same on the application's loader, if there is one still (never
    // makes one: for destructors, which may run after the application's).
    static void cancelIfRunning(quint64 request);

    ~PreviewLoader() override;

private:
    explicit PreviewLoader(QObject *parent);
    void run();

    struct Request {
        quint64 number = 0;
        QByteArray path;
        qint64 maxBytes = 0;
        QSize imageArea;
        QPointer<QObject> receiver;
        Done done;
    };

    std::mutex mMutex; // guards everything below but mThread
    std::condition_variable mWake;
    std::optional<Request> mPending;
    std::shared_ptr<std::atomic<bool>> mRunningCancel; // of the request being made
    quint64 mLatest = 0;
    bool mQuit = false;
    std::thread mThread;
    pid_t mProcess; // the process that started mThread
};

} // namespace quicklook
