#pragma once
// Owns a POSIX file descriptor and closes it once.
#include <unistd.h>

#include <cerrno>
#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.mFd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    // Drops the descriptor held (its close is no step of its own: errno
    // stays as the failure being handled left it) and takes `fd`.
    void reset(int fd = -1)
    {
        if (mFd >= 0) {
            const int saved = errno;
            ::close(mFd);
            errno = saved;
        }
        mFd = fd;
    }
    // Gives up ownership (after handing the descriptor to fdopendir).
    int release() { return std::exchange(mFd, -1); }
    // Closes now and reports whether close succeeded (it can report a
    // delayed write error).
    bool close() { return ::close(std::exchange(mFd, -1)) == 0; }

private:
    int mFd = -1;
};
