// Trees the walk cannot go through whole: deeper than the descriptors
// allow, deeper than the walk goes, deeper than the longest path. Every
// file and folder the walk meets gets one row that tells the truth.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "forks/FolderRef.h"
#include "forks/ForkStore.h"
#include "support/AppleDoubleFixture.h"
#include "support/ChildProcess.h"
#include "support/Needs.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WALK_ROWS_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WALK_ROWS_SANITIZER_HEAP 1
#endif
#endif
#ifdef WALK_ROWS_SANITIZER_HEAP
// The sanitizer runtime's count of the bytes its allocator hands out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

// The case tables name only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

const std::vector<rsrcfixture::Type> kText = {{"TEXT", {{256, std::nullopt, "Hi"}}}};
constexpr int kSkipped = 90;

using Rows = std::multimap<QByteArray, QString>; // below the root -> status

// Runs the root in a child after `prepare` (which returns false when the
// child cannot be prepared).
Rows rowsFromChild(const QByteArray &root, int64_t flags, const std::function<bool()> &prepare,
                   int &exit)
{
    const QByteArray text = textFromChild(
        [&](int rowsFd) {
            if (!prepare())
                return kSkipped;
            HeadlessWindow window;
            window.queue(root, flags);
            if (!window.runToEnd())
                return 1;
            return sendAll(rowsFd, rowLines(window)) ? 0 : 1;
        },
        exit);
    Rows rows;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype bar = line.lastIndexOf('|');
        if (bar > 0)
            rows.emplace(line.left(bar).mid(root.size() + 1), QString::fromUtf8(line.mid(bar + 1)));
    }
    return rows;
}

// Lowers this process's open-file limit so that exactly `spare` more
// descriptors can be opened.
bool leaveFreeDescriptors(int spare)
{
    std::set<int> open;
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return false;
    while (const dirent *entry = ::readdir(fds)) {
        if (entry->d_name[0] != '.')
            open.insert(std::atoi(entry->d_name));
    }
    open.erase(::dirfd(fds));
    ::closedir(fds);
    int limit = 0;
    for (int free = 0; free < spare; ++limit) {
        if (!open.count(limit))
            ++free;
    }
    const struct rlimit lowered = {rlim_t(limit), rlim_t(limit)};
    return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

QByteArray levels(int n)
{
    return QByteArray("d/").repeated(n);
}

// The walk holds one descriptor per folder level: the first folder it
// cannot open for lack of them is listed so, every file above it has its
// row (repaired, or unchanged and failed), and nothing below is touched.
TEST(WalkRows, FolderPastTheDescriptorLimitIsListedAndEveryOtherFileToo)
{
    constexpr int kDepth = 40;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    for (int level = 0; level <= kDepth; ++level)
        ASSERT_TRUE(classic::build(root, {{levels(level) + "z.textClipping", "", kText}}));
    HeadlessWindow loadsTheTables;

    int exit = -1;
    const Rows rows = rowsFromChild(
        root, MainWinEngine::kFlagUpdate, [] { return leaveFreeDescriptors(24); }, exit);
    ASSERT_EQ(exit, 0);
    std::string listed;
    for (const auto &[name, status] : rows)
        listed += name.toStdString() + ": " + status.toStdString() + "\n";
    SCOPED_TRACE(listed);

    int cut = -1;
    for (const auto &[name, status] : rows) {
        if (!name.endsWith("d"))
            continue;
        EXPECT_EQ(cut, -1) << "a second folder row";
        EXPECT_EQ(status, "failed (Too many open files)");
        cut = int(name.count('/')) + 1;
        EXPECT_EQ(name + '/', levels(cut));
    }
    ASSERT_GT(cut, 0);
    ASSERT_LT(cut, kDepth);
    EXPECT_EQ(rows.size(), size_t(cut) + 1);
    for (int level = 0; level <= kDepth; ++level) {
        SCOPED_TRACE(level);
        const QByteArray file = levels(level) + "z.textClipping";
        const bool repaired = !testfiles::readFile(root + '/' + file).isEmpty();
        if (level >= cut) {
            EXPECT_EQ(rows.count(file), 0u);
            EXPECT_FALSE(repaired);
            continue;
        }
        ASSERT_EQ(rows.count(file), 1u);
        const QString status = rows.find(file)->second;
        if (repaired) {
            EXPECT_EQ(status, "√ (updated)");
        } else {
            EXPECT_TRUE(status.startsWith("failed (") || status.startsWith("error: "))
                << status.toStdString();
        }
        if (level == 0) {
            EXPECT_TRUE(repaired) << "the walk went nowhere";
        }
    }
}

// The walk goes a bounded number of folders deep (its stack, and the paths
// it holds, grow with the depth), on a stack of its own whatever the
// default: the first folder past the bound is listed so and not walked, the
// files above it are examined as usual.
TEST(WalkRows, FolderPastTheDepthBoundIsListedAndNotWalked)
{
    constexpr int kBound = MainWinEngine::kMaxFolderDepth;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    for (const int level : {0, kBound, kBound + 2})
        ASSERT_TRUE(classic::build(root, {{levels(level) + "z.textClipping", "", kText}}));
    HeadlessWindow loadsTheTables;

    int exit = -1;
    const Rows rows = rowsFromChild(
        root, 0,
        [] {
            // Threads made without a stack size of their own get a small
            // one, as under a low ulimit -s: the walk's must not.
            pthread_attr_t small;
            const bool smallDefault = pthread_attr_init(&small) == 0 &&
                                      pthread_attr_setstacksize(&small, 256 * 1024) == 0 &&
                                      pthread_setattr_default_np(&small) == 0;
            pthread_attr_destroy(&small);
            struct rlimit limit {};
            return smallDefault && forks::raiseOpenFileLimit() &&
                   ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > rlim_t(kBound) + 64;
        },
        exit);
    TARVELO_NEEDS(exit != kSkipped, "fewer descriptors than folder levels to walk");
    ASSERT_EQ(exit, 0);
    EXPECT_EQ(rows, (Rows{{"z.textClipping", "needs update"},
                          {levels(kBound) + "z.textClipping", "needs update"},
                          {levels(kBound + 1).chopped(1), "failed (folder too deep)"}}));
}

// Finder flags count for regular files only: a folder whose companion
// says it is an alias, or has a bundle, is walked and its files get their
// rows; a folder named as a package is still a bundle.
TEST(WalkRows, FoldersFlaggedAsAliasOrBundleAreWalked)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const std::pair<QByteArray, uint16_t> folders[] = {
        {"alias", forks::kIsAlias},
        {"bundle", forks::kHasBundle},
        {"all three", forks::kIsAlias | forks::kHasBundle | forks::kIsInvisible},
        {"Tool.app", forks::kIsAlias},
    };
    for (const auto &[name, flags] : folders) {
        ASSERT_TRUE(classic::build(root, {{name + "/z.textClipping", "", kText}}));
        ASSERT_EQ(
            forks::writeFinderInfo(root + '/' + name, fixture::finderInfo("fold", "MACS", flags)),
            forks::Status::Ok);
    }
    HeadlessWindow loadsTheTables;
    int exit = -1;
    const Rows rows = rowsFromChild(
        root, 0, [] { return true; }, exit);
    ASSERT_EQ(exit, 0);
    EXPECT_EQ(rows, (Rows{{"alias/z.textClipping", "needs update"},
                          {"all three/z.textClipping", "needs update"},
                          {"bundle/z.textClipping", "needs update"}}));
}

// Folders made and removed through descriptors, one name at a time: a
// chain whose path is longer than any path the system resolves.
class DeepFolders {
public:
    DeepFolders(const QByteArray &root, const QByteArray &name, int count)
        : mName(name), mPath(root)
    {
        mFds.push_back(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < count && mFds.back() >= 0; ++i) {
            if (::mkdirat(mFds.back(), name.constData(), 0755) != 0)
                break;
            mFds.push_back(::openat(mFds.back(), name.constData(), O_RDONLY | O_DIRECTORY));
            mPath += '/' + name;
        }
    }
    ~DeepFolders()
    {
        for (size_t i = mFds.size() - 1; i > 0; --i) {
            ::close(mFds[i]);
            ::unlinkat(mFds[i - 1], mName.constData(), AT_REMOVEDIR);
        }
        ::close(mFds.front());
    }
    bool made(int count) const { return int(mFds.size()) == count + 1 && mFds.back() >= 0; }
    int top() const { return mFds.front(); }
    int bottom() const { return mFds.back(); }
    const QByteArray &path() const { return mPath; }

private:
    QByteArray mName;
    QByteArray mPath;
    std::vector<int> mFds;
};

// A location and a file without extension whose paths are longer than
// the longest path the system resolves are examined and repaired through
// the descriptors of their folders.
TEST(WalkRows, FilesDeeperThanTheLongestPathAreRepaired)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const std::vector<rsrcfixture::Type> url = {
        {"url ", {{256, std::nullopt, "http://example.com/"}}}};
    ASSERT_TRUE(classic::build(
        root, {{"leaf/Site.webloc", "", url},
               {"leaf/photo2", "\xff\xd8\xff", {}, classic::FinderInfo{"JPEG", "8BIM"}}}));
    constexpr int kLevels = 24;
    const DeepFolders deep(root, QByteArray(200, 'n'), kLevels);
    ASSERT_TRUE(deep.made(kLevels));
    ASSERT_GT(deep.path().size(), PATH_MAX);
    // Made where paths reach, moved down, and back up to be looked at.
    ASSERT_EQ(::renameat(deep.top(), "leaf", deep.bottom(), "leaf"), 0);
    HeadlessWindow window;
    window.queue(root, MainWinEngine::kFlagUpdate | MainWinEngine::kFlagAddExt);
    ASSERT_TRUE(window.runToEnd());
    ASSERT_EQ(::renameat(deep.bottom(), "leaf", deep.top(), "leaf"), 0);

    expectResults(window, deep.path(),
                  {{.path = "leaf/Site.webloc", .status = "√ (updated)", .updated = true},
                   {.path = "leaf/photo2",
                    .status = "added ext",
                    .didAddExt = true,
                    .nameAfter = "leaf/photo2.jpg"}});
    EXPECT_FALSE(testfiles::readFile(root + "/leaf/Site.webloc").isEmpty());
    EXPECT_EQ(testfiles::namesIn(root + "/leaf"),
              (QList<QByteArray>{"._Site.webloc", "._photo2.jpg", "Site.webloc", "photo2.jpg"}));
}

// Bytes the heap holds now, every thread's.
size_t heapBytesInUse()
{
#ifdef WALK_ROWS_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A deep walk holds each folder level's name and listing, never a path per
// level: the heap it holds at the bottom of a tree of 200-byte names grows
// linearly with the tree's depth. (A path per level grows with its square:
// 10 times the depth held about 100 times the bytes, 135 MB at 1,030
// levels.) Bytes counted, not time.
TEST(WalkRows, HeapHeldAtTheBottomOfADeepWalkGrowsLinearlyWithItsDepth)
{
    constexpr int kShallow = 100;
    constexpr int kDeep = 1000;
    static_assert(kDeep <= MainWinEngine::kMaxFolderDepth);
    HeadlessWindow loadsTheTables;
    int exit = -1;
    const QByteArray text = textFromChild(
        [&](int fd) {
            // One descriptor per level for the tree made here, one for the
            // walk's.
            struct rlimit limit {};
            if (!forks::raiseOpenFileLimit() || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
                limit.rlim_cur < rlim_t(2 * kDeep + 64))
                return kSkipped;
            QByteArray held;
            for (const int depth : {kShallow, kDeep}) {
                QTemporaryDir dir;
                const QByteArray root = QFile::encodeName(dir.path());
                const DeepFolders deep(root, QByteArray(200, 'n'), depth);
                if (!deep.made(depth))
                    return 1;
                // A file without extension at the bottom: the file-type
                // command runs there, and the heap is counted then.
                const int file =
                    ::openat(deep.bottom(), "notes", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (file < 0 || ::write(file, "plain words\n", 12) != 12 || ::close(file) != 0)
                    return 1;
                std::atomic<size_t> atBottom{0};
                {
                    const ScopedRunner runner([&] {
                        size_t now = heapBytesInUse();
                        size_t seen = atBottom.load();
                        while (now > seen && !atBottom.compare_exchange_weak(seen, now)) {
                        }
                    });
                    HeadlessWindow window;
                    window.queue(root);
                    const size_t before = heapBytesInUse();
                    if (!window.runToEnd() || window.listed.size() != 1 || atBottom <= before)
                        return 1;
                    held += QByteArray::number(qulonglong(atBottom - before)) + ' ';
                }
                ::unlinkat(deep.bottom(), "notes", 0);
            }
            return sendAll(fd, held) ? 0 : 1;
        },
        exit);
    TARVELO_NEEDS(exit != kSkipped, "fewer descriptors than twice the folder levels");
    ASSERT_EQ(exit, 0);
    const QList<QByteArray> held = text.trimmed().split(' ');
    ASSERT_EQ(held.size(), 2);
    const double shallow = held[0].toDouble();
    const double deep = held[1].toDouble();
    std::fprintf(stderr, "heap held at the bottom: %d levels %.0f bytes, %d levels %.0f bytes\n",
                 kShallow, shallow, kDeep, deep);
    // Linear growth makes 10 times the bytes; the square's, 100 times.
    EXPECT_LE(deep, 20 * shallow);
    // And each level holds about its name and listing, not a path.
    EXPECT_LE(deep / kDeep, 16 * 1024);
}

} // namespace
