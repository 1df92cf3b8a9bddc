// Walk benchmark: a generated tree of 100,000 files (mostly ordinary files
// with extensions, a few percent classic files with companions) examined
// with changes off, against `find TREE -type f` over the same tree; then the
// same files in a tree 30 folders deep. For both it reports the looks
// (stat, lstat, fstat, fstatat) the walk takes per file, counted by the
// test suite's system-call interposer.
#include "app/AppLog.h"
#include "engine/MainWinEngine.h"
#include "forks/ForkStore.h"
#include "framework/ProcessRunner.h"
#include "support/BenchWindow.h"
#include "support/SyscallFaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
// The deep tree: a chain of kDeepLevels folders, the folders of files in
// the last one.
constexpr int kDeepLevels = 30;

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

// The folder of the d-th group of files: side by side below the root, or
// one below the other, kDeepLevels deep, the groups in the deepest ones.
QByteArray groupFolder(const QByteArray &root, int d, bool deep)
{
    if (!deep)
        return root + "/folder" + QByteArray::number(d);
    QByteArray folder = root;
    for (int level = 0; level < kDeepLevels; ++level)
        folder += "/level" + QByteArray::number(level);
    return folder + "/folder" + QByteArray::number(d);
}

bool buildTree(const QByteArray &root, int &classic, bool deep)
{
    const QByteArray fork = clippingFork();
    classic = 0;
    if (deep) {
        QByteArray folder = root;
        for (int level = 0; level < kDeepLevels; ++level) {
            folder += "/level" + QByteArray::number(level);
            if (::mkdir(folder.constData(), 0755) != 0)
                return false;
        }
    }
    for (int d = 0; d < kFolders; ++d) {
        const QByteArray folder = groupFolder(root, d, deep);
        if (::mkdir(folder.constData(), 0755) != 0)
            return false;
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const QByteArray base = folder + "/file" + QByteArray::number(i);
            bool ok;
            if (i % 50 == 0) { // 2%: clippings with only a resource fork
                const QByteArray path = base + ".textClipping";
                ok = writeFile(path, "") &&
                     forks::writeResourceFork(path, fork) == forks::Status::Ok;
                ++classic;
            } else if (i % 50 == 1) { // 2%: typed files without extension
                ok = writeFile(base, "%PDF-1.4\n") &&
                     forks::writeFinderInfo(base, finderInfo("PDF ", "CARO")) == forks::Status::Ok;
                ++classic;
            } else {
                static const char *const kExts[] = {".txt", ".jpg", ".pdf", ".html", ".c"};
                ok = writeFile(base + kExts[i % 5], "ordinary contents\n");
            }
            if (!ok)
                return false;
        }
    }
    return true;
}

double timeFind(const QByteArray &root, qsizetype &lines)
{
    ProcessOptions options;
    options.timeoutMs = -1;
    options.outputLimit = 64 * 1024 * 1024;
    QElapsedTimer timer;
    timer.start();
    const ProcessResult r = ProcessRunner::current()->run("find", {root, "-type", "f"}, options);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    lines = r.standardOutput.count('\n');
    return seconds;
}

struct Walk {
    double seconds = 0;
    double cpuSeconds = 0;
    size_t listed = 0;
    int looks = 0;
};

double processCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

Walk walk(const QByteArray &root)
{
    BenchWindow window(false);
    Walk result;
    QElapsedTimer timer;
    timer.start();
    const double cpu = processCpuSeconds();
    // Counts the worker's looks (this thread's own are not counted).
    syscallfaults::arm({syscallfaults::Call::Stat, 0});
    window.runOver(root, 0);
    result.looks = syscallfaults::calls(syscallfaults::Call::Stat) +
                   syscallfaults::calls(syscallfaults::Call::StatAt) +
                   syscallfaults::calls(syscallfaults::Call::FullStat) +
                   syscallfaults::calls(syscallfaults::Call::Fstat);
    syscallfaults::disarm();
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.cpuSeconds = processCpuSeconds() - cpu;
    result.listed = window.listed;
    return result;
}

} // namespace

int benchMain(int, char **)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 2;
    const QByteArray base = QFile::encodeName(scratch.path());
    const QByteArray root = base + "/tree";
    const QByteArray deepRoot = base + "/deep";
    ::mkdir(root.constData(), 0755);
    ::mkdir(deepRoot.constData(), 0755);
    int classic = 0;
    if (!buildTree(root, classic, false) || !buildTree(deepRoot, classic, true)) {
        std::fprintf(stderr, "cannot build the trees\n");
        return 1;
    }
    const int files = kFolders * kFilesPerFolder;

    qsizetype found = 0;
    timeFind(root, found); // warm the caches
    const double findSeconds = timeFind(root, found);

    MainWinEngine::setupLegacyOSTypes();
    MainWinEngine::setupFileCmdTypes();
    const Walk flat = walk(root);
    const double findAgain = timeFind(root, found);
    const double findBest = std::min(findSeconds, findAgain);
    const Walk deep = walk(deepRoot);

    std::printf("tree: %d files (%d classic files, %lld companions seen by find)\n", files, classic,
                static_cast<long long>(found - files));
    std::printf("walk: %.3f s (CPU %.3f s), %.0f files/s, %zu results, %.2f looks per file\n",
                flat.seconds, flat.cpuSeconds, files / flat.seconds, flat.listed,
                double(flat.looks) / files);
    std::printf("walk %d folders deep: %.3f s (CPU %.3f s), %zu results, %.2f looks per file\n",
                kDeepLevels, deep.seconds, deep.cpuSeconds, deep.listed,
                double(deep.looks) / files);
    std::printf("find: %.3f s\n", findBest);
    std::printf("ratio walk/find: %.2f (target <= 2); looks per file deep/flat: %.2f (target "
                "1)\n",
                flat.seconds / findBest, double(deep.looks) / std::max(flat.looks, 1));
    return 0;
}
