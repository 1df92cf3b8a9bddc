#pragma once
// A run's stop request (the Stop button, a window closing, quitting) that
// a wait can sleep on: a flag read as any atomic flag, and a descriptor
// that is readable while the flag is set, so that a poll for a command's
// output or end wakes the moment Stop is asked for.
#include <atomic>

namespace forks {

class StopFlag : public std::atomic<bool> {
public:
    StopFlag();
    ~StopFlag();
    StopFlag(const StopFlag &) = delete;
    StopFlag &operator=(const StopFlag &) = delete;

    // Sets or clears the request; a poll on wakeFd() wakes when it is set.
    bool operator=(bool stop) noexcept;
    // Readable while the request is set; -1 when no descriptor could be
    // made (a waiter then looks at the flag between short waits).
    int wakeFd() const { return mFd; }

private:
    int mFd = -1;
};

} // namespace forks
