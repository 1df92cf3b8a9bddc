// Fuzzes the door users open: a folder holding one file and its AppleDouble
// companion, walked and examined by the engine with changes on, so repairs
// run too. Input: one byte choosing the file's name, two bytes (big-endian)
// the data fork's length, the data fork, then the companion (none when
// empty).
//
// Beyond the sanitizers' findings, each input must end its run within CPU
// time and heap in proportion to its size, must raise no exception in the
// examination, must leave a companion the parser refuses as it was, must
// write no companion the parser refuses (a companion read before the run is
// read after it), and must not grow a companion by more than the entries it
// writes.
#include "ScaledLimits.h"
#include "app/SystemLog.h"
#include "engine/MainWinEngine.h"
#include "forks/AppleDouble.h"
#include "forks/ForkStore.h"
#include "support/TemporaryEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char *what, double value = 0, double bound = 0)
{
    std::fprintf(stderr, "engine_walk: %s (%.3f, bound %.3f)\n", what, value, bound);
    std::abort();
}

class FuzzWindow final : public MainWinEngine {
public:
    FuzzWindow()
    {
        setupLegacyOSTypes();
        setupFileCmdTypes();
    }
    ~FuzzWindow() override { closeEngine(); }

    // Runs the walk to its end, as the window's timers would.
    void runToEnd()
    {
        startChecking();
        while (isRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        takeResults();
    }

protected:
    bool updateChkValue() const override { return true; }
    bool addExtChkValue() const override { return true; }
    bool ignoreUpdatedChkValue() const override { return false; }
    bool ignoreOthersChkValue() const override { return false; }
    void armStartTimer() override {}
    void showResultList() override {}
    void showRunControls() override {}
    void runStarted() override {}
    void runFinished() override {}
};

QTemporaryDir *gRoot = nullptr;
std::atomic<bool> gRaised{false};

const char *const kNames[] = {"Item.textClipping", "Item.webloc", "Item.txt", "Item"};

// The companions ("._" files) in `folder`, by name: the walk may have
// renamed the file and its companion with it.
QList<QByteArray> companionsIn(const QByteArray &folder)
{
    QList<QByteArray> found;
    for (const QString &name :
         QDir(QFile::decodeName(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(QLatin1String("._")))
            found.append(QFile::encodeName(name));
    }
    return found;
}

QByteArray readAll(const QByteArray &path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A bound on what a rewrite of `before` into `after` may measure: the old
// size plus a header and, for each entry that is new or changed, its
// descriptor and its bytes.
int64_t growthBound(const forks::appledouble::Companion *before, qsizetype beforeSize,
                    const forks::appledouble::Companion &after)
{
    int64_t bound = int64_t(beforeSize) + forks::appledouble::kHeaderSize;
    for (const forks::appledouble::Entry &entry : after.entries()) {
        const forks::appledouble::Entry *old = before ? before->find(entry.id) : nullptr;
        if (!old || old->data != entry.data)
            bound += forks::appledouble::kDescriptorSize + entry.length();
    }
    return bound;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    gRoot = new QTemporaryDir;
    if (!gRoot->isValid())
        std::abort();
    testenv::pointFoldersAt(gRoot->path(), QStringLiteral(TARVELO_SOURCE_DIR "/resources"));
    systemlog::setSinkForTesting([](const QByteArray &line) {
        if (line.startsWith("failed to examine a file"))
            gRaised = true;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const QByteArray name = kNames[data[0] % std::size(kNames)];
    const size_t dataLength = std::min<size_t>(size - 3, size_t(data[1]) << 8 | data[2]);
    const QByteArray dataFork(reinterpret_cast<const char *>(data + 3), qsizetype(dataLength));
    const QByteArray companion(reinterpret_cast<const char *>(data + 3 + dataLength),
                               qsizetype(size - 3 - dataLength));

    const QByteArray folder = QFile::encodeName(gRoot->path()) + "/walk";
    QDir(QFile::decodeName(folder)).removeRecursively();
    if (!QDir().mkpath(QFile::decodeName(folder)))
        std::abort();
    const QByteArray path = folder + '/' + name;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(dataFork) != dataFork.size())
        std::abort();
    file.close();
    if (!companion.isEmpty()) {
        QFile other(QFile::decodeName(forks::companionPath(path)));
        if (!other.open(QIODevice::WriteOnly) || other.write(companion) != companion.size())
            std::abort();
    }
    const std::optional<forks::appledouble::Companion> before =
        companion.isEmpty() ? std::nullopt : forks::appledouble::parse(companion);

    gRaised = false;
    {
        // What a run may cost: a fixed allowance (a thread, a few files, the
        // mapping tables, a property list's parse budget twice over) and a
        // share for each byte, far above linear work on the input and far
        // below a copy per entry or a walk per pair of entries.
        const fuzzlimits::ScaledLimits limits(size, 2.0, 50e-6, size_t(128) << 20, 64);
        FuzzWindow window;
        window.AddFileForProcessing(FolderItem::fromNativePath(folder),
                                    MainWinEngine::kFlagUpdate | MainWinEngine::kFlagAddExt, false);
        window.runToEnd();
    }
    if (gRaised)
        finding("an examination raised an exception");

    // A companion the parser refuses is never rewritten; one it reads grows
    // by no more than the entries written into it.
    const QList<QByteArray> companions = companionsIn(folder);
    if (!companion.isEmpty() && forks::appledouble::hasMagic(companion) && !before) {
        if (companions.size() != 1 || readAll(folder + '/' + companions.front()) != companion)
            finding("a refused companion was changed");
    }
    for (const QByteArray &left : companions) {
        const QByteArray after = readAll(folder + '/' + left);
        const std::optional<forks::appledouble::Companion> parsed =
            forks::appledouble::parse(after);
        if (!parsed) {
            // Every file written is one the program reads back: only the
            // input's own companion, left as it was, may be refused.
            if (after != companion)
                finding(before ? "a companion read before the run was refused after it"
                               : "the run wrote a companion that is refused");
            continue;
        }
        const int64_t bound =
            growthBound(before ? &*before : nullptr, before ? companion.size() : 0, *parsed);
        if (after.size() > bound)
            finding("a companion grew past what was written into it", double(after.size()),
                    double(bound));
    }
    return 0;
}
