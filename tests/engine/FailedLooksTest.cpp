// Looks that fail (a file's first bytes that cannot be read, /proc that
// cannot be looked at, a folder whose place cannot be checked): each row
// says why with the system's reason, and nothing is changed on a guess.
#include "EngineHarness.h"
#include "app/SystemLog.h"
#include "fixtures/ClassicFiles.h"
#include "support/SyscallFaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using syscallfaults::Call;
using Rows = std::map<std::string, std::string>; // name below the root -> status

Rows runOnce(const QByteArray &root, bool &ended)
{
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root);
    ended = window.runToEnd();
    Rows rows;
    for (const ProcessingResultPtr &r : window.listed)
        rows.emplace(r->path.mid(root.size() + 1).toStdString(), r->status.toStdString());
    return rows;
}

// runOnce with `fault` armed.
Rows runFaulted(const QByteArray &root, const syscallfaults::Fault &fault, bool &ended)
{
    syscallfaults::arm(fault);
    Rows rows = runOnce(root, ended);
    syscallfaults::disarm();
    return rows;
}

// The rows, one a line, for a failure's trace.
std::string listOf(const Rows &rows)
{
    std::string listed;
    for (const auto &[name, status] : rows)
        listed += name + ": " + status + "\n";
    return listed;
}

// A file with an extension is read only for its first bytes (alias data
// would make it a broken alias): a failed open or read of them is told.
TEST(FailedLooks, FirstBytesThatCannotBeReadAreTold)
{
    const ScopedLog log;
    struct Case {
        Call call;
        int error;
        const char *status;
    };
    const Case cases[] = {
        {Call::Open, EIO, "failed (Input/output error)"},
        {Call::Open, EMFILE, "failed (Too many open files)"},
        {Call::Read, EIO, "failed (Input/output error)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(syscallfaults::nameOf(c.call)) + ": " + c.status);
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(testfiles::writeFile(root + "/letter.txt", "Dear"));
        syscallfaults::arm({c.call, 1, c.error, "/letter.txt"});
        bool ended = false;
        const Rows rows = runOnce(root, ended);
        const bool fired = syscallfaults::fired();
        syscallfaults::disarm();
        ASSERT_TRUE(ended);
        ASSERT_TRUE(fired);
        EXPECT_EQ(rows, (Rows{{"letter.txt", c.status}}));
        EXPECT_EQ(testfiles::namesIn(root), QList<QByteArray>{"letter.txt"});
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

// Changes go through /proc/self/fd: when it cannot be looked at, nothing
// is known of it, so the run changes nothing, and each change asked for is
// listed, and the system log line says, with the reason of the failed look
// (not that /proc is not mounted).
TEST(FailedLooks, ProcThatCannotBeLookedAtChangesNothingAndSaysWhy)
{
    const ScopedLog log;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(
        classic::build(root, {{"Note.textClipping", "", {{"TEXT", {{256, std::nullopt, "Hi"}}}}},
                              {"report", "%PDF-1.4\n", {}, classic::FinderInfo("PDF ", "prvw")}}));
    const QList<QByteArray> before = testfiles::namesIn(root);
    std::vector<std::string> diagnostics;
    std::mutex diagnosticsMutex;
    systemlog::setSinkForTesting([&](const QByteArray &line) {
        const std::lock_guard lock(diagnosticsMutex);
        diagnostics.push_back(line.toStdString());
    });
    syscallfaults::arm({Call::StatFs, 1, EACCES, "/proc/self/fd"});
    bool ended = false;
    const Rows rows = runOnce(root, ended);
    const bool fired = syscallfaults::fired();
    syscallfaults::disarm();
    systemlog::setSinkForTesting({});
    ASSERT_TRUE(ended);
    ASSERT_TRUE(fired);
    EXPECT_EQ(rows, (Rows{{"Note.textClipping", "not changed (Permission denied)"},
                          {"report", "not changed (Permission denied)"}}));
    EXPECT_EQ(diagnostics, std::vector<std::string>{"no file is changed: Permission denied"});
    EXPECT_EQ(testfiles::namesIn(root), before);
    EXPECT_TRUE(testfiles::readFile(root + "/Note.textClipping").isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

// A file queued on its own is changed only through its folder, held open:
// when no descriptor is left for the folder, the file is listed, nothing of
// it is changed, whether the change was asked for by its own flags or by
// the run's "Update Files", and its row says why. The next file queued,
// whose folder opens, gets its extension.
TEST(FailedLooks, FileQueuedInAFolderThatCannotBeOpenedIsNotChanged)
{
    const ScopedLog log;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(classic::build(
        root, {{"sub/Note.textClipping", "", {{"TEXT", {{256, std::nullopt, "Hi"}}}}},
               {"sub/report", "%PDF-1.4\n", {}, classic::FinderInfo("PDF ", "prvw")},
               {"photo", "\xff\xd8\xff", {}, classic::FinderInfo{"JPEG", "8BIM"}}}));
    const QList<QByteArray> before = testfiles::namesIn(root + "/sub");
    HeadlessWindow window;
    window.updateChk = true;
    // The folder's first two opens fail: one for each file queued in it,
    // as it is queued (on this thread).
    syscallfaults::arm({Call::Open, 1, EMFILE, "/sub", nullptr, true}, {Call::Open, 2, EMFILE});
    window.queue(root + "/sub/Note.textClipping", 0);
    window.queue(root + "/sub/report", MainWinEngine::kFlagAddExt);
    window.queue(root + "/photo", MainWinEngine::kFlagAddExt);
    const bool ended = window.runToEnd();
    const int opens = syscallfaults::calls(Call::Open);
    syscallfaults::disarm();
    ASSERT_TRUE(ended);
    EXPECT_EQ(opens, 2);
    Rows rows;
    for (const ProcessingResultPtr &r : window.listed)
        rows.emplace(r->path.mid(root.size() + 1).toStdString(), r->status.toStdString());
    EXPECT_EQ(rows, (Rows{{"sub/Note.textClipping", "not changed (Too many open files)"},
                          {"sub/report", "not changed (Too many open files)"},
                          {"photo", "added ext"}}));
    EXPECT_EQ(testfiles::namesIn(root + "/sub"), before);
    EXPECT_TRUE(testfiles::readFile(root + "/sub/Note.textClipping").isEmpty());
    EXPECT_EQ(log.lines(),
              QList<QByteArray>{"Rename '" + root + "/photo' by adding extension '.jpg'"});
}

// Where a folder is, is checked before each change and for each row: a
// check that fails (here the look at the dropped folder's path) says
// nothing of the folder's place. No row says "folder changed" of a folder
// that never moved; a row the failed check decided says why, and every
// file keeps its one row.
TEST(FailedLooks, AFolderWhosePlaceCannotBeCheckedIsNoChangedFolder)
{
    const ScopedLog log;
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hi"}}}};
    const std::vector<classic::File> files = {
        {"Fork.textClipping", "", text},
        {"photo2", "\xff\xd8\xff", {}, classic::FinderInfo{"JPEG", "8BIM"}},
        {"sub/Inner.textClipping", "", text}};
    Rows clean;
    int looks = 0;
    {
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(classic::build(root, files));
        syscallfaults::arm({Call::Stat, 0, 0, root.constData()});
        bool ended = false;
        clean = runOnce(root, ended);
        looks = syscallfaults::calls(Call::Stat);
        syscallfaults::disarm();
        ASSERT_TRUE(ended);
        ASSERT_EQ(clean.size(), files.size());
    }
    ASSERT_GT(looks, 2);
    for (int occurrence = 1; occurrence <= looks; ++occurrence) {
        SCOPED_TRACE("lstat of the folder #" + std::to_string(occurrence));
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(classic::build(root, files));
        bool ended = false;
        const Rows rows = runFaulted(root, {Call::Stat, occurrence, EIO, root.constData()}, ended);
        ASSERT_TRUE(ended);
        SCOPED_TRACE(listOf(rows));
        // The dropped folder itself may be listed as one that could not be
        // looked at; otherwise each file is listed once.
        if (!rows.count("")) {
            EXPECT_EQ(rows.size(), files.size());
        }
        for (const auto &[name, status] : rows) {
            EXPECT_TRUE(status == clean[name] ||
                        status.find("(Input/output error)") != std::string::npos ||
                        status == "error: Input/output error")
                << name << ": " << status;
        }
        if (HasFailure())
            return; // the first failing case tells enough
    }
}

} // namespace

namespace {

// Whether a row claims the change its file got.
bool claimsChange(const std::string &status)
{
    return status == "√ (updated)" || status == "added ext";
}

// Every lstat the run makes fails in turn (after its change, too): each
// file that the log says was changed has a row that says so, and no row
// claims a change the log does not have.
TEST(FailedLooks, ALookThatFailsAfterAChangeLeavesTheRowSayingItWasMade)
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hi"}}}};
    const std::vector<classic::File> files = {
        {"Old alias", classic::bookmark()},
        {"Fork.textClipping", "", text},
        {"photo2", "\xff\xd8\xff", {}, classic::FinderInfo{"JPEG", "8BIM"}}};
    int looks = 0;
    {
        const ScopedLog log;
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(classic::build(root, files));
        syscallfaults::arm({Call::Stat, 0, 0});
        bool ended = false;
        runOnce(root, ended);
        looks = syscallfaults::calls(Call::Stat);
        syscallfaults::disarm();
        ASSERT_TRUE(ended);
    }
    ASSERT_GT(looks, 3);
    for (int occurrence = 1; occurrence <= looks; ++occurrence) {
        SCOPED_TRACE("lstat #" + std::to_string(occurrence));
        const ScopedLog log;
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(classic::build(root, files));
        bool ended = false;
        const Rows rows = runFaulted(root, {Call::Stat, occurrence, EIO}, ended);
        ASSERT_TRUE(ended);
        SCOPED_TRACE(listOf(rows));
        const QList<QByteArray> lines = log.lines();
        for (const classic::File &file : files) {
            const std::string name = file.name.toStdString();
            bool logged = false;
            for (const QByteArray &line : lines)
                logged = logged || line.contains("'" + root + '/' + file.name + "'");
            const auto row = rows.find(name);
            if (logged) {
                ASSERT_NE(row, rows.end()) << name;
                EXPECT_TRUE(claimsChange(row->second)) << name << ": " << row->second;
            } else if (row != rows.end()) {
                EXPECT_FALSE(claimsChange(row->second)) << name << ": " << row->second;
            }
        }
        if (HasFailure())
            return; // the first failing case tells enough
    }
}

} // namespace

namespace {

// An executable whose execute bits could not be cleared keeps its name,
// whatever the reason, so a rerun clears them before it adds the
// extension: renamed with them, no later run would look at its bits again.
// Disk, row and log agree after each run.
TEST(FailedLooks, AModeChangeThatFailsLeavesTheRenameForARerun)
{
    for (const int error : {EIO, EPERM, EROFS, ENOSPC}) {
        SCOPED_TRACE(std::strerror(error));
        const ScopedLog log;
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(classic::build(
            root,
            {{"tool", "#!/bin/sh\necho hi\n", {}, classic::FinderInfo{"TEXT", "ttxt"}, 0755}}));
        syscallfaults::arm({Call::Chmod, 1, error});
        bool ended = false;
        const Rows rows = runOnce(root, ended);
        const bool fired = syscallfaults::fired();
        syscallfaults::disarm();
        ASSERT_TRUE(ended);
        ASSERT_TRUE(fired) << (rows.empty() ? std::string() : rows.begin()->second);
        EXPECT_EQ(rows, (Rows{{"tool", "failed (" + std::string(std::strerror(error)) + ")"}}));
        EXPECT_EQ(testfiles::namesIn(root), (QList<QByteArray>{"._tool", "tool"}));
        EXPECT_EQ(testfiles::permissions(root + "/tool"), 0755u);
        EXPECT_TRUE(log.lines().isEmpty());

        const Rows again = runOnce(root, ended);
        ASSERT_TRUE(ended);
        EXPECT_EQ(again, (Rows{{"tool", "added ext"}}));
        EXPECT_EQ(testfiles::namesIn(root), (QList<QByteArray>{"._tool.txt", "tool.txt"}));
        EXPECT_EQ(testfiles::permissions(root + "/tool.txt"), 0644u);
        EXPECT_EQ(log.lines(),
                  (QList<QByteArray>{"Rename '" + root + "/tool' by adding extension '.txt'",
                                     "Remove executable flags from '" + root + "/tool.txt'"}));
    }
}

} // namespace

namespace {

// A file that needs no change is read through its folder as listed, so
// its folder's place is checked again only when the walk found the folder
// moved as its listing began. A check that then fails says nothing of
// where the file is: its row gives the system's reason, never what the
// file would need as it was listed. Every lstat of the dropped folder's
// path is made to say "gone" in turn, and the one after it to fail.
TEST(FailedLooks, AFailedPlaceCheckIsTheRowOfAFileThatNeedsNoChange)
{
    struct Case {
        classic::File file;
        const char *clean; // the row when every look succeeds
    };
    const Case cases[] = {
        {{"Site.webloc", classic::webloc("http://example.com/")}, "√"},
        {{"Fork.textClipping", "", {{"TEXT", {{256, std::nullopt, "Hi"}}}}}, "needs update"},
    };
    for (const int error : {EIO, EACCES}) {
        for (const Case &c : cases) {
            const std::string failed = "failed (" + std::string(std::strerror(error)) + ")";
            SCOPED_TRACE(c.file.name.toStdString() + ", " + failed);
            const ScopedLog log;
            QTemporaryDir dir;
            const QByteArray root = QFile::encodeName(dir.path());
            ASSERT_TRUE(classic::build(root, {c.file}));
            const QList<QByteArray> names = testfiles::namesIn(root);
            const QByteArray data = testfiles::readFile(root + '/' + c.file.name);
            const auto run = [&] {
                HeadlessWindow window; // changes neither asked for nor allowed
                window.queue(root);
                EXPECT_TRUE(window.runToEnd());
                Rows rows;
                for (const ProcessingResultPtr &r : window.listed)
                    rows.emplace(r->path.mid(root.size() + 1).toStdString(),
                                 r->status.toStdString());
                return rows;
            };
            syscallfaults::arm({Call::Stat, 0, 0, root.constData()});
            const Rows clean = run();
            const int looks = syscallfaults::calls(Call::Stat);
            syscallfaults::disarm();
            ASSERT_EQ(clean, (Rows{{c.file.name.toStdString(), c.clean}}));
            // The run looks at the dropped folder's path once at least (it
            // was opened when it was queued): where it is now.
            ASSERT_GE(looks, 1);
            int told = 0;
            for (int occurrence = 1; occurrence <= looks; ++occurrence) {
                SCOPED_TRACE("lstat #" + std::to_string(occurrence) + " says gone");
                syscallfaults::arm({Call::Stat, occurrence, ENOENT, root.constData()},
                                   {Call::Stat, occurrence + 1, error});
                const Rows rows = run();
                syscallfaults::disarm();
                const auto row = rows.find(c.file.name.toStdString());
                if (row == rows.end())
                    continue; // the dropped folder was gone
                EXPECT_TRUE(row->second == c.clean || row->second == "folder changed" ||
                            row->second == failed)
                    << row->second;
                told += row->second == failed;
            }
            // The walk found the folder gone from its place, and the check of
            // the file's folder failed: the row says so.
            EXPECT_GT(told, 0);
            EXPECT_EQ(testfiles::namesIn(root), names);
            EXPECT_EQ(testfiles::readFile(root + '/' + c.file.name), data);
            EXPECT_TRUE(log.lines().isEmpty());
            if (HasFailure())
                return; // the first failing case tells enough
        }
    }
}

} // namespace

namespace {

// Only a file that is gone is no file: a look at a file that fails
// otherwise (an I/O error, no permission on the way) lists the file with
// the system's reason, whether the walk found it or it was queued on its
// own, and nothing of it is changed on a guess.
TEST(FailedLooks, AFileThatCannotBeLookedAtIsListedWithWhy)
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hi"}}}};
    const std::vector<classic::File> files = {
        {"Note.textClipping", "", text},                                   // data fork
        {"report", "%PDF-1.4\n", {}, classic::FinderInfo("PDF ", "prvw")}, // extension
        {"Site.webloc", classic::webloc("http://example.com/")}};          // companion
    for (const int error : {EIO, EACCES}) {
        for (const bool walked : {true, false}) {
            for (const classic::File &file : files) {
                const std::string failed = "failed (" + std::string(std::strerror(error)) + ")";
                SCOPED_TRACE(file.name.toStdString() + (walked ? ", walked: " : ", queued: ") +
                             failed);
                const ScopedLog log;
                QTemporaryDir dir;
                const QByteArray root = QFile::encodeName(dir.path());
                ASSERT_TRUE(classic::build(root, files));
                const QByteArray suffix = '/' + file.name;
                HeadlessWindow window;
                window.updateChk = true;
                window.addExtChk = true;
                window.queue(walked ? root : root + suffix);
                // The walk looks at its entries through the folder listed; a
                // file queued on its own through its folder, held since it
                // was queued.
                syscallfaults::arm({Call::StatAt, 1, error, suffix.constData()});
                const bool ended = window.runToEnd();
                const bool fired = syscallfaults::fired();
                syscallfaults::disarm();
                ASSERT_TRUE(ended);
                ASSERT_TRUE(fired);
                const ProcessingResult *row = window.resultFor(root + suffix);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->status.toStdString(), failed);
                EXPECT_EQ(testfiles::readFile(root + suffix), file.data);
                EXPECT_TRUE(testfiles::namesIn(root).contains(file.name));
                const QList<QByteArray> lines = log.lines();
                for (const QByteArray &line : lines)
                    EXPECT_FALSE(line.contains("'" + root + suffix + "'")) << line.constData();
                if (HasFailure())
                    return; // the first failing case tells enough
            }
        }
    }
}

} // namespace
