// Folders whose listing could not be read whole (readdir failing part-way):
// nothing below such a folder is changed, its subfolders included, while
// its siblings are repaired; every row agrees with the disk and with the
// change log; and a run without faults repairs everything.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "support/AppleDoubleFixture.h"
#include "support/SyscallFaults.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using syscallfaults::Call;

// Every file of the tree needs a change that a run with repairs and
// extensions on makes: a resource fork, a data fork, an extension; beside
// them in "sub" are leftovers a run removes (the duplicate companion name
// a stopped rename leaves, and a killed writer's temporary file) and the
// file whose companion that duplicate is, which needs nothing.
bool buildTree(const QByteArray &root)
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hello"}}}};
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    const classic::FinderInfo jpeg{"JPEG", "8BIM"};
    return classic::build(root, {{"Note.textClipping", clip},
                                 {"sub/Fork.textClipping", "", text},
                                 {"sub/Note.textClipping", clip},
                                 {"sub/photo2", "\xff\xd8\xff", {}, jpeg},
                                 {"sub/deeper/Note.textClipping", clip},
                                 {"sub/deeper/photo3", "\xff\xd8\xff", {}, jpeg},
                                 {"sub2/Note.textClipping", clip},
                                 {"sub/pic.jpg", "\xff\xd8\xff", {}, jpeg}}) &&
           ::link((root + "/sub/._pic.jpg").constData(), (root + "/sub/._pic").constData()) == 0 &&
           testfiles::writeFile(root + "/sub/.tarvelo-fork-Lft0v3",
                                fixture::companion({{9, QByteArray(32, 'F')}}));
}

bool isLeftoverRemoval(const QByteArray &line)
{
    return line.startsWith("Remove leftover ");
}

// Every file below the root (companions included), by its path below it.
using Snapshot = std::map<QByteArray, QByteArray>;

void addFolder(const QByteArray &root, const QByteArray &below, Snapshot &out)
{
    DIR *dir = ::opendir((root + below).constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = below + '/' + name;
        struct stat st {};
        if (::lstat((root + path).constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            addFolder(root, path, out);
        else
            out[path.mid(1)] = testfiles::readFile(root + path);
    }
    ::closedir(dir);
}

Snapshot snapshot(const QByteArray &root)
{
    Snapshot out;
    addFolder(root, QByteArray(), out);
    return out;
}

bool isBelow(const QByteArray &path, const QByteArray &folder)
{
    return folder.isEmpty() || path.startsWith(folder + '/');
}

using Rows = std::multimap<QByteArray, QString>; // path below the root ("" for it) -> status

struct RunSeen {
    Rows rows;
    QList<QByteArray> log;
    bool ended = false;
};

RunSeen runOnce(const QByteArray &root, const ScopedLog &log)
{
    const qsizetype logged = log.lines().size();
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root);
    RunSeen run;
    run.ended = window.runToEnd();
    for (const ProcessingResultPtr &r : window.listed)
        run.rows.emplace(r->path.mid(root.size() + 1), r->status);
    run.log = log.lines().mid(logged);
    return run;
}

QString describe(const RunSeen &run)
{
    QString text;
    for (const auto &[name, status] : run.rows)
        text += QString::fromUtf8(name) + QLatin1String(": ") + status + QLatin1Char('\n');
    for (const QByteArray &line : run.log)
        text += QLatin1String("log: ") + QString::fromUtf8(line) + QLatin1Char('\n');
    return text;
}

// A status that claims a change made.
bool claimsChange(const QString &status)
{
    return status == QStringLiteral("√ (updated)") || status == QLatin1String("added ext");
}

// The paths a log line names, below the root.
std::vector<QByteArray> pathsIn(const QByteArray &line, const QByteArray &root)
{
    std::vector<QByteArray> paths;
    const QByteArray start = "'" + root + '/';
    for (qsizetype at = line.indexOf(start); at != -1; at = line.indexOf(start, at + 1)) {
        const qsizetype end = line.indexOf('\'', at + start.size());
        paths.push_back(line.mid(at + start.size(), end - at - start.size()));
    }
    return paths;
}

class FailedListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTemporaryDir clean;
        const QByteArray root = QFile::encodeName(clean.path());
        ASSERT_TRUE(buildTree(root));
        before = snapshot(root);
        // The readdir calls of one run, counted.
        syscallfaults::arm({Call::ReadDir, 0});
        const RunSeen run = runOnce(root, log);
        syscallfaults::disarm();
        readdirCalls = syscallfaults::calls(Call::ReadDir);
        ASSERT_TRUE(run.ended);
        after = snapshot(root);
        cleanRows = run.rows;
        for (const auto &[path, status] : cleanRows)
            ASSERT_TRUE(claimsChange(status)) << describe(run).toStdString();
        ASSERT_EQ(cleanRows.size(), 7u) << describe(run).toStdString();
        // Both leftovers are removed, and logged so.
        ASSERT_EQ(std::count_if(run.log.begin(), run.log.end(), isLeftoverRemoval), 2)
            << describe(run).toStdString();
        ASSERT_FALSE(after.count("sub/._pic") || after.count("sub/.tarvelo-fork-Lft0v3"));
    }

    const ScopedLog log;
    Snapshot before;
    Snapshot after;
    Rows cleanRows;
    int readdirCalls = 0;
};

// Each readdir call of a run fails in turn, with changes on: a folder that
// could not be listed whole is listed "failed (Input/output error)", and
// below it nothing is changed or logged and each file's row says "not
// changed (Input/output error)"; elsewhere files are repaired as without
// the fault; every change logged has its row and every row that claims a
// change has it on disk.
TEST_F(FailedListing, NothingBelowAFolderListedInPartIsChanged)
{
    ASSERT_GE(readdirCalls, 12);
    int foldersFailed = 0;
    std::set<QByteArray> failedFolders;
    for (int occurrence = 1; occurrence <= readdirCalls; ++occurrence) {
        SCOPED_TRACE("readdir #" + std::to_string(occurrence));
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(buildTree(root));
        syscallfaults::arm({Call::ReadDir, occurrence, EIO});
        const RunSeen run = runOnce(root, log);
        syscallfaults::disarm();
        ASSERT_TRUE(run.ended);
        SCOPED_TRACE(describe(run).toStdString());
        const Snapshot now = snapshot(root);

        // The folders listed as failed.
        std::vector<QByteArray> failed;
        for (const auto &[path, status] : run.rows) {
            struct stat st {};
            if (::lstat((root + (path.isEmpty() ? "" : "/" + path)).constData(), &st) == 0 &&
                S_ISDIR(st.st_mode)) {
                EXPECT_EQ(status.toStdString(), "failed (Input/output error)");
                failed.push_back(path);
                failedFolders.insert(path);
            }
        }
        foldersFailed += failed.empty() ? 0 : 1;
        const auto belowFailed = [&](const QByteArray &path) {
            for (const QByteArray &folder : failed) {
                if (isBelow(path, folder))
                    return true;
            }
            return false;
        };

        // Below a folder listed in part, nothing changed, and each file
        // listed says why it was not.
        for (const auto &[path, bytes] : before) {
            if (belowFailed(path)) {
                EXPECT_TRUE(now.count(path) && now.at(path) == bytes) << "changed: " << path.data();
            }
        }
        for (const auto &[path, bytes] : now) {
            if (belowFailed(path)) {
                EXPECT_TRUE(before.count(path)) << "made: " << path.data();
            }
        }
        for (const auto &[path, status] : run.rows) {
            if (!path.isEmpty() && std::find(failed.begin(), failed.end(), path) == failed.end() &&
                belowFailed(path)) {
                EXPECT_EQ(status.toStdString(), "not changed (Input/output error)") << path.data();
            }
        }

        // Every change logged has its row, which claims it (a leftover
        // removed has none); nothing below a folder listed in part is
        // logged, a leftover's removal included.
        std::set<QByteArray> logged;
        for (const QByteArray &line : run.log) {
            for (const QByteArray &path : pathsIn(line, root)) {
                if (!isLeftoverRemoval(line))
                    logged.insert(path);
                EXPECT_FALSE(belowFailed(path)) << line.constData();
            }
        }
        for (const auto &[path, status] : run.rows) {
            if (!claimsChange(status))
                continue;
            // The file as a run without faults leaves it, and the change
            // logged.
            const QByteArray renamed = status == QLatin1String("added ext") ? path + ".jpg" : path;
            EXPECT_TRUE(now.count(renamed) && now.at(renamed) == after.at(renamed))
                << "claimed but not on disk: " << path.data();
            EXPECT_TRUE(logged.count(path) || logged.count(renamed))
                << "claimed but not logged: " << path.data();
        }
        for (const QByteArray &path : logged) {
            const QByteArray examined = path.endsWith(".jpg") ? path.chopped(4) : path;
            const auto row = run.rows.find(examined);
            EXPECT_TRUE(row != run.rows.end() && claimsChange(row->second))
                << "logged without its row: " << path.data();
        }
        // Elsewhere the walk goes on: every file outside is repaired
        // unless its own row says why not.
        for (const auto &[path, status] : cleanRows) {
            if (belowFailed(path))
                continue;
            const auto row = run.rows.find(path);
            EXPECT_TRUE(
                row != run.rows.end() &&
                (row->second == status || row->second.startsWith(QLatin1String("failed ("))))
                << path.data();
        }

        // A run without faults repairs everything.
        const RunSeen rerun = runOnce(root, log);
        ASSERT_TRUE(rerun.ended);
        for (const auto &[path, status] : rerun.rows)
            EXPECT_FALSE(status.startsWith(QLatin1String("failed")) ||
                         status.startsWith(QLatin1String("not changed")))
                << "rerun: " << path.data() << ": " << status.toStdString();
        EXPECT_EQ(snapshot(root), after) << "rerun";
    }
    // The faults met the walk's own listings of the root, a folder and a
    // folder below it.
    EXPECT_GE(foldersFailed, 3);
    EXPECT_TRUE(failedFolders.count("") && failedFolders.count("sub") &&
                failedFolders.count("sub/deeper"));
}

} // namespace
