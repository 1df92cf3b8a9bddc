// Repairs of another user's files (run as root) through which an owner,
// status or attribute call fails after the temporary is made: the
// replacement or new companion never goes to the runner, nor to a narrower
// mode, under a row that claims the repair. Each run's disk, rows and log
// agree: a file is as it was, with no row claiming it done and no line
// logged, or fully repaired with its owner and mode, its row and its line.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "support/OtherUser.h"
#include "support/SyscallFaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>

namespace {

using syscallfaults::Call;

constexpr uid_t kOwner = 1234;
constexpr gid_t kGroup = 1500;

// Data only (a new companion is made like the data file) and fork only
// (the data file is replaced).
const QByteArray kNames[] = {"Note.textClipping", "Fork.textClipping"};

bool buildTree(const QByteArray &root)
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hello"}}}};
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    if (!classic::build(root, {{kNames[0], clip, {}, std::nullopt, 0640},
                               {kNames[1], "", text, std::nullopt, 0640}}))
        return false;
    for (const QByteArray &name : testfiles::namesIn(root)) {
        if (::chown((root + '/' + name).constData(), kOwner, kGroup) != 0)
            return false;
    }
    return true;
}

struct Entry {
    QByteArray bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const Entry &) const = default;
};
using Snapshot = std::map<QByteArray, Entry>;

Snapshot snapshot(const QByteArray &root, const QByteArray &name)
{
    Snapshot files;
    for (const QByteArray &entry : {name, "._" + name}) {
        struct stat st {};
        if (::lstat((root + '/' + entry).constData(), &st) != 0)
            continue;
        files[entry] = {testfiles::readFile(root + '/' + entry), st.st_mode & 07777, st.st_uid,
                        st.st_gid};
    }
    return files;
}

struct RunSeen {
    std::map<QByteArray, QString> rows; // name -> status
    QList<QByteArray> log;
    bool ended = false;
};

RunSeen runOnce(const QByteArray &root)
{
    const ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.queue(root);
    RunSeen run;
    run.ended = window.runToEnd();
    for (const ProcessingResultPtr &r : window.listed)
        run.rows[r->path.mid(root.size() + 1)] = r->status;
    run.log = log.lines();
    return run;
}

bool logs(const RunSeen &run, const QByteArray &root, const QByteArray &name)
{
    const QByteArray path = root + '/' + name;
    for (const QByteArray &line : run.log) {
        if (line.contains('\'' + path + '\''))
            return true;
    }
    return false;
}

struct Kind {
    Call call;
    int error;
};

const Kind kKinds[] = {
    {Call::Chown, EIO},    {Call::Chown, EDQUOT},  {Call::Chown, EPERM}, {Call::Fstat, EIO},
    {Call::GetXattr, EIO}, {Call::ListXattr, EIO}, {Call::Stat, EIO},
};

std::vector<int> spread(int count, int most)
{
    std::set<int> picked;
    for (int i = 0; i < most && count > 0; ++i)
        picked.insert(1 + (most > 1 ? int(int64_t(count - 1) * i / (most - 1)) : 0));
    return {picked.begin(), picked.end()};
}

TEST(MetadataFaults, AFailedOwnerStatusOrAttributeStepFailsTheChangeWithDiskRowAndLogAgreeing)
{
    TARVELO_NEEDS_OTHER_USER();
    // The tree as it is and as a run without faults leaves it.
    std::map<QByteArray, Snapshot> before, after;
    RunSeen clean;
    std::map<Call, int> counts;
    {
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(buildTree(root));
        for (const QByteArray &name : kNames)
            before[name] = snapshot(root, name);
        syscallfaults::arm({});
        clean = runOnce(root);
        for (int c = 0; c < int(Call::Count); ++c)
            counts[Call(c)] = syscallfaults::calls(Call(c));
        syscallfaults::disarm();
        ASSERT_TRUE(clean.ended);
        for (const QByteArray &name : kNames) {
            after[name] = snapshot(root, name);
            ASSERT_NE(after[name], before[name]) << name.constData();
            const Entry &file = after[name][name];
            EXPECT_EQ(file.uid, kOwner);
            EXPECT_EQ(file.gid, kGroup);
            EXPECT_EQ(after[name]["._" + name].uid, kOwner);
            EXPECT_EQ(after[name]["._" + name].mode, 0640u);
            ASSERT_TRUE(logs(clean, root, name)) << name.constData();
        }
    }
    int fired = 0;
    for (const Kind &kind : kKinds) {
        for (const int occurrence : spread(counts[kind.call], 40)) {
            SCOPED_TRACE(std::string(syscallfaults::nameOf(kind.call)) + " #" +
                         std::to_string(occurrence) + ": " + std::strerror(kind.error));
            QTemporaryDir dir;
            const QByteArray root = QFile::encodeName(dir.path());
            ASSERT_TRUE(buildTree(root));
            syscallfaults::arm({kind.call, occurrence, kind.error});
            const RunSeen run = runOnce(root);
            const bool failed = syscallfaults::fired();
            const std::string firedOn = syscallfaults::firedOn();
            syscallfaults::disarm();
            ASSERT_TRUE(run.ended);
            if (!failed)
                continue;
            ++fired;
            for (const QByteArray &name : kNames) {
                SCOPED_TRACE(name.constData());
                const Snapshot now = snapshot(root, name);
                const bool unchanged = now == before[name];
                const bool repaired = now == after[name];
                ASSERT_TRUE(unchanged || repaired) << "half changed, or another owner or mode";
                // A folder that could not be listed has a row of its own
                // (named ""), and the files it did not list have none.
                if (unchanged && !run.rows.count(name) && run.rows.count(QByteArray()) &&
                    run.rows.at(QByteArray()).startsWith(QStringLiteral("failed (")))
                    continue;
                ASSERT_EQ(run.rows.count(name), 1u);
                const QString &status = run.rows.at(name);
                if (repaired) {
                    EXPECT_EQ(status, clean.rows.at(name));
                    EXPECT_TRUE(logs(run, root, name));
                } else {
                    EXPECT_FALSE(status.startsWith(QStringLiteral("√"))) << status.toStdString();
                    EXPECT_FALSE(logs(run, root, name));
                    // The change failed for the system's reason, and the row
                    // says it, whichever layer met it. (EPERM may also be a
                    // data fork's "not writable".)
                    if (kind.error != EPERM) {
                        EXPECT_TRUE(
                            status.contains(QString::fromLocal8Bit(std::strerror(kind.error))))
                            << status.toStdString() << " (" << firedOn << ")";
                    }
                }
            }
            // A run without faults finishes the job.
            const RunSeen rerun = runOnce(root);
            ASSERT_TRUE(rerun.ended);
            for (const QByteArray &name : kNames)
                EXPECT_EQ(snapshot(root, name), after[name]) << name.constData();
            if (HasFailure())
                return; // the first failing case tells enough
        }
    }
    EXPECT_GT(fired, 10);
}

} // namespace

namespace {

// A write that fails leaves its temporary file to be removed and its
// descriptor closed: when that cleanup fails too, the row still gives the
// write's reason, not the cleanup's. Each close or unlink in the folder
// fails in turn after the first write there failed. A clean rerun removes
// what the failed cleanup left and makes the repair.
TEST(MetadataFaults, ACleanupThatFailsKeepsTheReasonOfTheFailedWrite)
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hello"}}}};
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    // A new companion; a replaced data file.
    const classic::File files[] = {{kNames[0], clip}, {kNames[1], "", text}};
    const Kind cleanups[] = {{Call::Unlink, EBUSY}, {Call::Close, ENOSPC}};
    int fired = 0;
    for (const classic::File &file : files) {
        for (const Kind &cleanup : cleanups) {
            int count = 0;
            {
                QTemporaryDir dir;
                const QByteArray root = QFile::encodeName(dir.path());
                ASSERT_TRUE(classic::build(root, {file}));
                syscallfaults::arm({Call::Write, 1, EIO, nullptr, root.constData()});
                ASSERT_TRUE(runOnce(root).ended);
                count = syscallfaults::calls(cleanup.call);
                ASSERT_TRUE(syscallfaults::fired());
                syscallfaults::disarm();
            }
            for (int occurrence = 1; occurrence <= count; ++occurrence) {
                SCOPED_TRACE(file.name.toStdString() + ", write #1: EIO, then " +
                             syscallfaults::nameOf(cleanup.call) + " #" +
                             std::to_string(occurrence) + ": " + std::strerror(cleanup.error));
                QTemporaryDir dir;
                const QByteArray root = QFile::encodeName(dir.path());
                ASSERT_TRUE(classic::build(root, {file}));
                const Snapshot before = snapshot(root, file.name);
                syscallfaults::arm({Call::Write, 1, EIO, nullptr, root.constData()},
                                   {cleanup.call, occurrence, cleanup.error});
                const RunSeen run = runOnce(root);
                syscallfaults::disarm();
                ASSERT_TRUE(run.ended);
                ASSERT_EQ(run.rows.count(file.name), 1u);
                const QString &status = run.rows.at(file.name);
                fired += status.contains(QStringLiteral("Input/output error"));
                EXPECT_TRUE(status == QStringLiteral("failed (Input/output error)") ||
                            status == QStringLiteral("error: Input/output error"))
                    << status.toStdString();
                EXPECT_EQ(snapshot(root, file.name), before);
                EXPECT_FALSE(logs(run, root, file.name));
                const RunSeen rerun = runOnce(root);
                ASSERT_TRUE(rerun.ended);
                EXPECT_EQ(rerun.rows.count(file.name), 1u);
                EXPECT_TRUE(logs(rerun, root, file.name));
                for (const QByteArray &name : testfiles::namesIn(root))
                    EXPECT_FALSE(name.startsWith(".tarvelo-")) << name.constData();
                if (HasFailure())
                    return; // the first failing case tells enough
            }
        }
    }
    EXPECT_GT(fired, 4);
}

} // namespace
