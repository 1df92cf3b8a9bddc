#include "engine/WorkerThread.h"

#include <algorithm>

namespace {

// Frees the attributes however start() leaves.
struct ThreadAttributes {
    pthread_attr_t attr{};
    int made = pthread_attr_init(&attr);
    ~ThreadAttributes()
    {
        if (made == 0)
            pthread_attr_destroy(&attr);
    }
};

} // namespace

int WorkerThread::start(std::function<void()> body, std::size_t stackSize)
{
    ThreadAttributes attributes;
    if (attributes.made != 0)
        return attributes.made;
    std::size_t defaultSize = 0;
    pthread_attr_getstacksize(&attributes.attr, &defaultSize);
    if (const int err =
            pthread_attr_setstacksize(&attributes.attr, std::max(stackSize, defaultSize)))
        return err;
    mBody = std::move(body);
    if (const int err = pthread_create(&mThread, &attributes.attr, &WorkerThread::run, this)) {
        mBody = nullptr;
        return err;
    }
    mStarted = true;
    return 0;
}

void WorkerThread::join()
{
    if (!mStarted)
        return;
    pthread_join(mThread, nullptr);
    mStarted = false;
    mBody = nullptr;
}

void *WorkerThread::run(void *self)
{
    // An exception leaving a thread's function ends the process: whatever
    // the body lets through ends the thread alone.
    try {
        static_cast<WorkerThread *>(self)->mBody();
    } catch (...) {
    }
    return nullptr;
}
