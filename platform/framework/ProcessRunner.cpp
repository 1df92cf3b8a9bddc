#include "framework/ProcessRunner.h"

#include "forks/ExaminationCache.h"
#include "forks/FileBytes.h"
#include "forks/OwnerIdentity.h"
#include "forks/SystemErrors.h"
#include "forks/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using forks::errnoText;

namespace {

std::mutex gCurrentMutex;
std::shared_ptr<const ProcessRunner> gCurrent;

thread_local CommandRun *tRun = nullptr;

// Only where a stop flag has no descriptor to wake a poll: how often the
// flag is looked at.
constexpr int kStopCheckMs = 10;
constexpr char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";

struct Pipe {
    UniqueFd read, write;
    bool open()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// posix_spawn's C structures, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Reads what is there into `into`, keeping at most `limit` bytes. False at
// end of stream or on an error.
bool drain(int fd, QByteArray &into, qsizetype limit)
{
    char buffer[65536];
    const ssize_t n = filebytes::readSome(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EAGAIN;
    if (n == 0)
        return false;
    const qsizetype keep = std::min<qsizetype>(n, std::max<qsizetype>(0, limit - into.size()));
    into.append(buffer, keep);
    return true;
}

// The program's whole environment: the runner's PATH (or a plain one) and
// its LANG, nothing else of the runner's.
std::vector<QByteArray> childEnvironment()
{
    const char *path = std::getenv("PATH");
    std::vector<QByteArray> env{QByteArray("PATH=") + (path && *path ? path : kDefaultPath)};
    if (const char *lang = std::getenv("LANG"))
        env.push_back(QByteArray("LANG=") + lang);
    return env;
}

// Puts the passed descriptors at kFirstPassed, kFirstPassed + 1, ... in the
// child, without one move undoing another: where a descriptor's new number
// is that of one still to be moved, every one goes first to a number above
// all of them. 0, or why the moves could not be set up (a number past the
// descriptor limit).
int addPassed(posix_spawn_file_actions_t &actions, const std::vector<int> &passed)
{
    const int first = ProcessRunner::kFirstPassed;
    const int end = first + int(passed.size());
    const bool clash =
        std::any_of(passed.begin(), passed.end(), [&](int fd) { return fd >= first && fd < end; });
    int error = 0;
    const auto move = [&](int from, int to) {
        if (error == 0)
            error = posix_spawn_file_actions_adddup2(&actions, from, to);
    };
    if (!clash) {
        for (size_t i = 0; i < passed.size(); ++i)
            move(passed[i], first + int(i));
        return error;
    }
    const int above = std::max(*std::max_element(passed.begin(), passed.end()), end) + 1;
    for (size_t i = 0; i < passed.size(); ++i)
        move(passed[i], above + int(i));
    for (size_t i = 0; i < passed.size(); ++i)
        move(above + int(i), first + int(i));
    return error;
}

// Starts `program` as the runner, alone: its own session (so its own
// process group, which the time limit ends whole, and no controlling
// terminal), "/" as its working folder, the plain environment, default
// signal handling, and only its standard descriptors and the passed ones.
int spawn(const QByteArray &program, std::vector<char *> &argv, const ProcessOptions &options,
          int out, int err, pid_t &pid)
{
    SpawnSetup setup;
    if (options.input >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, options.input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err, STDERR_FILENO);
    if (!options.passed.empty()) {
        if (const int error = addPassed(setup.actions, options.passed))
            return error;
    }
    // Descriptors another thread opened without O_CLOEXEC stay behind too.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, ProcessRunner::kFirstPassed +
                                                                 int(options.passed.size()));
    posix_spawn_file_actions_addchdir_np(&setup.actions, "/");
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<QByteArray> env = childEnvironment();
    std::vector<char *> envPointers;
    for (QByteArray &entry : env)
        envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);
    // Started with the runner's whole identity: a thread acting as a file's
    // owner hands none of it (its groups would outlive the exec).
    const forks::ActingAsRunner runner;
    return program.contains('/') ? posix_spawn(&pid, program.constData(), &setup.actions,
                                               &setup.attributes, argv.data(), envPointers.data())
                                 : posix_spawnp(&pid, program.constData(), &setup.actions,
                                                &setup.attributes, argv.data(), envPointers.data());
}

// Whom a command is run for: the identity the thread acts as, or the
// runner.
uid_t commandOwner()
{
    const std::optional<forks::Identity> who = forks::actingIdentity();
    return who ? who->uid : ::geteuid();
}

} // namespace

CommandRun::CommandRun() : mOuter(tRun)
{
    tRun = this;
}

CommandRun::~CommandRun()
{
    tRun = mOuter;
}

bool CommandRun::overran(uid_t owner)
{
    return tRun &&
           std::find(tRun->mOverran.begin(), tRun->mOverran.end(), owner) != tRun->mOverran.end();
}

void CommandRun::noteOverrun(uid_t owner)
{
    if (tRun && !overran(owner))
        tRun->mOverran.push_back(owner);
}

QByteArray ProcessRunner::passedPath(int i)
{
    return "/proc/self/fd/" + QByteArray::number(kFirstPassed + i);
}

ProcessResult ProcessRunner::run(const QByteArray &program, const QList<QByteArray> &arguments,
                                 const ProcessOptions &options) const
{
    // The command may have changed files by the time it ends.
    const forks::FileChangeNote changed;
    ProcessResult result;
    std::vector<QByteArray> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char *> argvPointers;
    for (QByteArray &arg : argv) {
        if (arg.contains('\0')) {
            result.errorText = QStringLiteral("an argument contains a NUL byte");
            return result;
        }
        argvPointers.push_back(arg.data());
    }
    argvPointers.push_back(nullptr);

    if (options.stop && options.stop->load()) {
        result.stopped = true;
        result.errorText = QStringLiteral("stopped");
        return result;
    }
    const uid_t owner = commandOwner();
    if (CommandRun::overran(owner)) {
        result.refused = true;
        result.errorText = QStringLiteral("did not answer");
        return result;
    }
    Pipe out, err;
    if (!out.open() || !err.open()) {
        result.errorText = errnoText("cannot create pipes", errno);
        return result;
    }

    pid_t pid = -1;
    if (const int spawnError =
            spawn(program, argvPointers, options, out.write.get(), err.write.get(), pid)) {
        result.errorText = errnoText("cannot run program", spawnError);
        return result;
    }
    result.started = true;
    out.write.reset();
    err.write.reset();

    // The program's end is waited for on a descriptor of the process, in
    // the same poll as its output and the stop request.
    const UniqueFd ended(int(::syscall(SYS_pidfd_open, pid, 0)));
    bool exited = false;
    if (!ended.valid()) {
        result.errorText = errnoText("cannot wait for program", errno);
        ::kill(-pid, SIGKILL);
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    const int stopFd = options.stop ? options.stop->wakeFd() : -1;
    bool outOpen = true, errOpen = true;
    while (ended.valid() && (outOpen || errOpen || !exited)) {
        if (options.stop && options.stop->load()) {
            ::kill(-pid, SIGKILL);
            result.stopped = true;
            break;
        }
        int wait = -1;
        if (options.timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                ::kill(-pid, SIGKILL);
                result.timedOut = true;
                break;
            }
            wait = int(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
        }
        if (options.stop && stopFd < 0 && (wait < 0 || wait > kStopCheckMs))
            wait = kStopCheckMs;
        pollfd fds[4] = {{outOpen ? out.read.get() : -1, POLLIN, 0},
                         {errOpen ? err.read.get() : -1, POLLIN, 0},
                         {exited ? -1 : ended.get(), POLLIN, 0},
                         {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, 4, wait);
        if (ready < 0 && errno != EINTR) {
            ::kill(-pid, SIGKILL);
            result.errorText = errnoText("cannot wait for output", errno);
            break;
        }
        if (ready <= 0)
            continue;
        if (fds[0].revents)
            outOpen = drain(out.read.get(), result.standardOutput, options.outputLimit);
        if (fds[1].revents)
            errOpen = drain(err.read.get(), result.standardError, options.outputLimit);
        if (fds[2].revents)
            exited = true;
    }
    if (result.timedOut)
        CommandRun::noteOverrun(owner);

    // Reaped here, at once: it has exited, or it was killed.
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid)
        return result; // reaped elsewhere: its status is unknown
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::shared_ptr<const ProcessRunner> ProcessRunner::current()
{
    // Every command is run through the runner handed out here, and a command
    // may change any file: what an examination remembered is read again.
    forks::noteFileChange();
    std::lock_guard lock(gCurrentMutex);
    if (!gCurrent)
        gCurrent = std::make_shared<const ProcessRunner>();
    return gCurrent;
}

void ProcessRunner::setCurrent(std::shared_ptr<const ProcessRunner> runner)
{
    std::lock_guard lock(gCurrentMutex);
    gCurrent = std::move(runner);
}
