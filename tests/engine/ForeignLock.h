#pragma once
// Folder locks in engine tests: another process that holds a folder's lock,
// and this process's wait bound for one, each for as long as it lives.
#include "forks/FolderLock.h"
#include "support/ChildProcess.h"

#include <QByteArray>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

// Another process that holds a folder's lock, stopped, for as long as this
// object lives.
class ForeignLock {
public:
    explicit ForeignLock(const QByteArray &folder)
        : mPid(childprocess::startStopped([&folder] {
              const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
              if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                  return 1;
              ::raise(SIGSTOP);
              return 0;
          }))
    {
    }
    ~ForeignLock() { release(); }
    ForeignLock(const ForeignLock &) = delete;
    ForeignLock &operator=(const ForeignLock &) = delete;
    bool held() const { return mPid > 0; }
    // Ends the holder, and so frees the lock.
    void release()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }

private:
    pid_t mPid;
};

// How long this process's writers wait for a folder's lock.
class WaitBound {
public:
    explicit WaitBound(std::chrono::milliseconds bound) { forks::FolderLock::setWaitBound(bound); }
    ~WaitBound() { forks::FolderLock::setWaitBound(forks::FolderLock::kWaitBound); }
};
