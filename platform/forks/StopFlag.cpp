#include "forks/StopFlag.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace forks {

StopFlag::StopFlag() : std::atomic<bool>(false), mFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopFlag::~StopFlag()
{
    if (mFd >= 0)
        ::close(mFd);
}

bool StopFlag::operator=(bool stop) noexcept
{
    store(stop);
    if (mFd >= 0) {
        uint64_t count = 1;
        // Set: the counter becomes non-zero (readable). Cleared: it is read
        // back to zero (nothing to read when it was not set).
        const ssize_t n =
            stop ? ::write(mFd, &count, sizeof count) : ::read(mFd, &count, sizeof count);
        static_cast<void>(n);
    }
    return stop;
}

} // namespace forks
