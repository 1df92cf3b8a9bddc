#include "quicklook/PreviewLoader.h"

#include <QCoreApplication>

#include <new>

#include <unistd.h>

namespace quicklook {

namespace {

QPointer<PreviewLoader> &theLoader()
{
    static QPointer<PreviewLoader> loader;
    return loader;
}

} // namespace

void PreviewLoader::cancelIfRunning(quint64 request)
{
    PreviewLoader *loader = theLoader().data();
    if (loader && loader->mProcess == ::getpid())
        loader->cancel(request);
}

PreviewLoader &PreviewLoader::instance()
{
    QPointer<PreviewLoader> &loader = theLoader();
    if (loader && loader->mProcess != ::getpid()) {
        // A forked child (a test's) has the object but not its thread: the
        // object is left alone, never ended, and the child gets its own.
        loader->setParent(nullptr);
        loader = nullptr;
    }
    if (!loader)
        loader = new PreviewLoader(QCoreApplication::instance()); // owned by the application
    return *loader;
}

PreviewLoader::PreviewLoader(QObject *parent) : QObject(parent), mProcess(::getpid())
{
    setImageAllocationLimit();
    mThread = std::thread([this] { run(); });
}

PreviewLoader::~PreviewLoader()
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mQuit = true;
        mPending.reset();
        if (mRunningCancel)
            mRunningCancel->store(true);
    }
    mWake.notify_all();
    mThread.join();
}

quint64 PreviewLoader::request(const QByteArray &path, qint64 maxBytes, QSize imageArea,
                               QObject *receiver, Done done)
{
    quint64 number = 0;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mRunningCancel)
            mRunningCancel->store(true);
        number = ++mLatest;
        mPending = Request{number, path, maxBytes, imageArea, receiver, std::move(done)};
    }
    mWake.notify_all();
    return number;
}

void PreviewLoader::cancel(quint64 request)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    if (request != mLatest)
        return;
    ++mLatest; // no result is the latest's now
    mPending.reset();
    if (mRunningCancel)
        mRunningCancel->store(true);
}

void PreviewLoader::run()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] { return mQuit || mPending; });
        if (mQuit)
            return;
        auto request = std::make_shared<Request>(std::move(*mPending));
        mPending.reset();
        const auto cancelled = std::make_shared<std::atomic<bool>>(false);
        mRunningCancel = cancelled;
        lock.unlock();
        auto content = std::make_shared<PreviewContent>();
        try {
            *content =
                loadPreview(request->path, request->maxBytes, request->imageArea, cancelled.get());
        } catch (const std::bad_alloc &) {
            // The memory to read or decode the file could not be had: the
            // panel says so and the window goes on.
            *content = unreadablePreview(
                QStringLiteral("There was not enough memory to prepare its preview."));
        } catch (...) {
            *content = unreadablePreview();
        }
        lock.lock();
        mRunningCancel.reset();
        if (mQuit || cancelled->load() || request->number != mLatest)
            continue;
        // Posted under the lock: the destructor, which takes it first, ends
        // the posting for good, and the queued call dies with this object.
        QMetaObject::invokeMethod(
            this,
            [this, request, content] {
                {
                    const std::lock_guard<std::mutex> guard(mMutex);
                    if (request->number != mLatest)
                        return;
                }
                if (request->receiver)
                    request->done(std::move(*content));
            },
            Qt::QueuedConnection);
    }
}

} // namespace quicklook
