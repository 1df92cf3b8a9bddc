// The file-type command's words count only when it exited 0 and wrote
// nothing on standard error. A command that lost its magic database warns
// there, exits 0 and says "ASCII text" or "data" of anything: no file is
// renamed, has its bits changed or is repaired on such words.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr char kWarning[] = "file: could not find any valid magic files!";

// Answers every run of the file-type command as one without its magic
// database does: its built-in guess for each name, a warning on standard
// error and exit status 0 (or 1 when asked). Other commands run for real.
class UnsoundFileCommand : public ProcessRunner {
public:
    UnsoundFileCommand(QByteArray words, int exitCode)
        : mWords(std::move(words)), mExitCode(exitCode)
    {
    }

    ProcessResult run(const QByteArray &program, const QList<QByteArray> &arguments,
                      const ProcessOptions &options) const override
    {
        if (program != "/usr/bin/file")
            return ProcessRunner::run(program, arguments, options);
        ++mRuns;
        const bool separated = arguments.contains("-00");
        ProcessResult result;
        result.started = true;
        result.exitCode = mExitCode;
        for (qsizetype i = arguments.indexOf("--") + 1; i < arguments.size(); ++i)
            result.standardOutput += mWords + (separated ? '\0' : '\n');
        result.standardError = QByteArray(kWarning) + "\nfile: a second complaint\n";
        return result;
    }
    int runs() const { return mRuns; }

private:
    QByteArray mWords;
    int mExitCode;
    mutable std::atomic<int> mRuns{0};
};

struct File {
    const char *name;
    QByteArray bytes;
    mode_t mode;
};

} // namespace

TEST(UnsoundFileCommand, NoFileIsRenamedOrChangedAndEachRowSaysWhy)
{
    const File files[] = {
        {"script", "#!/bin/sh\necho hello\n", 0755},
        {"notes", "plain words\n", 0640},
        {"Old alias", classic::bookmark(), 0644},
    };
    struct Case {
        const char *name;
        QByteArray words;
        int exitCode;
        QString status;
    };
    const QString why = QStringLiteral("failed (file type command failed: ") + kWarning + ')';
    const Case cases[] = {
        {"exit 0, text guessed", "ASCII text", 0, why},
        {"exit 0, alias guessed", "MacOS Alias file", 0, why},
        {"exit 0, nothing known", "data", 0, why},
        // A failing command keeps its own reason.
        {"exit 1", "ASCII text", 1, QStringLiteral("failed (file type command failed)")},
    };
    for (const bool alone : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(alone ? "each file queued on its own" : "the folder queued");
            QTemporaryDir dir;
            const QByteArray root = QFile::encodeName(dir.path());
            for (const File &f : files)
                ASSERT_TRUE(testfiles::writeFile(root + '/' + f.name, f.bytes, f.mode));
            const auto before = testfiles::entriesOf(root);
            const auto runner = std::make_shared<UnsoundFileCommand>(c.words, c.exitCode);
            ProcessRunner::setCurrent(runner);
            const ScopedLog log;
            HeadlessWindow window;
            window.updateChk = true;
            window.addExtChk = true;
            if (alone) {
                for (const File &f : files)
                    window.queue(root + '/' + f.name);
            } else {
                window.queue(root);
            }
            const bool ended = window.runToEnd();
            ProcessRunner::setCurrent(nullptr);
            ASSERT_TRUE(ended);

            EXPECT_GT(runner->runs(), 0);
            // Nothing renamed, rewritten, given a companion or other bits.
            EXPECT_EQ(testfiles::entriesOf(root), before);
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').constData();
            ASSERT_EQ(window.listed.size(), std::size(files));
            for (const File &f : files) {
                SCOPED_TRACE(f.name);
                const ProcessingResult *row = window.resultFor(root + '/' + f.name);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->status.toStdString(), c.status.toStdString());
                EXPECT_FALSE(row->didAddExt);
                EXPECT_TRUE(row->typeFromFileCmd.isEmpty());
            }
        }
    }
}
