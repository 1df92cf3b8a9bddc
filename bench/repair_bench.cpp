// Repair benchmark: folders of files without an extension (PDF, PNG, JPEG,
// plain text), examined with "Add Missing Extensions" on, so each file is
// described by the file-type command and renamed. Reports the wall and CPU
// time (the commands' included) and the command's runs per folder.
#include "engine/MainWinEngine.h"
#include "framework/ProcessRunner.h"
#include "support/BenchWindow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;

// Counts each run of a program whose path ends in "/file" and hands every run on to the base
// runner unchanged. The counter is atomic so that runs made at the same time are all counted, and
// it is mutable because run is const.
class CountingRunner : public ProcessRunner {
public:
    mutable std::atomic<int> fileRuns{0};
    ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                      const ProcessOptions &options) const override
    {
        // Only a program given by a path ending in "/file" counts; a bare "file" would not.
        if (program.endsWith("/file"))
            ++fileRuns;
        return ProcessRunner::run(program, arguments, options);
    }
};

bool writeFile(const QByteArray &path, const QByteArray &data)
{
    // O_CLOEXEC keeps this descriptor out of the commands the runner starts.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as failure, and close runs either way before the result is returned.
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && ok;
}

bool buildTree(const QByteArray &root)
{
    // The PNG and JPEG patterns hold zero bytes, so they are built with explicit lengths rather
    // than from C strings.
    const QByteArray kinds[] = {
        "%PDF-1.4\n",
        QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0", 11),
        "plain words of a letter\n",
    };
    for (int d = 0; d < kFolders; ++d) {
        const QByteArray folder = root + "/folder" + QByteArray::number(d);
        if (::mkdir(folder.constData(), 0755) != 0)
            return false;
        for (int i = 0; i < kFilesPerFolder; ++i) {
            // i % 4 cycles through the kinds, so each folder gets 25 files of each kind, all named
            // without an extension.
            if (!writeFile(folder + "/file" + QByteArray::number(i), kinds[i % 4]))
                return false;
        }
    }
    return true;
}

double cpuSecondsWithChildren()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        // Seconds and microseconds are summed separately, so 1 s 600000 us plus 0 s 500000 us
        // gives 1 + 1.1 = 2.1 s.
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

} // namespace

int benchMain(int, char **)
{
    QTemporaryDir scratch;
    // Exit 2 means there is no scratch folder; exit 1 means the tree could not be built.
    if (!scratch.isValid())
        return 2;
    const QByteArray root = QFile::encodeName(scratch.path()) + "/tree";
    ::mkdir(root.constData(), 0755);
    if (!buildTree(root)) {
        std::fprintf(stderr, "cannot build the tree\n");
        return 1;
    }
    const auto runner = std::make_shared<CountingRunner>();
    ProcessRunner::setCurrent(runner);
    MainWinEngine::setupLegacyOSTypes();
    MainWinEngine::setupFileCmdTypes();
    BenchWindow window(true);
    QElapsedTimer timer;
    timer.start();
    // The baseline is taken after the tree, the type tables and the window are set up, so only the
    // run itself is measured.
    const double cpu = cpuSecondsWithChildren();
    window.runOver(root, -1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double cpuSeconds = cpuSecondsWithChildren() - cpu;
    // The counting runner stays current only for the run; the count is read after it is removed.
    ProcessRunner::setCurrent(nullptr);
    const int files = kFolders * kFilesPerFolder;
    std::printf("repair: %d files without extension in %d folders: %.3f s, CPU %.3f s (commands "
                "included), %zu results\n",
                files, kFolders, seconds, cpuSeconds, window.listed);
    std::printf("file command: %d runs, %.2f per folder of %d files (target: about 1 per 100 "
                "files)\n",
                runner->fileRuns.load(), double(runner->fileRuns.load()) / kFolders,
                kFilesPerFolder);
    return 0;
}
