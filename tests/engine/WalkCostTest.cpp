// What the walk costs per file, counted in system calls rather than timed:
// the looks it takes at each file do not grow with the depth of the folder
// the file is in.
#include "EngineHarness.h"
#include "forks/FolderRef.h"
#include "forks/UniqueFd.h"
#include "support/SyscallFaults.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using syscallfaults::Call;

// Every kind of look at a file or folder (stat, lstat, fstat, fstatat) and
// every readlink, made by the run's worker.
struct Looks {
    int stats = 0;
    int readlinks = 0;
};

// Runs over `root` with changes on or off and counts the worker's looks.
Looks countLooks(const QByteArray &root, bool update)
{
    HeadlessWindow window;
    window.updateChk = update;
    window.queue(root);
    syscallfaults::arm({Call::Stat, 0});
    const bool ended = window.runToEnd();
    Looks looks;
    looks.stats = syscallfaults::calls(Call::Stat) + syscallfaults::calls(Call::StatAt) +
                  syscallfaults::calls(Call::FullStat) + syscallfaults::calls(Call::Fstat);
    looks.readlinks = syscallfaults::calls(Call::ReadLink);
    syscallfaults::disarm();
    EXPECT_TRUE(ended);
    return looks;
}

// A tree whose only files, `files` of them, are in a folder `depth`
// folders below the root.
QByteArray buildTree(const QTemporaryDir &dir, int depth, int files)
{
    QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray root = folder;
    for (int level = 0; level < depth; ++level) {
        folder += "/level " + QByteArray::number(level);
        if (!QDir().mkdir(QFile::decodeName(folder)))
            return QByteArray();
    }
    for (int i = 0; i < files; ++i) {
        if (!testfiles::writeFile(folder + "/note " + QByteArray::number(i) + ".txt", "words\n"))
            return QByteArray();
    }
    return root;
}

TEST(WalkCost, LooksPerFileDoNotGrowWithDepth)
{
    constexpr int kFew = 10;
    constexpr int kMore = 40;
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "changes on" : "changes off");
        Looks perFile[2];
        int index = 0;
        for (const int depth : {1, 30}) {
            SCOPED_TRACE("depth " + std::to_string(depth));
            QTemporaryDir few, more;
            const QByteArray fewRoot = buildTree(few, depth, kFew);
            const QByteArray moreRoot = buildTree(more, depth, kMore);
            ASSERT_FALSE(fewRoot.isEmpty());
            ASSERT_FALSE(moreRoot.isEmpty());
            const Looks a = countLooks(fewRoot, update);
            const Looks b = countLooks(moreRoot, update);
            // The files added are all that differs between the two runs.
            perFile[index].stats = (b.stats - a.stats) / (kMore - kFew);
            perFile[index].readlinks = (b.readlinks - a.readlinks) / (kMore - kFew);
            EXPECT_EQ((b.stats - a.stats) % (kMore - kFew), 0);
            ++index;
        }
        EXPECT_EQ(perFile[1].stats, perFile[0].stats)
            << "looks per file at depth 1: " << perFile[0].stats
            << ", at depth 30: " << perFile[1].stats;
        EXPECT_EQ(perFile[1].readlinks, perFile[0].readlinks);
        // One look at the file itself, and its companion's.
        EXPECT_LE(perFile[0].stats, 3);
    }
}

// A chain of `depth` folders named `name` below `root`, made and removed
// one name at a time through descriptors: its path may be longer than any
// path the system resolves.
class Chain {
public:
    Chain(const QByteArray &root, const QByteArray &name, int depth) : mName(name)
    {
        mFds.push_back(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < depth && mFds.back() >= 0; ++i) {
            if (::mkdirat(mFds.back(), name.constData(), 0755) != 0)
                break;
            mFds.push_back(
                ::openat(mFds.back(), name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        mMade = int(mFds.size()) == depth + 1 && mFds.back() >= 0;
    }
    ~Chain()
    {
        for (size_t i = mFds.size() - 1; i > 0; --i) {
            ::close(mFds[i]);
            ::unlinkat(mFds[i - 1], mName.constData(), AT_REMOVEDIR);
        }
        ::close(mFds.front());
    }
    bool made() const { return mMade; }
    int bottom() const { return mFds.back(); }

private:
    QByteArray mName;
    std::vector<int> mFds;
    bool mMade = false;
};

// Removes the folder `name` of the open folder `at` and what it holds.
void removeTree(int at, const QByteArray &name)
{
    const int fd = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *dir = ::fdopendir(::dup(fd))) {
            std::vector<std::pair<QByteArray, bool>> entries;
            while (const dirent *entry = ::readdir(dir)) {
                const QByteArray entryName(entry->d_name);
                if (entryName != "." && entryName != "..")
                    entries.push_back({entryName, entry->d_type == DT_DIR});
            }
            ::closedir(dir);
            for (const auto &[entryName, folder] : entries) {
                if (folder)
                    removeTree(fd, entryName);
                else
                    ::unlinkat(fd, entryName.constData(), 0);
            }
        }
        ::close(fd);
    }
    ::unlinkat(at, name.constData(), AT_REMOVEDIR);
}

// Makes, in the open folder `at`, the folder "content" holding the folder
// "notes" with `files` files and `emptyFolders` empty folders beside it.
bool makeContent(int at, int files, int emptyFolders)
{
    if (::mkdirat(at, "content", 0755) != 0)
        return false;
    const UniqueFd content(::openat(at, "content", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!content.valid() || ::mkdirat(content.get(), "notes", 0755) != 0)
        return false;
    const UniqueFd notes(::openat(content.get(), "notes", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!notes.valid())
        return false;
    for (int i = 0; i < files; ++i) {
        const QByteArray name = "note " + QByteArray::number(i) + ".txt";
        const UniqueFd file(
            ::openat(notes.get(), name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!file.valid() || ::write(file.get(), "words\n", 6) != 6)
            return false;
    }
    for (int i = 0; i < emptyFolders; ++i) {
        if (::mkdirat(content.get(), ("empty " + QByteArray::number(i)).constData(), 0755) != 0)
            return false;
    }
    return true;
}

// Every look, open and readlink the worker makes over `root`.
struct Calls {
    int stats = 0;
    int opens = 0;
    int readlinks = 0;
};

Calls countCalls(const QByteArray &root, bool update)
{
    HeadlessWindow window;
    window.updateChk = update;
    window.queue(root);
    syscallfaults::arm({Call::Stat, 0});
    const bool ended = window.runToEnd();
    Calls calls;
    calls.stats = syscallfaults::calls(Call::Stat) + syscallfaults::calls(Call::StatAt) +
                  syscallfaults::calls(Call::FullStat) + syscallfaults::calls(Call::Fstat);
    calls.opens = syscallfaults::calls(Call::Open);
    calls.readlinks = syscallfaults::calls(Call::ReadLink);
    syscallfaults::disarm();
    EXPECT_TRUE(ended);
    return calls;
}

// The looks a walk takes per folder, and its opens and looks per file, are
// the same in a shallow tree, 1,000 folders deep, and below a path longer
// than the longest path the system resolves: no folder's place, and no
// file's examination, is asked through the folders above it.
TEST(WalkCost, CallsPerFolderAndPerFileDoNotGrowWithDepthOrPathLength)
{
    constexpr int kFew = 10;
    constexpr int kMore = 40;
    constexpr int kEmptyFolders = 30;
    static_assert(1000 <= MainWinEngine::kMaxFolderDepth);
    struct Shape {
        const char *what;
        int depth;
        QByteArray name;
    };
    const Shape shapes[] = {
        {"1 folder deep", 1, "level"},
        {"30 folders deep", 30, "level"},
        {"past PATH_MAX, 24 folders deep", 24, QByteArray(200, 'n')},
        {"1,000 folders deep, past PATH_MAX", 1000, QByteArray(200, 'n')},
    };
    // A folder descriptor per level, for the chain made here and for the walk's.
    struct rlimit limit {};
    ASSERT_TRUE(forks::raiseOpenFileLimit());
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GT(limit.rlim_cur, rlim_t(2 * 1000 + 64));
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "changes on" : "changes off");
        std::vector<Calls> perFile, perFolder;
        for (const Shape &shape : shapes) {
            SCOPED_TRACE(shape.what);
            QTemporaryDir dir;
            const QByteArray root = QFile::encodeName(dir.path());
            const Chain chain(root, shape.name, shape.depth);
            ASSERT_TRUE(chain.made());
            const auto measure = [&](int files, int emptyFolders) {
                EXPECT_TRUE(makeContent(chain.bottom(), files, emptyFolders));
                const Calls calls = countCalls(root, update);
                removeTree(chain.bottom(), "content");
                return calls;
            };
            const Calls few = measure(kFew, 0);
            const Calls more = measure(kMore, 0);
            const Calls folders = measure(kFew, kEmptyFolders);
            // The files, or the folders, added are all that differs.
            EXPECT_EQ((more.stats - few.stats) % (kMore - kFew), 0);
            EXPECT_EQ((more.opens - few.opens) % (kMore - kFew), 0);
            EXPECT_EQ((folders.stats - few.stats) % kEmptyFolders, 0);
            perFile.push_back({(more.stats - few.stats) / (kMore - kFew),
                               (more.opens - few.opens) / (kMore - kFew),
                               (more.readlinks - few.readlinks) / (kMore - kFew)});
            perFolder.push_back({(folders.stats - few.stats) / kEmptyFolders,
                                 (folders.opens - few.opens) / kEmptyFolders,
                                 (folders.readlinks - few.readlinks) / kEmptyFolders});
            std::fprintf(stderr,
                         "%s, %s: per file %d stats, %d opens; per folder %d stats, %d opens\n",
                         update ? "changes on" : "changes off", shape.what, perFile.back().stats,
                         perFile.back().opens, perFolder.back().stats, perFolder.back().opens);
        }
        for (size_t i = 1; i < perFile.size(); ++i) {
            SCOPED_TRACE(shapes[i].what);
            EXPECT_EQ(perFile[i].stats, perFile[0].stats);
            EXPECT_EQ(perFile[i].opens, perFile[0].opens);
            EXPECT_EQ(perFile[i].readlinks, perFile[0].readlinks);
            EXPECT_EQ(perFolder[i].stats, perFolder[0].stats);
            EXPECT_EQ(perFolder[i].opens, perFolder[0].opens);
            EXPECT_EQ(perFolder[i].readlinks, perFolder[0].readlinks);
        }
        // The file itself and its companion; its first bytes opened once.
        EXPECT_LE(perFile[0].stats, 2);
        EXPECT_LE(perFile[0].opens, 1);
        // The folder as its parent lists it, as it is opened, its place, and
        // whether others may change it; with changes on, its leftovers.
        EXPECT_LE(perFolder[0].stats, update ? 5 : 4);
    }
}

// A look that fails (fstatat of an entry, an open, or readlink of a folder's name),
// at each of its occurrences in a run that describes files in batches,
// fails that look alone: the run ends, and each file listed has its own
// description, or a failure and none, never another file's.
TEST(WalkCost, EachFailedLookOfABatchedWalkFailsThatLookAlone)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const std::pair<const char *, QByteArray> files[] = {
        {"a report", "%PDF-1.4\n"},
        {"b notes", "plain words\n"},
        {"c picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"inner/deeper/d script", "#!/bin/sh\necho hi\n"},
        {"inner/deeper/e zipped", QByteArray("PK\x03\x04\x14\0\0\0", 8)},
    };
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(root + "/inner/deeper")));
    for (const auto &[name, bytes] : files)
        ASSERT_TRUE(testfiles::writeFile(root + '/' + name, bytes));
    const auto run = [&](const syscallfaults::Fault &fault, bool &fired) {
        HeadlessWindow window;
        window.queue(root);
        syscallfaults::arm(fault);
        const bool ended = window.runToEnd();
        fired = syscallfaults::fired();
        const int calls = syscallfaults::calls(fault.call);
        syscallfaults::disarm();
        EXPECT_TRUE(ended);
        std::map<QByteArray, QString> types;
        for (const auto &[name, bytes] : files) {
            if (const ProcessingResult *row = window.resultFor(root + '/' + name))
                types[name] = row->typeFromFileCmd + '|' + row->status;
        }
        return std::make_pair(calls, types);
    };
    for (const Call call : {Call::StatAt, Call::Open, Call::ReadLink}) {
        bool fired = false;
        const auto [calls, expected] = run({call, 0}, fired);
        ASSERT_EQ(expected.size(), std::size(files));
        // Places are confirmed from their parents' descriptors: a walk
        // reads a folder's name only once one was found out of place.
        if (call == Call::ReadLink && calls == 0)
            continue;
        ASSERT_GT(calls, 0) << syscallfaults::nameOf(call);
        std::fprintf(stderr, "%s: %d calls\n", syscallfaults::nameOf(call), calls);
        for (int occurrence = 1; occurrence <= calls; ++occurrence) {
            for (const int error : {EIO, EINTR, ENOENT}) {
                SCOPED_TRACE(std::string(syscallfaults::nameOf(call)) + " #" +
                             std::to_string(occurrence) + " " + std::strerror(error));
                const auto [_, types] = run({call, occurrence, error}, fired);
                EXPECT_TRUE(fired);
                for (const auto &[name, type] : types) {
                    const QString description = type.section(QLatin1Char('|'), 0, 0);
                    if (!description.isEmpty()) {
                        EXPECT_EQ(type, expected.at(name)) << name.constData();
                    }
                }
            }
        }
    }
}

} // namespace
