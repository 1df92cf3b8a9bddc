// The file-type command runs once per folder's batch, not once per file,
// and every file still gets its own description: the one a run of the
// command on that file alone gives.
#include "EngineHarness.h"
#include "forks/OwnerIdentity.h"
#include "support/OtherUser.h"

#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// The paths of the files a command was given: the descriptors passed to
// it, or its standard input.
std::vector<QByteArray> filesGiven(const ProcessOptions &options)
{
    std::vector<int> fds = options.passed;
    if (options.input >= 0)
        fds.push_back(options.input);
    std::vector<QByteArray> paths;
    for (const int fd : fds) {
        char target[4096];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        paths.push_back(n > 0 ? QByteArray(target, int(n)) : link);
    }
    return paths;
}

// Runs the real commands, counting the file-type command's runs by the
// folder of the files it was given, and failing every batch run (more than
// one file) when asked.
class CountingRunner : public ProcessRunner {
public:
    explicit CountingRunner(bool failBatches) : mFailBatches(failBatches) {}

    ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                      const ProcessOptions &options) const override
    {
        if (program == "/usr/bin/file") {
            const std::vector<QByteArray> files = filesGiven(options);
            const qsizetype names = qsizetype(files.size());
            const QByteArray folder =
                files.empty() ? QByteArray() : files.back().left(files.back().lastIndexOf('/'));
            {
                const std::lock_guard lock(mMutex);
                ++mRuns[folder.toStdString()];
                mNames += int(names);
            }
            if (mFailBatches && names > 1) {
                ProcessResult failed;
                failed.started = true;
                failed.exitCode = 1;
                return failed;
            }
        }
        return ProcessRunner::run(program, arguments, options);
    }

    std::map<std::string, int> runs() const
    {
        const std::lock_guard lock(mMutex);
        return mRuns;
    }

private:
    bool mFailBatches;
    mutable std::mutex mMutex;
    mutable std::map<std::string, int> mRuns;
    mutable int mNames = 0;
};

// What the command says of one file on its own, as the engine takes it.
QString aloneDescription(const QByteArray &path)
{
    const ProcessResult r = ProcessRunner().run("/usr/bin/file", {"-E", "-b", "--", path});
    return QString::fromUtf8(r.standardOutput).trimmed().section(QLatin1Char(','), 0, 0).trimmed();
}

struct Tree {
    QTemporaryDir dir;
    QByteArray root;
    std::vector<QByteArray> files; // below the root, extensionless
};

// Two folders of extensionless files of many types (one name holds a
// newline, one starts with "-"), and a third of `many` text files.
bool build(Tree &tree, int many)
{
    tree.root = QFile::encodeName(tree.dir.path());
    const std::pair<const char *, QByteArray> kinds[] = {
        {"report", "%PDF-1.4\n"},
        {"picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"two\nlines", "plain words\n"},
        {"-photo", QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0", 11)},
        {"script", "#!/bin/sh\necho hi\n"},
        {"zipped", QByteArray("PK\x03\x04\x14\0\0\0", 8)},
    };
    for (const QByteArray folder : {"first", "first/second"}) {
        if (!QDir().mkpath(QFile::decodeName(tree.root + '/' + folder)))
            return false;
        for (const auto &[name, bytes] : kinds) {
            const QByteArray file = folder + '/' + name;
            if (!testfiles::writeFile(tree.root + '/' + file, bytes))
                return false;
            tree.files.push_back(file);
        }
    }
    if (many > 0 && !QDir().mkpath(QFile::decodeName(tree.root + "/many")))
        return false;
    for (int i = 0; i < many; ++i) {
        const QByteArray file = "many/note " + QByteArray::number(i);
        if (!testfiles::writeFile(tree.root + '/' + file, "words " + QByteArray::number(i)))
            return false;
        tree.files.push_back(file);
    }
    return true;
}

TEST(FileCommandBatch, OneRunPerFolderAndEachFileItsOwnDescription)
{
    struct Case {
        const char *name;
        bool failBatches;
        int many;
        std::vector<int> runsPerFolder; // sorted
    };
    const Case cases[] = {
        // 6, 6 and 250 files: batches of up to 100 names.
        {"batches", false, 250, {1, 1, 3}},
        // Each failed batch, then one run per file of its folder.
        {"failed batches", true, 0, {1 + 6, 1 + 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        ASSERT_TRUE(build(tree, c.many));
        const auto runner = std::make_shared<CountingRunner>(c.failBatches);
        ProcessRunner::setCurrent(runner);
        HeadlessWindow window;
        window.queue(tree.root);
        const bool ended = window.runToEnd();
        ProcessRunner::setCurrent(nullptr);
        ASSERT_TRUE(ended);

        std::vector<int> runs;
        for (const auto &[folder, n] : runner->runs())
            runs.push_back(n);
        std::sort(runs.begin(), runs.end());
        EXPECT_EQ(runs, c.runsPerFolder);
        ASSERT_EQ(window.listed.size(), tree.files.size());
        QHash<QByteArray, QString> described;
        for (const QByteArray &file : tree.files) {
            SCOPED_TRACE(file.constData());
            const ProcessingResult *row = window.resultFor(tree.root + '/' + file);
            ASSERT_NE(row, nullptr);
            // The many text files are alike: one of them is asked alone.
            const QByteArray alone = file.startsWith("many/") ? QByteArray("many/note 0") : file;
            if (!described.contains(alone))
                described.insert(alone, aloneDescription(tree.root + '/' + alone));
            EXPECT_EQ(row->typeFromFileCmd, described.value(alone));
            EXPECT_FALSE(row->typeFromFileCmd.isEmpty());
        }
    }
}

// With -E the file-type command tells why it could not read a file on its
// standard output: a file described on its own gets that reason in its
// row, in the command's words.
TEST(FileCommandBatch, TheCommandsReasonReachesTheRow)
{
    class Failing : public ProcessRunner {
    public:
        ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                          const ProcessOptions &options) const override
        {
            if (program != "/usr/bin/file")
                return ProcessRunner::run(program, arguments, options);
            ProcessResult failed;
            failed.started = true;
            failed.exitCode = 1;
            failed.standardOutput = "ERROR: cannot read `-' (Input/output error)\n";
            return failed;
        }
    };
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.path()) + "/notes";
    ASSERT_TRUE(testfiles::writeFile(file, "plain words\n"));
    ProcessRunner::setCurrent(std::make_shared<Failing>());
    HeadlessWindow window;
    window.queue(file);
    const bool ended = window.runToEnd();
    ProcessRunner::setCurrent(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_EQ(rowLines(window), file + "|failed (Input/output error)\n");
}

// Runs the real commands, calling `before` ahead of the first one and
// `after` once it ended (on the worker thread), and counting the file-type
// command's runs.
class AroundFirstRun : public ProcessRunner {
public:
    AroundFirstRun(std::function<void()> before, std::function<void()> after)
        : mBefore(std::move(before)), mAfter(std::move(after))
    {
    }
    ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                      const ProcessOptions &options) const override
    {
        const bool first = program == "/usr/bin/file" && mFileRuns++ == 0;
        if (first)
            mBefore();
        ProcessResult result = ProcessRunner::run(program, arguments, options);
        if (first)
            mAfter();
        return result;
    }
    int fileRuns() const { return mFileRuns; }

private:
    std::function<void()> mBefore, mAfter;
    mutable std::atomic<int> mFileRuns{0};
};

bool rewriteInPlace(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

// A file changed between the batch and its own examination is described as
// it is when examined, as a run on it alone describes it; a file gone is
// not listed, as a file gone before the walk reached it; the files around
// it keep their batch's words.
TEST(FileCommandBatch, AFileChangedAroundTheBatchIsDescribedAsItIsWhenExamined)
{
    enum class Change { RemovedBefore, RenamedAwayAfter, ReplacedAfter, RewrittenAfter };
    struct Case {
        const char *name;
        Change change;
        const char *middleType; // nullptr: no row
        int fileRuns;
    };
    const Case cases[] = {
        {"removed as the batch starts", Change::RemovedBefore, nullptr, 1},
        {"renamed away after the batch", Change::RenamedAwayAfter, nullptr, 1},
        {"replaced after the batch", Change::ReplacedAfter, "ASCII text", 2},
        {"rewritten in place after the batch", Change::RewrittenAfter, "ASCII text", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        const QByteArray middle = root + "/b middle";
        ASSERT_TRUE(testfiles::writeFile(root + "/a first", "%PDF-1.4\n"));
        ASSERT_TRUE(testfiles::writeFile(middle, "%PDF-1.4\n"));
        ASSERT_TRUE(testfiles::writeFile(root + "/c last", "plain words\n"));
        const auto change = [&, c] {
            switch (c.change) {
            case Change::RemovedBefore:
                break;
            case Change::RenamedAwayAfter:
                ::rename(middle.constData(), (root + "/b moved.pdf").constData());
                break;
            case Change::ReplacedAfter:
                testfiles::writeFile(root + "/new", "other words now\n");
                ::rename((root + "/new").constData(), middle.constData());
                break;
            case Change::RewrittenAfter:
                rewriteInPlace(middle, "other words now\n");
                break;
            }
        };
        const auto runner = std::make_shared<AroundFirstRun>(
            [&, c] {
                if (c.change == Change::RemovedBefore)
                    ::unlink(middle.constData());
            },
            change);
        ProcessRunner::setCurrent(runner);
        HeadlessWindow window;
        window.queue(root);
        const bool ended = window.runToEnd();
        ProcessRunner::setCurrent(nullptr);
        ASSERT_TRUE(ended);
        const ProcessingResult *first = window.resultFor(root + "/a first");
        const ProcessingResult *last = window.resultFor(root + "/c last");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(first->typeFromFileCmd, "PDF document");
        EXPECT_EQ(last->typeFromFileCmd, "ASCII text");
        const ProcessingResult *row = window.resultFor(middle);
        if (!c.middleType) {
            EXPECT_EQ(row, nullptr) << row->status.toStdString();
        } else {
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->typeFromFileCmd, c.middleType);
        }
        EXPECT_EQ(runner->fileRuns(), c.fileRuns);
    }
}

// Runs the real commands and notes, for each run of the file-type command,
// whom the worker acted as when it opened the files for it, and the files'
// names.
class IdentityRunner : public ProcessRunner {
public:
    struct Run {
        uid_t uid;
        std::vector<QByteArray> names;
    };
    ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                      const ProcessOptions &options) const override
    {
        if (program == "/usr/bin/file") {
            const std::optional<forks::Identity> who = forks::actingIdentity();
            Run run{who ? who->uid : ::geteuid(), {}};
            for (const QByteArray &path : filesGiven(options))
                run.names.push_back(path.mid(path.lastIndexOf('/') + 1));
            const std::lock_guard lock(mMutex);
            mRuns.push_back(std::move(run));
        }
        return ProcessRunner::run(program, arguments, options);
    }
    std::vector<Run> runs() const
    {
        const std::lock_guard lock(mMutex);
        return mRuns;
    }

private:
    mutable std::mutex mMutex;
    mutable std::vector<Run> mRuns;
};

// A privileged run in a folder others may change acts as each file's
// owner: a batch holds one owner's files, opened as that owner, and every
// file still gets its own description.
TEST(FileCommandBatch, EachBatchRunsAsTheOwnerOfItsFiles)
{
    TARVELO_SKIP_UNLESS(otheruser::whyNot());
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_EQ(::chmod(root.constData(), 01777), 0);
    const struct {
        const char *name;
        QByteArray bytes;
        bool nobodys;
    } files[] = {
        {"a report", "%PDF-1.4\n", false},
        {"b notes", "plain words\n", true},
        {"c picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false},
        {"d photo", QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0", 11), true},
        {"e letter", "more words\n", false},
    };
    std::map<QByteArray, uid_t> owners;
    for (const auto &file : files) {
        const QByteArray path = root + '/' + file.name;
        ASSERT_TRUE(testfiles::writeFile(path, file.bytes));
        if (file.nobodys) {
            ASSERT_TRUE(otheruser::giveToNobody(path.constData()));
        }
        owners[file.name] = file.nobodys ? otheruser::kNobody : ::geteuid();
    }
    const auto runner = std::make_shared<IdentityRunner>();
    ProcessRunner::setCurrent(runner);
    HeadlessWindow window;
    window.queue(root);
    const bool ended = window.runToEnd();
    ProcessRunner::setCurrent(nullptr);
    ASSERT_TRUE(ended);

    const std::vector<IdentityRunner::Run> runs = runner->runs();
    // One batch per owner.
    EXPECT_EQ(runs.size(), 2u);
    for (const IdentityRunner::Run &run : runs) {
        for (const QByteArray &name : run.names)
            EXPECT_EQ(run.uid, owners[name]) << name.constData();
    }
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        const ProcessingResult *row = window.resultFor(root + '/' + file.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->typeFromFileCmd, aloneDescription(root + '/' + file.name));
        EXPECT_FALSE(row->typeFromFileCmd.isEmpty());
    }
}

} // namespace
