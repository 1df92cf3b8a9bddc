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
// object lives. Only release() ends it: a signal from elsewhere (a SIGCONT
// sent to a stopped process group, a hang-up) neither ends it nor frees the
// lock, as an ended holder would free it while the test still counted on it.
class ForeignLock {
public:
    explicit ForeignLock(const QByteArray &folder)
        : mPid(childprocess::startStopped([&folder] {
              sigset_t all;
              sigfillset(&all);
              ::sigprocmask(SIG_BLOCK, &all, nullptr); // SIGKILL and SIGSTOP stay
              const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
              if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                  return 1;
              for (;;)
                  ::raise(SIGSTOP); // continued by someone else: stopped again
          }))
    {
    }
    ~ForeignLock() { release(); }
    ForeignLock(const ForeignLock &) = delete;
    ForeignLock &operator=(const ForeignLock &) = delete;
    // True while the holder lives, and so holds the lock (asked without
    // reaping it).
    bool held() const
    {
        if (mPid <= 0)
            return false;
        siginfo_t info{};
        return ::waitid(P_PID, id_t(mPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    pid_t pid() const { return mPid; }
    // Ends the holder, and so frees the lock.
    void release()
    {
        if (mPid > 0) {
            childprocess::signalChild(mPid, SIGKILL);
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
