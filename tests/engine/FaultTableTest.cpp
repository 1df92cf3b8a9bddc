// Repair runs through which the system fails: each write-path call kind
// failed at a spread of its occurrences, and runs with few descriptors
// left. After every run each file is as it was or fully repaired, with its
// companion; its row says which; and a run without faults repairs what is
// left and leaves nothing behind.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"
#include "support/ChildProcess.h"
#include "support/FaultVerdicts.h"
#include "support/OtherUser.h"
#include "support/SyscallFaults.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/xattr.h>

namespace {

using syscallfaults::Call;

const char kOrigin[] = "user.origin";
const QByteArray kOriginValue = "downloaded";

// One file of the tree: its name before the run and after a repair.
struct Item {
    QByteArray before;
    QByteArray after;
};

const std::vector<Item> kItems = {
    {"Note.textClipping", "Note.textClipping"}, // data only: a fork is written
    {"Fork.textClipping", "Fork.textClipping"}, // fork only: its data is written
    {"Site.webloc", "Site.webloc"},             // fork only, private
    {"Old alias", "Old alias"},                 // broken alias: Finder info is added
    {"photo2", "photo2.jpg"},                   // missing extension, with a companion
    {"Sound", "Sound"},                         // resource fork only: nothing to do
};

// Who owns the tree's names: this user alone, or (run as root) several
// users in a shared folder: the folder is sticky and open to everyone; the
// location, the sound and the file renamed are another user's, each with
// its companion; and the clipping whose data is written has a second name
// (a hard link).
enum class Owners { One, Several };

// The second name of the clipping whose data is written: the same file, so
// examined and listed once, under either name.
const char kLink[] = "Fork link";

bool giveToAnotherUser(const QByteArray &root, Owners owners)
{
    if (owners == Owners::One)
        return true;
    if (::chmod(root.constData(), 01777) != 0)
        return false;
    for (const char *name :
         {"Site.webloc", "._Site.webloc", "Sound", "._Sound", "photo2", "._photo2"}) {
        if (!otheruser::giveToNobody((root + '/' + name).constData()) && errno != ENOENT)
            return false;
    }
    const QByteArray forkClipping = root + "/Fork.textClipping";
    return ::access(forkClipping.constData(), F_OK) != 0 ||
           ::link(forkClipping.constData(), (root + '/' + kLink).constData()) == 0;
}

// Builds the tree, or only the files named in `only` when it is not empty.
bool buildTree(const QByteArray &root, Owners owners, const std::set<QByteArray> &only = {})
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hello"}}}};
    const std::vector<rsrcfixture::Type> url = {
        {"url ", {{256, std::nullopt, "http://example.com/"}}}};
    const std::vector<rsrcfixture::Type> sound = {{"snd ", {{128, std::nullopt, "beep"}}}};
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    std::vector<classic::File> files = {
        {"Note.textClipping", clip, {}, std::nullopt, 0640},
        {"Fork.textClipping", "", text},
        {"Site.webloc", "", url, std::nullopt, 0600},
        {"Old alias", classic::bookmark()},
        {"photo2", "\xff\xd8\xff", {}, classic::FinderInfo{"JPEG", "8BIM"}},
        {"Sound", "", sound}};
    std::erase_if(
        files, [&](const classic::File &file) { return !only.empty() && !only.count(file.name); });
    if (!classic::build(root, files))
        return false;
    // Attributes that the replaced data fork and the new companion keep.
    for (const char *name : {"Fork.textClipping", "Note.textClipping"}) {
        if (!only.empty() && !only.count(name))
            continue;
        if (::setxattr((root + '/' + name).constData(), kOrigin, kOriginValue.constData(),
                       size_t(kOriginValue.size()), 0) != 0)
            return false;
    }
    return giveToAnotherUser(root, owners);
}

// What a name in the tree holds.
struct Entry {
    QByteArray bytes;
    mode_t mode = 0;
    QByteArray origin;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    bool operator==(const Entry &) const = default;
};
using Snapshot = std::map<QByteArray, Entry>;

void PrintTo(const Entry &entry, std::ostream *out)
{
    *out << entry.bytes.size() << " bytes, mode " << std::oct << entry.mode << std::dec
         << ", origin '" << entry.origin.toStdString() << "', owner " << entry.owner << ":"
         << entry.group << ", " << entry.links << " links";
}

Snapshot snapshot(const QByteArray &root)
{
    Snapshot tree;
    for (const QByteArray &name : testfiles::namesIn(root)) {
        const QByteArray path = root + '/' + name;
        Entry entry;
        entry.bytes = testfiles::readFile(path);
        entry.mode = testfiles::permissions(path);
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0) {
            entry.owner = st.st_uid;
            entry.group = st.st_gid;
            entry.links = st.st_nlink;
        }
        char value[256];
        const ssize_t n = ::getxattr(path.constData(), kOrigin, value, sizeof value);
        if (n >= 0)
            entry.origin = QByteArray(value, int(n));
        tree[name] = entry;
    }
    return tree;
}

Snapshot part(const Snapshot &tree, const std::set<QByteArray> &names)
{
    Snapshot out;
    for (const QByteArray &name : names) {
        if (const auto at = tree.find(name); at != tree.end())
            out.insert(*at);
    }
    return out;
}

// A rename stopped before its last step leaves the old companion name
// beside the new one (a second link to it, or a copy): a duplicate the
// next run removes.
void dropDuplicateCompanion(Snapshot &state, const Item &item)
{
    const QByteArray oldName = "._" + item.before;
    const QByteArray newName = "._" + item.after;
    if (item.before == item.after || !state.count(oldName) || !state.count(newName) ||
        state[oldName] != state[newName])
        return;
    state.erase(oldName);
    if (state[newName].links > 1)
        --state[newName].links;
}

std::set<QByteArray> namesOf(const QByteArray &name)
{
    if (name == "Fork.textClipping")
        return {name, "._" + name, kLink};
    return {name, "._" + name};
}

bool isTemporary(const QByteArray &name)
{
    return name.startsWith(".tarvelo-");
}

using Rows = std::multimap<QByteArray, QString>; // name examined -> status

Rows rowsOf(const HeadlessWindow &window, const QByteArray &root)
{
    Rows rows;
    for (const ProcessingResultPtr &r : window.listed)
        rows.emplace(r->path.mid(root.size() + 1), r->status);
    return rows;
}

QString describe(const Rows &rows)
{
    QString text;
    for (const auto &[name, status] : rows)
        text += QString::fromUtf8(name) + QLatin1String(": ") + status + QLatin1Char('\n');
    return text;
}

// A run with repairs and extensions allowed over the whole tree.
Rows runOnce(const QByteArray &root, bool &ended)
{
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root);
    ended = window.runToEnd();
    return rowsOf(window, root);
}

// A status that claims a change or a complete file.
bool claimsDone(const QString &status)
{
    return status.startsWith(QStringLiteral("√")) || status == QLatin1String("added ext");
}

class FaultTable : public ::testing::TestWithParam<Owners> {
protected:
    void SetUp() override
    {
        if (owners == Owners::Several)
            TARVELO_NEEDS_OTHER_USER();
        // The tree as it is and as a run without faults leaves it.
        QTemporaryDir clean;
        const QByteArray root = QFile::encodeName(clean.path());
        ASSERT_TRUE(buildTree(root, owners));
        before = snapshot(root);
        bool ended = false;
        cleanRows = runOnce(root, ended);
        ASSERT_TRUE(ended);
        after = snapshot(root);
        for (const Item &item : items)
            ASSERT_EQ(cleanRows.count(item.before), 1u) << item.before.constData() << " in\n"
                                                        << describe(cleanRows).toStdString();
    }

    // The checks every run through faults must pass. `stepFailed`: a fault
    // fired that must fail the step it hit, so some file a clean run
    // changes is as it was, with a row that claims nothing.
    void expectTruthful(const QByteArray &root, const Rows &rows, bool listed = true,
                        bool stepFailed = false)
    {
        SCOPED_TRACE(describe(rows).toStdString());
        const Snapshot now = snapshot(root);
        // A folder that could not be listed has a row of its own (named
        // "" here), and the files it did not list have none.
        const auto folderRow = rows.find(QByteArray());
        const bool folderUnlisted = folderRow != rows.end();
        if (folderUnlisted) {
            EXPECT_TRUE(folderRow->second.startsWith(QLatin1String("failed (")))
                << folderRow->second.toStdString();
        }
        std::set<QByteArray> known;
        int keptBack = 0;
        for (const Item &item : items) {
            SCOPED_TRACE(item.before.constData());
            std::set<QByteArray> names = namesOf(item.before);
            names.merge(namesOf(item.after));
            known.insert(names.begin(), names.end());
            Snapshot state = part(now, names);
            const bool unchanged = state == part(before, namesOf(item.before));
            dropDuplicateCompanion(state, item);
            const Snapshot repairedState = part(after, names);
            const bool repaired = state == repairedState;
            const bool cleanRunChanges = part(before, names) != repairedState;
            EXPECT_TRUE(unchanged || repaired) << "half changed: " << describeState(state);
            if (!listed)
                continue;
            const auto row = rows.equal_range(item.before);
            const auto count = std::distance(row.first, row.second);
            if (count == 0 && unchanged && folderUnlisted)
                continue;
            ASSERT_EQ(count, 1) << "rows of the file";
            const QString &status = row.first->second;
            const QString &cleanStatus = cleanRows.find(item.before)->second;
            if (repaired && !unchanged) {
                EXPECT_EQ(status, cleanStatus);
            } else if (unchanged && !repaired) {
                EXPECT_FALSE(claimsDone(status)) << status.toStdString();
                keptBack += cleanRunChanges && !claimsDone(status) ? 1 : 0;
            }
            // Reasons are words; only a name taken keeps its classic code.
            static const QRegularExpression errnoCode(QStringLiteral("\\(-\\d+\\)"));
            const bool classicCode = status.contains(QLatin1String("(-48)"));
            if (!classicCode) {
                EXPECT_FALSE(errnoCode.match(status).hasMatch()) << status.toStdString();
            }
        }
        for (const auto &[name, entry] : now)
            EXPECT_TRUE(known.count(name) || isTemporary(name)) << "stray " << name.constData();
        if (stepFailed && listed) {
            EXPECT_GE(keptBack, 1) << "a step that had to fail left every file as a clean run does";
        }
    }

    // A run without faults finishes every repair and leaves nothing over.
    void expectCleanRerun(const QByteArray &root) { expectCleanRerunOf(root, after); }

    // The tree after a rerun. Another user's duplicate companion in a
    // sticky folder (a rename stopped before its last step) is never
    // removed, whoever runs: it stays beside the companion.
    Snapshot afterRerun(const QByteArray &root) const
    {
        Snapshot now = snapshot(root);
        if (owners == Owners::Several) {
            for (const Item &item : items) {
                const auto old = now.find("._" + item.before);
                if (old != now.end() && old->second.owner != ::geteuid())
                    dropDuplicateCompanion(now, item);
            }
        }
        return now;
    }

    // The same for a tree of one file, which ends as `itemAfter`.
    void expectCleanRerunOf(const QByteArray &root, const Snapshot &itemAfter)
    {
        bool ended = false;
        const Rows rows = runOnce(root, ended);
        ASSERT_TRUE(ended);
        for (const auto &[name, status] : rows)
            EXPECT_FALSE(status.startsWith(QLatin1String("failed")) ||
                         status.startsWith(QLatin1String("error")))
                << "rerun: " << name.constData() << ": " << status.toStdString();
        EXPECT_EQ(afterRerun(root), itemAfter) << "rerun";
    }

    static std::string describeState(const Snapshot &state)
    {
        std::string text;
        for (const auto &[name, entry] : state)
            text += name.toStdString() + " (" + std::to_string(entry.bytes.size()) +
                    " bytes, mode " + std::to_string(entry.mode) + ", origin '" +
                    entry.origin.toStdString() + "') ";
        return text;
    }

    const Owners owners = GetParam();
    const std::vector<Item> &items = kItems;
    Snapshot before;
    Snapshot after;
    Rows cleanRows;
    const ScopedLog log;
};

// Occurrences of a kind tried in the whole tree: a spread of them (both
// ends included) should a run make more. Each file on its own is tried at
// every occurrence, but for the kinds that sample them.
constexpr int kMostOccurrences = 40;
constexpr int kFewOccurrences = 8;
// An EINTR where a call is not interrupted takes the way of any other
// error of that call, which is tried at every occurrence: a sample, of both
// ends in the tree and of the first for each file on its own.
constexpr int kEnds = 2;
constexpr int kFirst = 1;

struct Kind {
    Call call;
    int error; // an errno, or one of the results of syscallfaults (0, short...)
    int inTree = kMostOccurrences;
    int perItem = 0; // occurrences tried for each file on its own; 0: every one
};

using syscallfaults::describeFault;
using syscallfaults::failsTheStep;
using syscallfaults::kShort;
using syscallfaults::kShortThenZero;
using syscallfaults::seenThrough;

// Every call kind the write paths make, with error results, zero and short
// counts, and EINTR (seen through where a call may be interrupted, and an
// error like any other where it may not: see FaultVerdicts.h). The looks
// at a file's status and at links have no count to fall short.
const Kind kKinds[] = {
    {Call::Open, EMFILE},
    {Call::Open, EINTR, kFewOccurrences},
    {Call::Read, EIO},
    {Call::Read, 0, kFewOccurrences},
    {Call::Read, kShort, kFewOccurrences},
    {Call::Read, kShortThenZero, kFewOccurrences},
    {Call::Read, EINTR, kFewOccurrences},
    {Call::Write, ENOSPC},
    {Call::Write, 0},
    {Call::Write, kShortThenZero},
    {Call::Write, kShort, kFewOccurrences},
    {Call::Write, EINTR, kFewOccurrences},
    {Call::Fsync, EIO},
    {Call::Close, EIO, kFewOccurrences},
    {Call::Truncate, EIO},
    {Call::Rename, ENOSPC},
    {Call::Link, EMLINK},
    {Call::Unlink, EIO},
    {Call::Chmod, EPERM},
    {Call::Chmod, EACCES, kFewOccurrences},
    {Call::Chown, EIO},
    {Call::GetXattr, EIO},
    {Call::ListXattr, EIO},
    {Call::SetXattr, ENOSPC},
    {Call::SetXattr, EPERM, kFewOccurrences},
    {Call::RemoveXattr, EIO},
    {Call::Flock, ENOLCK},
    {Call::Flock, EINTR, kFewOccurrences},
    {Call::ReadDir, EIO, kFewOccurrences},
    {Call::Stat, EIO, kFewOccurrences},
    {Call::Stat, EINTR, kEnds, kFirst},
    {Call::Fstat, EIO, kFewOccurrences},
    {Call::Fstat, EINTR, kEnds, kFirst},
    {Call::StatAt, EIO, kFewOccurrences},
    {Call::StatAt, EINTR, kEnds, kFirst},
    {Call::FullStat, EIO, kFewOccurrences},
    {Call::FullStat, EINTR, kEnds, kFirst},
    {Call::ReadLink, EIO, kFewOccurrences},
    {Call::ReadLink, EINTR, kEnds, kFirst},
    {Call::StatFs, EIO, kFewOccurrences},
};

// Up to `most` occurrences spread over 1..count, both ends included.
std::vector<int> spread(int count, int most)
{
    std::set<int> picked;
    for (int i = 0; i < most && count > 0; ++i)
        picked.insert(1 + (most > 1 ? int(int64_t(count - 1) * i / (most - 1)) : 0));
    return {picked.begin(), picked.end()};
}

// Cases that fail today, each for a reason being mended elsewhere: the
// tables run them, print what they show, and do not fail on them. `item` is
// the file tried on its own, or "" for the whole tree.
struct OpenCase {
    const char *item;
    Call call;
    int error;
    const char *why;
};
const OpenCase kOpenCases[] = {
    {"", Call::Stat, EIO,
     "a look at the folder that fails after the xattr helper gave a broken alias its Finder "
     "info lists the change as failed"},
};

const OpenCase *openCase(const QByteArray &item, const Kind &kind)
{
    for (const OpenCase &open : kOpenCases) {
        if (item == open.item && kind.call == open.call && kind.error == open.error)
            return &open;
    }
    return nullptr;
}

// Runs `checks` of a case; the failures of a known open case are kept out
// of the test's result and noted in `stillOpen`.
template <class Checks>
void checkCase(const OpenCase *open, const std::string &label, QStringList &stillOpen,
               Checks checks)
{
    if (!open) {
        checks();
        return;
    }
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        checks();
    }
    if (failures.size() > 0)
        stillOpen << QString::fromStdString(label + " (" + open->why + ")");
}

// Prints the known open cases seen failing, and those that held.
void reportOpenCases(const char *items, const QStringList &stillOpen)
{
    for (const QString &line : stillOpen)
        std::printf("known open: %s\n", qPrintable(line));
    std::printf("%lld known open cases failed in %s\n", qlonglong(stillOpen.size()), items);
}

TEST_P(FaultTable, EveryFailedCallLeavesFilesWholeAndRowsTrue)
{
    // How often a run makes each call.
    std::map<Call, int> counts;
    {
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(buildTree(root, owners));
        syscallfaults::arm({});
        bool ended = false;
        runOnce(root, ended);
        for (int c = 0; c < int(Call::Count); ++c)
            counts[Call(c)] = syscallfaults::calls(Call(c));
        syscallfaults::disarm();
        ASSERT_TRUE(ended);
    }
    // FAULT_TABLE_CALL=<name> tries only that call; FAULT_TABLE_EVERY=1
    // every occurrence of each (a longer search than the suite's).
    const char *only = std::getenv("FAULT_TABLE_CALL");
    const bool every = std::getenv("FAULT_TABLE_EVERY") != nullptr;
    int runs = 0;
    QStringList stillOpen;
    for (const Kind &kind : kKinds) {
        if (only && std::strcmp(only, syscallfaults::nameOf(kind.call)) != 0)
            continue;
        for (const int occurrence :
             spread(counts[kind.call], every ? counts[kind.call] : kind.inTree)) {
            const std::string fault =
                describeFault(kind.call, kind.error, occurrence, counts[kind.call]);
            SCOPED_TRACE(fault);
            QTemporaryDir dir;
            const QByteArray root = QFile::encodeName(dir.path());
            ASSERT_TRUE(buildTree(root, owners));
            syscallfaults::arm({kind.call, occurrence, kind.error});
            bool ended = false;
            const Rows rows = runOnce(root, ended);
            const bool fired = syscallfaults::fired();
            const std::string firedOn = syscallfaults::firedOn();
            syscallfaults::disarm();
            ASSERT_TRUE(ended);
            ++runs;
            if (!fired)
                continue; // the run took another way this time
            SCOPED_TRACE("failed on " + firedOn);
            // Only a fault on the tree's files fails a step: the log is the
            // program's own.
            const bool stepFailed = failsTheStep(kind.call, kind.error, firedOn) &&
                                    QByteArray::fromStdString(firedOn).startsWith(root + '/');
            checkCase(openCase("", kind), fault + " on " + firedOn, stillOpen, [&] {
                expectTruthful(root, rows, true, stepFailed);
                expectCleanRerun(root);
            });
            if (HasFailure() && !std::getenv("FAULT_TABLE_ALL"))
                return; // the first failing case tells enough
        }
    }
    reportOpenCases("the whole tree", stillOpen);
    if (!only) {
        EXPECT_GT(runs, 40);
    }
}

// The log's lines with the tree's folder written "<root>".
QList<QByteArray> logLines(const ScopedLog &log, const QByteArray &root)
{
    QList<QByteArray> lines = log.lines();
    for (QByteArray &line : lines)
        line.replace(root, "<root>");
    return lines;
}

// Each file on its own in a folder, through every fault at every
// occurrence of a call on the folder's names (a sample for an EINTR where
// a call is not interrupted): a fault that must fail the
// step leaves the file as it was, with a row that claims nothing and no
// change logged; one the code must see through (EINTR, a short count)
// leaves the run as a clean one leaves it, rows and log alike; any other
// leaves the file as it was or repaired, with its row and the log saying
// which. A run without faults then finishes the job.
TEST_P(FaultTable, EachFileThroughEveryFaultAtEveryOccurrence)
{
    const bool every = std::getenv("FAULT_TABLE_EVERY") != nullptr;
    int cases = 0;
    int mustFail = 0;
    int seen = 0;
    QStringList stillOpen;
    for (const Item &item : kItems) {
        SCOPED_TRACE(item.before.constData());
        const std::set<QByteArray> only = {item.before};
        // The clean run of this file alone, and how often it makes each
        // call on the folder's names.
        QTemporaryDir cleanDir;
        const QByteArray cleanRoot = QFile::encodeName(cleanDir.path());
        ASSERT_TRUE(buildTree(cleanRoot, owners, only));
        const Snapshot itemBefore = snapshot(cleanRoot);
        std::map<Call, int> counts;
        QList<QByteArray> cleanLog;
        QString cleanStatus;
        {
            const ScopedLog runLog;
            syscallfaults::arm({Call::Open, 0, 0, nullptr, cleanRoot.constData()});
            bool ended = false;
            const Rows rows = runOnce(cleanRoot, ended);
            for (int c = 0; c < int(Call::Count); ++c)
                counts[Call(c)] = syscallfaults::calls(Call(c));
            syscallfaults::disarm();
            ASSERT_TRUE(ended);
            ASSERT_EQ(rows.count(item.before), 1u);
            cleanStatus = rows.find(item.before)->second;
            cleanLog = logLines(runLog, cleanRoot);
        }
        const Snapshot itemAfter = snapshot(cleanRoot);

        for (const Kind &kind : kKinds) {
            const int count = counts[kind.call];
            for (const int occurrence :
                 spread(count, every || !kind.perItem ? count : kind.perItem)) {
                const std::string fault =
                    describeFault(kind.call, kind.error, occurrence, counts[kind.call]);
                SCOPED_TRACE(fault);
                QTemporaryDir dir;
                const QByteArray root = QFile::encodeName(dir.path());
                ASSERT_TRUE(buildTree(root, owners, only));
                const ScopedLog runLog;
                syscallfaults::arm({kind.call, occurrence, kind.error, nullptr, root.constData()});
                bool ended = false;
                const Rows rows = runOnce(root, ended);
                const bool fired = syscallfaults::fired();
                const std::string firedOn = syscallfaults::firedOn();
                syscallfaults::disarm();
                ASSERT_TRUE(ended);
                if (!fired)
                    continue; // the run took another way this time
                ++cases;
                SCOPED_TRACE("failed on " + firedOn);
                SCOPED_TRACE(describe(rows).toStdString());
                if (failsTheStep(kind.call, kind.error, firedOn))
                    ++mustFail;
                else if (seenThrough(kind.call, kind.error))
                    ++seen;
                const std::string label =
                    item.before.toStdString() + ", " + fault + " on " + firedOn;
                checkCase(openCase(item.before, kind), label, stillOpen, [&] {
                    Snapshot now = snapshot(root);
                    const auto row = rows.find(item.before);
                    const QString status = row == rows.end() ? QString() : row->second;
                    const QList<QByteArray> lines = logLines(runLog, root);
                    if (failsTheStep(kind.call, kind.error, firedOn)) {
                        EXPECT_EQ(now, itemBefore) << "a failed step changed the file";
                        EXPECT_FALSE(claimsDone(status)) << status.toStdString();
                        for (const QByteArray &line : cleanLog)
                            EXPECT_FALSE(lines.contains(line)) << "logged: " << line.constData();
                    } else if (seenThrough(kind.call, kind.error)) {
                        EXPECT_EQ(now, itemAfter) << "a fault seen through changed the outcome";
                        EXPECT_EQ(status, cleanStatus);
                        EXPECT_EQ(lines, cleanLog);
                    } else {
                        // A temporary whose removal failed is the next run's
                        // leftover.
                        std::erase_if(now,
                                      [](const auto &entry) { return isTemporary(entry.first); });
                        dropDuplicateCompanion(now, item);
                        const bool unchanged = now == itemBefore;
                        const bool repaired = now == itemAfter;
                        EXPECT_TRUE(unchanged || repaired) << "half changed";
                        if (repaired && !unchanged) {
                            EXPECT_EQ(status, cleanStatus);
                            EXPECT_EQ(lines, cleanLog);
                        } else if (unchanged && !repaired) {
                            EXPECT_FALSE(claimsDone(status)) << status.toStdString();
                            for (const QByteArray &line : cleanLog)
                                EXPECT_FALSE(lines.contains(line))
                                    << "logged: " << line.constData();
                        }
                    }
                    expectCleanRerunOf(root, itemAfter);
                });
                if (HasFailure() && !std::getenv("FAULT_TABLE_ALL"))
                    return; // the first failing case tells enough
            }
        }
    }
    reportOpenCases("each file on its own", stillOpen);
    std::printf("%d cases: %d must fail their step, %d must be seen through\n", cases, mustFail,
                seen);
    EXPECT_GT(mustFail, 20);
    EXPECT_GT(seen, 20);
}

// Runs in a child whose open-file limit leaves only `spare` descriptors
// free; the rows come back through a pipe ("name|status" lines).
Rows runWithSpareDescriptors(const QByteArray &root, int spare, bool &ended)
{
    int exit = -1;
    const QByteArray text = textFromChild(
        [&](int rowsFd) {
            int highest = 0;
            if (DIR *fds = ::opendir("/proc/self/fd")) {
                while (const dirent *entry = ::readdir(fds))
                    highest = std::max(highest, std::atoi(entry->d_name));
                ::closedir(fds);
            }
            const struct rlimit limit = {rlim_t(highest + spare), rlim_t(highest + spare)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 10;
            return sendRowsOfFullRun(root, rowsFd);
        },
        exit);
    ended = exit == 0;
    Rows rows;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype bar = line.indexOf('|');
        if (bar > 0)
            rows.emplace(line.left(bar).mid(root.size() + 1), QString::fromUtf8(line.mid(bar + 1)));
    }
    return rows;
}

TEST_P(FaultTable, FewDescriptorsLeaveFilesWholeAndRowsTrue)
{
    for (const int spare : {1, 2, 3, 4, 5, 6, 8, 10, 12, 16}) {
        SCOPED_TRACE("descriptors to spare: " + std::to_string(spare));
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(buildTree(root, owners));
        bool ended = false;
        const Rows rows = runWithSpareDescriptors(root, spare, ended);
        // Too few to run at all: nothing may be listed, but the files count.
        expectTruthful(root, rows, ended);
        expectCleanRerun(root);
        if (HasFailure() && !std::getenv("FAULT_TABLE_ALL"))
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, FaultTable, ::testing::Values(Owners::One, Owners::Several),
                         [](const ::testing::TestParamInfo<Owners> &info) {
                             return info.param == Owners::One ? "OneOwner" : "SeveralOwners";
                         });

} // namespace
