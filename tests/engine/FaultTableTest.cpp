// Repair runs through which the system fails: each write-path call kind
// failed at a spread of its occurrences, and runs with few descriptors
// left. After every run each file is as it was or fully repaired, with its
// companion; its row says which; and a run without faults repairs what is
// left and leaves nothing behind.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"
#include "support/ChildProcess.h"
#include "support/SyscallFaults.h"

#include <QRegularExpression>
#include <QTemporaryDir>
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

bool buildTree(const QByteArray &root)
{
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hello"}}}};
    const std::vector<rsrcfixture::Type> url = {
        {"url ", {{256, std::nullopt, "http://example.com/"}}}};
    const std::vector<rsrcfixture::Type> sound = {{"snd ", {{128, std::nullopt, "beep"}}}};
    const QByteArray clip = classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                              "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    if (!classic::build(root, {{"Note.textClipping", clip, {}, std::nullopt, 0640},
                               {"Fork.textClipping", "", text},
                               {"Site.webloc", "", url, std::nullopt, 0600},
                               {"Old alias", classic::bookmark()},
                               {"photo2", "\xff\xd8\xff", {}, classic::FinderInfo{"JPEG", "8BIM"}},
                               {"Sound", "", sound}}))
        return false;
    // Attributes that the replaced data fork and the new companion keep.
    for (const char *name : {"Fork.textClipping", "Note.textClipping"}) {
        if (::setxattr((root + '/' + name).constData(), kOrigin, kOriginValue.constData(),
                       size_t(kOriginValue.size()), 0) != 0)
            return false;
    }
    return true;
}

// What a name in the tree holds.
struct Entry {
    QByteArray bytes;
    mode_t mode = 0;
    QByteArray origin;
    bool operator==(const Entry &) const = default;
};
using Snapshot = std::map<QByteArray, Entry>;

void PrintTo(const Entry &entry, std::ostream *out)
{
    *out << entry.bytes.size() << " bytes, mode " << std::oct << entry.mode << std::dec
         << ", origin '" << entry.origin.toStdString() << "'";
}

Snapshot snapshot(const QByteArray &root)
{
    Snapshot tree;
    for (const QByteArray &name : testfiles::namesIn(root)) {
        const QByteArray path = root + '/' + name;
        Entry entry;
        entry.bytes = testfiles::readFile(path);
        entry.mode = testfiles::permissions(path);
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

std::set<QByteArray> namesOf(const QByteArray &name)
{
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

class FaultTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tree as it is and as a run without faults leaves it.
        QTemporaryDir clean;
        const QByteArray root = QFile::encodeName(clean.path());
        ASSERT_TRUE(buildTree(root));
        before = snapshot(root);
        bool ended = false;
        cleanRows = runOnce(root, ended);
        ASSERT_TRUE(ended);
        after = snapshot(root);
        for (const Item &item : kItems)
            ASSERT_EQ(cleanRows.count(item.before), 1u) << item.before.constData();
    }

    // The checks every run through faults must pass.
    void expectTruthful(const QByteArray &root, const Rows &rows, bool listed = true)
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
        for (const Item &item : kItems) {
            SCOPED_TRACE(item.before.constData());
            std::set<QByteArray> names = namesOf(item.before);
            names.merge(namesOf(item.after));
            known.insert(names.begin(), names.end());
            Snapshot state = part(now, names);
            const bool unchanged = state == part(before, namesOf(item.before));
            // A rename stopped before its last step leaves the old companion
            // name beside the new one: a duplicate the next run removes.
            const QByteArray oldCompanion = "._" + item.before;
            if (item.before != item.after && state.count(oldCompanion) &&
                state.count("._" + item.after) && state[oldCompanion] == state["._" + item.after])
                state.erase(oldCompanion);
            const bool repaired = state == part(after, namesOf(item.after));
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
    }

    // A run without faults finishes every repair and leaves nothing over.
    void expectCleanRerun(const QByteArray &root)
    {
        bool ended = false;
        const Rows rows = runOnce(root, ended);
        ASSERT_TRUE(ended);
        for (const auto &[name, status] : rows)
            EXPECT_FALSE(status.startsWith(QLatin1String("failed")) ||
                         status.startsWith(QLatin1String("error")))
                << name.constData() << ": " << status.toStdString();
        EXPECT_EQ(snapshot(root), after);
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

    Snapshot before;
    Snapshot after;
    Rows cleanRows;
    const ScopedLog log;
};

struct Kind {
    Call call;
    int error; // 0: a write that returns 0; or kShortThenZero
};

const Kind kKinds[] = {
    {Call::Open, EMFILE},
    {Call::Read, EIO},
    {Call::Write, ENOSPC},
    {Call::Write, 0},
    {Call::Write, syscallfaults::kShortThenZero},
    {Call::Fsync, EIO},
    {Call::Truncate, EIO},
    {Call::Rename, ENOSPC},
    {Call::Link, EMLINK},
    {Call::Unlink, EIO},
    {Call::Chmod, EPERM},
    {Call::Chown, EIO},
    {Call::GetXattr, EIO},
    {Call::ListXattr, EIO},
    {Call::SetXattr, ENOSPC},
    {Call::RemoveXattr, EIO},
    {Call::Flock, ENOLCK},
};

// Occurrences tried of each kind: every one in this small tree, and a
// spread of them should the tree's repairs ever make more calls.
constexpr int kMostOccurrences = 40;

// Up to `most` occurrences spread over 1..count, both ends included.
std::vector<int> spread(int count, int most)
{
    std::set<int> picked;
    for (int i = 0; i < most && count > 0; ++i)
        picked.insert(1 + (most > 1 ? int(int64_t(count - 1) * i / (most - 1)) : 0));
    return {picked.begin(), picked.end()};
}

TEST_F(FaultTable, EveryFailedCallLeavesFilesWholeAndRowsTrue)
{
    // How often a run makes each call.
    std::map<Call, int> counts;
    {
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(buildTree(root));
        syscallfaults::arm({});
        bool ended = false;
        runOnce(root, ended);
        for (int c = 0; c < int(Call::Count); ++c)
            counts[Call(c)] = syscallfaults::calls(Call(c));
        syscallfaults::disarm();
        ASSERT_TRUE(ended);
    }
    int runs = 0;
    for (const Kind &kind : kKinds) {
        for (const int occurrence : spread(counts[kind.call], kMostOccurrences)) {
            SCOPED_TRACE(std::string(syscallfaults::nameOf(kind.call)) + " #" +
                         std::to_string(occurrence) + " of " + std::to_string(counts[kind.call]) +
                         ": " +
                         (kind.error > 0    ? std::strerror(kind.error)
                          : kind.error == 0 ? "returns 0"
                                            : "short, then 0"));
            QTemporaryDir dir;
            const QByteArray root = QFile::encodeName(dir.path());
            ASSERT_TRUE(buildTree(root));
            syscallfaults::arm({kind.call, occurrence, kind.error});
            bool ended = false;
            const Rows rows = runOnce(root, ended);
            const bool fired = syscallfaults::fired();
            syscallfaults::disarm();
            ASSERT_TRUE(ended);
            ++runs;
            if (!fired)
                continue; // the run took another way this time
            expectTruthful(root, rows);
            expectCleanRerun(root);
            if (HasFailure() && !std::getenv("FAULT_TABLE_ALL"))
                return; // the first failing case tells enough
        }
    }
    EXPECT_GT(runs, 40);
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

TEST_F(FaultTable, FewDescriptorsLeaveFilesWholeAndRowsTrue)
{
    for (const int spare : {1, 2, 3, 4, 5, 6, 8, 10, 12, 16}) {
        SCOPED_TRACE("descriptors to spare: " + std::to_string(spare));
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_TRUE(buildTree(root));
        bool ended = false;
        const Rows rows = runWithSpareDescriptors(root, spare, ended);
        // Too few to run at all: nothing may be listed, but the files count.
        expectTruthful(root, rows, ended);
        expectCleanRerun(root);
        if (HasFailure() && !std::getenv("FAULT_TABLE_ALL"))
            return;
    }
}

} // namespace
