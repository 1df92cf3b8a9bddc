// Walk benchmark: a generated tree of 100,000 files (mostly ordinary files
// with extensions, a few percent classic files with companions) examined
// with changes off, against the floor of a faithful walk over the same
// tree: a program that takes one look (fstatat) at each entry and reads
// the first bytes of each data file without an extension, and nothing
// else. The same files are walked flat, 30 folders deep, and 1,000 folders
// deep (below a path longer than PATH_MAX).
//
// Target: the walk's CPU (its own and its commands') at most 1.5 times the
// floor's, for each shape. The program exits 1 when a shape misses it.
//
// It also counts every system call the walk and the floor make per file,
// under strace(1) (scripts/install-deps installs it), from the difference
// between two smaller trees of the same mix: the walk's worker and the
// commands it starts are counted, the benchmark's own event loop is not.
#include "engine/MainWinEngine.h"
#include "forks/FolderRef.h"
#include "forks/ForkStore.h"
#include "support/BenchWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
// The deep trees: a chain of folders, the folders of files in the last one.
constexpr int kDeepLevels = 30;
constexpr int kDeepestLevels = 1000;
// The walk's CPU over the floor's, at most.
constexpr double kTarget = 1.5;
// The trees whose difference gives the system calls per file: the same
// folders, with these many files each.
constexpr int kCountFolders = 2;
constexpr int kCountFewFiles = 500;
constexpr int kCountMoreFiles = 1500;

bool writeFile(const QByteArray &path, const QByteArray &data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && ok;
}

QByteArray finderInfo(const char *type, const char *creator)
{
    QByteArray info(type, 4);
    info.append(creator, 4);
    info.append(QByteArray(24, '\0'));
    return info;
}

// A fork with one resource "TEXT" 256 holding "Hi".
QByteArray clippingFork()
{
    QByteArray fork(256, '\0');
    auto put32 = [](QByteArray &b, int at, uint32_t v) {
        b[at] = char(v >> 24), b[at + 1] = char(v >> 16), b[at + 2] = char(v >> 8),
        b[at + 3] = char(v);
    };
    const QByteArray data = QByteArray("\0\0\0\x02Hi", 6);
    QByteArray map(28, '\0');
    map[24] = 0, map[25] = 28;
    map[26] = 0, map[27] = 28 + 10 + 12;
    map.append(QByteArray("\0\0TEXT\0\0\0\x0a", 10));
    map.append(QByteArray("\x01\x00\xff\xff\0\0\0\0\0\0\0\0", 12));
    put32(fork, 0, 256);
    put32(fork, 4, 256 + uint32_t(data.size()));
    put32(fork, 8, uint32_t(data.size()));
    put32(fork, 12, uint32_t(map.size()));
    return fork + data + map;
}

// The groups of files: `folders` folders of `files` files in `base` (a
// path, or a folder reached through /proc/self/fd).
bool buildFiles(const QByteArray &base, int folders, int files, int &classic)
{
    const QByteArray fork = clippingFork();
    classic = 0;
    for (int d = 0; d < folders; ++d) {
        const QByteArray folder = base + "/folder" + QByteArray::number(d);
        if (::mkdir(folder.constData(), 0755) != 0)
            return false;
        for (int i = 0; i < files; ++i) {
            const QByteArray name = folder + "/file" + QByteArray::number(i);
            bool ok;
            if (i % 50 == 0) { // 2%: clippings with only a resource fork
                const QByteArray path = name + ".textClipping";
                ok = writeFile(path, "") &&
                     forks::writeResourceFork(path, fork) == forks::Status::Ok;
                ++classic;
            } else if (i % 50 == 1) { // 2%: typed files without extension
                ok = writeFile(name, "%PDF-1.4\n") &&
                     forks::writeFinderInfo(name, finderInfo("PDF ", "CARO")) == forks::Status::Ok;
                ++classic;
            } else {
                static const char *const kExts[] = {".txt", ".jpg", ".pdf", ".html", ".c"};
                ok = writeFile(name + kExts[i % 5], "ordinary contents\n");
            }
            if (!ok)
                return false;
        }
    }
    return true;
}

// A chain of `levels` folders named `name` below `root`, made through
// descriptors (its path may be longer than any path the system resolves),
// kept open while it lives.
class Chain {
public:
    Chain(const QByteArray &root, const QByteArray &name, int levels)
    {
        mFds.push_back(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < levels && mFds.back() >= 0; ++i) {
            if (::mkdirat(mFds.back(), name.constData(), 0755) != 0)
                break;
            mFds.push_back(
                ::openat(mFds.back(), name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        mMade = int(mFds.size()) == levels + 1 && mFds.back() >= 0;
    }
    ~Chain()
    {
        for (const int fd : mFds)
            ::close(fd);
    }
    bool made() const { return mMade; }
    // The last folder, through this process's descriptor of it.
    QByteArray bottom() const { return "/proc/self/fd/" + QByteArray::number(mFds.back()); }

private:
    std::vector<int> mFds;
    bool mMade = false;
};

// A tree of `folders` x `files` files, `levels` folders below `root`.
bool buildTree(const QByteArray &root, int levels, int folders, int files, int &classic)
{
    if (::mkdir(root.constData(), 0755) != 0)
        return false;
    if (levels == 0)
        return buildFiles(root, folders, files, classic);
    const Chain chain(root, "level", levels);
    return chain.made() && buildFiles(chain.bottom(), folders, files, classic);
}

// Removes the entry `name` of the open folder `at`, and all below it,
// through descriptors: a tree deeper than the longest path goes too.
void removeTree(int at, const char *name)
{
    if (::unlinkat(at, name, 0) == 0 || errno != EISDIR)
        return;
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (DIR *dir = ::fdopendir(fd)) {
        std::vector<std::string> names;
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        for (const std::string &entry : names)
            removeTree(::dirfd(dir), entry.c_str());
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    ::unlinkat(at, name, AT_REMOVEDIR);
}

// This process's CPU time, and that of the children it waited for.
double cpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    struct rusage children {};
    ::getrusage(RUSAGE_CHILDREN, &children);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9 + double(children.ru_utime.tv_sec) +
           double(children.ru_stime.tv_sec) +
           double(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
}

struct Cost {
    double seconds = 0;
    double cpu = 0;
    size_t listed = 0; // results, or entries for the floor
};

Cost walk(const QByteArray &root)
{
    BenchWindow window(false);
    Cost cost;
    QElapsedTimer timer;
    timer.start();
    const double cpu = cpuSeconds();
    window.runOver(root, 0);
    cost.seconds = double(timer.nsecsElapsed()) / 1e9;
    cost.cpu = cpuSeconds() - cpu;
    cost.listed = window.listed;
    return cost;
}

// The floor: one look at each entry of the open folder `fd` (closed here)
// and below, and the first bytes of each data file without an extension.
void floorFolder(int fd, size_t &entries)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        ++entries;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int below =
                ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below >= 0)
                floorFolder(below, entries);
            continue;
        }
        const char *dot = std::strrchr(name, '.');
        const bool extension = dot && dot != name && dot[1] != '\0';
        if (!S_ISREG(st.st_mode) || st.st_size == 0 || extension)
            continue;
        const int file =
            ::openat(::dirfd(dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file >= 0) {
            char head[64];
            (void)!::read(file, head, sizeof head);
            ::close(file);
        }
    }
    ::closedir(dir);
}

Cost floorWalk(const QByteArray &root)
{
    Cost cost;
    QElapsedTimer timer;
    timer.start();
    const double cpu = cpuSeconds();
    const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        floorFolder(fd, cost.listed);
    cost.seconds = double(timer.nsecsElapsed()) / 1e9;
    cost.cpu = cpuSeconds() - cpu;
    return cost;
}

// The system calls made over `root` by a run of this program as
// `--calls walk|floor root`, under strace: every thread's and child's but
// the main thread's (the benchmark's own event loop), by name. Empty when
// strace could not run.
std::map<std::string, long> countCalls(const char *what, const QByteArray &root,
                                       const QByteArray &scratch)
{
    const QByteArray prefix = scratch + "/trace";
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("strace", "strace", "-f", "-ff", "-qq", "-o", prefix.constData(), "--",
                 self.constData(), "--calls", what, root.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    std::map<std::string, long> calls;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return calls;
    const QDir dir(QFile::decodeName(scratch));
    for (const QString &name : dir.entryList({QStringLiteral("trace.*")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        std::map<std::string, long> counted;
        bool mainThread = false;
        bool first = true;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (first && line.startsWith("execve(\"" + self + '"'))
                mainThread = true;
            first = false;
            const qsizetype paren = line.indexOf('(');
            if (line.isEmpty() || paren <= 0 || !std::islower(uchar(line[0])))
                continue;
            ++counted[line.left(paren).toStdString()];
        }
        file.remove();
        if (!mainThread) {
            for (const auto &[call, n] : counted)
                calls[call] += n;
        }
    }
    return calls;
}

long total(const std::map<std::string, long> &calls)
{
    long sum = 0;
    for (const auto &[call, n] : calls)
        sum += n;
    return sum;
}

// Prints the calls per file of `what` from the difference between the
// trees `few` and `more`; false when they could not be counted.
bool printCallsPerFile(const char *what, const QByteArray &few, const QByteArray &more,
                       const QByteArray &scratch)
{
    const auto a = countCalls(what, few, scratch);
    const auto b = countCalls(what, more, scratch);
    if (a.empty() || b.empty())
        return false;
    const double files = double(kCountFolders) * (kCountMoreFiles - kCountFewFiles);
    std::vector<std::pair<double, std::string>> perCall;
    for (const auto &[call, n] : b) {
        const auto it = a.find(call);
        const double per = double(n - (it == a.end() ? 0 : it->second)) / files;
        if (per >= 0.005)
            perCall.push_back({per, call});
    }
    std::sort(perCall.rbegin(), perCall.rend());
    std::printf("%s: %.2f system calls per file (", what, double(total(b) - total(a)) / files);
    for (size_t i = 0; i < perCall.size(); ++i)
        std::printf("%s%s %.2f", i ? ", " : "", perCall[i].second.c_str(), perCall[i].first);
    std::printf(")\n");
    return true;
}

// `--calls walk|floor root`: one run, for countCalls().
int countedRun(const char *what, const QByteArray &root)
{
    if (std::strcmp(what, "floor") == 0) {
        // On a thread of its own, as the walk's worker: the main thread's
        // calls are not counted.
        std::thread([&] { floorWalk(root); }).join();
        return 0;
    }
    MainWinEngine::setupLegacyOSTypes();
    MainWinEngine::setupFileCmdTypes();
    walk(root);
    return 0;
}

} // namespace

int benchMain(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--calls") == 0)
        return countedRun(argv[2], QByteArray(argv[3]));
    // The deepest walk holds a descriptor per folder level.
    forks::raiseOpenFileLimit();
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 2;
    const QByteArray base = QFile::encodeName(scratch.path());
    struct Shape {
        const char *what;
        int levels;
        QByteArray root;
    };
    const Shape shapes[] = {
        {"flat", 0, base + "/flat"},
        {"30 folders deep", kDeepLevels, base + "/deep"},
        {"1,000 folders deep, past PATH_MAX", kDeepestLevels, base + "/deepest"},
    };
    int classic = 0;
    for (const Shape &shape : shapes) {
        if (!buildTree(shape.root, shape.levels, kFolders, kFilesPerFolder, classic)) {
            std::fprintf(stderr, "cannot build the tree %s\n", shape.what);
            return 2;
        }
    }
    const int files = kFolders * kFilesPerFolder;
    std::printf("tree: %d files (%d classic files, with their companions)\n", files, classic);

    MainWinEngine::setupLegacyOSTypes();
    MainWinEngine::setupFileCmdTypes();
    bool met = true;
    for (const Shape &shape : shapes) {
        floorWalk(shape.root); // warms the caches
        // Interleaved, the best of two of each.
        Cost floor = floorWalk(shape.root);
        Cost walked = walk(shape.root);
        const Cost floorAgain = floorWalk(shape.root);
        const Cost walkedAgain = walk(shape.root);
        floor.cpu = std::min(floor.cpu, floorAgain.cpu);
        floor.seconds = std::min(floor.seconds, floorAgain.seconds);
        walked.cpu = std::min(walked.cpu, walkedAgain.cpu);
        walked.seconds = std::min(walked.seconds, walkedAgain.seconds);
        const double ratio = walked.cpu / std::max(floor.cpu, 1e-6);
        const bool ok = ratio <= kTarget;
        met = met && ok;
        std::printf("%s: walk %.3f s (CPU %.3f s), %zu results; floor %.3f s (CPU %.3f s), %zu "
                    "entries; walk/floor CPU %.2f (target <= %.1f): %s\n",
                    shape.what, walked.seconds, walked.cpu, walked.listed, floor.seconds, floor.cpu,
                    floor.listed, ratio, kTarget, ok ? "met" : "MISSED");
    }

    const QByteArray few = base + "/count-few";
    const QByteArray more = base + "/count-more";
    const QByteArray traces = base + "/traces";
    if (!buildTree(few, 0, kCountFolders, kCountFewFiles, classic) ||
        !buildTree(more, 0, kCountFolders, kCountMoreFiles, classic) ||
        ::mkdir(traces.constData(), 0755) != 0) {
        std::fprintf(stderr, "cannot build the trees to count calls in\n");
        return 2;
    }
    if (!printCallsPerFile("walk", few, more, traces) ||
        !printCallsPerFile("floor", few, more, traces))
        std::printf("system calls per file: not counted (strace did not run)\n");
    std::printf("walk/floor CPU target: %s\n", met ? "met" : "MISSED");
    // The temporary folder's own removal goes by paths.
    for (const Shape &shape : shapes)
        removeTree(AT_FDCWD, shape.root.constData());
    return met ? 0 : 1;
}
