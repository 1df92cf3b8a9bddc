#pragma once
// A joinable thread whose stack size is chosen, not inherited: the walk
// recurses once per folder level, and a default thread stack follows the
// user's stack limit (ulimit -s), which may be far smaller than the walk's
// deepest descent needs.
#include <cstddef>
#include <functional>
#include <pthread.h>

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread() { join(); }
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Runs `body` on a new thread (an exception it lets through ends the
    // thread, never the process) with a stack of at least `stackSize`
    // bytes (more when the default is larger). 0, or the errno value of
    // why no thread could be made (then `body` never runs). The previous
    // thread must have been joined.
    int start(std::function<void()> body, std::size_t stackSize);
    bool joinable() const { return mStarted; }
    void join();

private:
    static void *run(void *self);

    std::function<void()> mBody;
    pthread_t mThread{};
    bool mStarted = false;
};
