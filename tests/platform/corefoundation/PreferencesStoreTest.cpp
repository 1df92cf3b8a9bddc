// The per-domain preferences file: written through on every change, read
// back by a fresh store (as after a restart), and a damaged file kept aside.
#include "corefoundation/PreferencesStore.h"
#include "corefoundation/PlistBinary.h"
#include "support/CappedChecks.h"
#include "support/ChildProcess.h"
#include "support/Needs.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

using namespace plist;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(PreferencesStore, EveryChangeIsWrittenThrough)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/app.plist");
    {
        prefs::DomainStore store(QFile::encodeName(path));
        EXPECT_TRUE(store.keys().isEmpty());
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(store.setValue("width", Node::makeInteger(640)));
        EXPECT_TRUE(store.setValue("name", Node::makeString(QString::fromUtf16(u"a\0b", 3))));
        EXPECT_TRUE(store.setValue("gone", Node::makeBoolean(true)));
        EXPECT_TRUE(store.setValue("gone", nullptr));
        EXPECT_TRUE(store.setValue("absent", nullptr));
        QString error;
        const NodePtr onDisk = parseBinary(readFile(path), &error);
        ASSERT_TRUE(onDisk) << error.toStdString();
        EXPECT_EQ(onDisk->dictionary.size(), 2u);
    }
    prefs::DomainStore again(QFile::encodeName(path)); // as after a restart
    EXPECT_EQ(again.keys(), QStringList({"width", "name"}));
    ASSERT_TRUE(again.value("width"));
    EXPECT_EQ(again.value("width")->integer, 640);
    EXPECT_EQ(again.value("name")->string.size(), 3);
    EXPECT_FALSE(again.value("gone"));
    EXPECT_TRUE(again.synchronize());
}

// Every file written reads back: a value with which the file would be
// larger than a reader takes is refused, whether new or replacing one; the
// file and the store keep what they had (nothing is later moved aside as
// damaged), and the changes after it are written.
TEST(PreferencesStore, AValueTheFileCouldNotBeReadBackWithIsRefused)
{
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a value" : "a new key");
        QTemporaryDir dir;
        const QString path = dir.filePath("app.plist");
        const QByteArray native = QFile::encodeName(path);
        prefs::DomainStore store(native);
        ASSERT_TRUE(store.setValue("width", Node::makeInteger(640)));
        if (replacing) {
            ASSERT_TRUE(store.setValue("blob", Node::makeData("small")));
        }
        const QByteArray before = readFile(path);
        EXPECT_FALSE(store.setValue("blob", Node::makeData(QByteArray(kMaxInputBytes, 'x'))));
        EXPECT_EQ(readFile(path), before);
        const NodePtr blob = store.value("blob");
        EXPECT_EQ(blob ? blob->data : QByteArray(), replacing ? QByteArray("small") : QByteArray());
        EXPECT_TRUE(store.setValue("height", Node::makeInteger(480)));
        EXPECT_TRUE(store.synchronize());
        const prefs::DomainStore again(native); // as after a restart
        EXPECT_EQ(again.keys(), replacing ? QStringList({"width", "blob", "height"})
                                          : QStringList({"width", "height"}));
        EXPECT_FALSE(QFile::exists(path + ".bad"));
    }
}

TEST(PreferencesStore, DamagedFileCountsAsEmptyAndIsKeptAside)
{
    const std::vector<std::pair<const char *, QByteArray>> cases{
        {"garbage", "not a property list"},
        {"truncated binary", QByteArray("bplist00\x09", 9)},
        {"array root", "<plist><array/></plist>"},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString path = dir.filePath("app.plist");
        writeFile(path, bytes);
        prefs::DomainStore store(QFile::encodeName(path));
        EXPECT_TRUE(store.keys().isEmpty());
        EXPECT_EQ(readFile(path), bytes) << "reading alone changes nothing";
        EXPECT_TRUE(store.setValue("k", Node::makeInteger(1)));
        EXPECT_EQ(readFile(path + ".bad"), bytes);
        EXPECT_EQ(prefs::DomainStore(QFile::encodeName(path)).keys(), QStringList{"k"});
    }
}

// Two stores on one file, as two running instances: each loaded the file
// before the other wrote, and neither undoes the other's changes.
TEST(PreferencesStore, StoresSharingAFileKeepEachOthersChanges)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("app.plist"));
    {
        prefs::DomainStore setup(path);
        ASSERT_TRUE(setup.setValue("shared", Node::makeInteger(1)));
        ASSERT_TRUE(setup.setValue("doomed", Node::makeInteger(2)));
    }
    prefs::DomainStore first(path);
    prefs::DomainStore second(path);
    EXPECT_TRUE(first.setValue("width", Node::makeInteger(640)));
    EXPECT_TRUE(second.setValue("height", Node::makeInteger(480)));
    EXPECT_TRUE(second.setValue("doomed", nullptr));
    EXPECT_TRUE(first.setValue("shared", Node::makeInteger(3)));

    const prefs::DomainStore after(path);
    EXPECT_EQ(after.keys(), QStringList({"shared", "width", "height"}));
    ASSERT_TRUE(after.value("shared"));
    EXPECT_EQ(after.value("shared")->integer, 3);
    // A write also brings in what the other store wrote.
    EXPECT_TRUE(first.value("height"));
    EXPECT_FALSE(first.value("doomed"));
}

// Two processes writing different keys at the same time lose none.
TEST(PreferencesStore, ConcurrentProcessesLoseNoChanges)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("app.plist"));
    constexpr int kKeys = 150;
    const auto writeKeys = [&](const QString &prefix) {
        prefs::DomainStore store(path);
        bool ok = true;
        for (int i = 0; i < kKeys; ++i)
            ok = store.setValue(prefix + QString::number(i), Node::makeInteger(i)) && ok;
        return ok;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(writeKeys(QStringLiteral("child")) ? 0 : 1);
    EXPECT_TRUE(writeKeys(QStringLiteral("parent")));
    EXPECT_EQ(childprocess::exitStatus(child), 0);
    EXPECT_EQ(prefs::DomainStore(path).keys().size(), 2 * kKeys);
}

// A folder that nobody, root included, may change while this lives.
struct ImmutableFolder {
    explicit ImmutableFolder(const QString &path)
        : path(path), locked(QProcess::execute(QStringLiteral("chattr"), {"+i", path}) == 0)
    {
    }
    ~ImmutableFolder() { unlock(); }
    void unlock()
    {
        if (locked)
            QProcess::execute(QStringLiteral("chattr"), {"-i", path});
        locked = false;
    }
    QString path;
    bool locked;
};

TEST(PreferencesStore, UnwritableFolderReportsFailureAndKeepsTheValue)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("locked");
    QDir().mkpath(folder);
    ImmutableFolder immutable(folder);
    TARVELO_NEEDS(immutable.locked,
                  "chattr +i is refused here (not root, or the file system lacks it)");
    prefs::DomainStore store(QFile::encodeName(folder + "/app.plist"));
    EXPECT_FALSE(store.setValue("k", Node::makeInteger(1)));
    EXPECT_TRUE(store.value("k"));
    EXPECT_FALSE(store.synchronize());
    immutable.unlock();
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(prefs::DomainStore(QFile::encodeName(folder + "/app.plist")).keys(),
              QStringList{"k"});
}

// What a store in this process told of files it could not use.
std::vector<QByteArray> gReports;
void collectReport(const char *message, const QByteArray &path)
{
    gReports.push_back(QByteArray(message) + path);
}

// Runs checks in a child that a CPU-time cap or, should it block, the
// wall-clock backstop ends, so a store that spins or blocks fails the test
// instead of hanging it. The child's exit status (0 when every check held),
// or -1 when it hung or crashed.
template <class Checks> int runBounded(Checks checks)
{
    return childprocess::run([&] {
        childprocess::limitCpuTime(childprocess::kHostileCpuSeconds);
        waits::backstopChild();
        gReports.clear();
        prefs::setProblemReporter(&collectReport);
        return checks();
    });
}

// In a child: false after printing what failed.
bool check(bool holds, const char *what)
{
    if (!holds)
        std::fprintf(stderr, "failed: %s\n", what);
    return holds;
}

mode_t fileType(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Whatever holds the preferences' name and is no readable regular file: the
// store starts without blocking from defaults, tells once, and the next
// write moves the thing aside unopened and writes a file of its own.
TEST(PreferencesStore, UnusableFileGivesDefaultsAndOneReport)
{
    const std::vector<std::pair<const char *, std::function<bool(const QByteArray &)>>> cases{
        {"FIFO", [](const QByteArray &p) { return ::mkfifo(p.constData(), 0600) == 0; }},
        {"symlink to /dev/zero",
         [](const QByteArray &p) { return ::symlink("/dev/zero", p.constData()) == 0; }},
        {"symlink to nowhere",
         [](const QByteArray &p) { return ::symlink("missing/app.plist", p.constData()) == 0; }},
        {"oversized file",
         [](const QByteArray &p) {
             QFile f(QFile::decodeName(p));
             return f.open(QIODevice::WriteOnly) && f.resize(kMaxInputBytes + 1);
         }},
    };
    for (const auto &[name, make] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("app.plist"));
        ASSERT_TRUE(make(path));
        const mode_t type = fileType(path);
        const int status = runBounded([&] {
            prefs::DomainStore store(path);
            bool ok = check(store.keys().isEmpty(), "defaults");
            ok = check(gReports.size() == 1 && gReports[0].endsWith(path), "one report") && ok;
            ok = check(store.setValue("k", Node::makeInteger(1)), "write") && ok;
            ok = check(fileType(path) == S_IFREG &&
                           prefs::DomainStore(path).keys() == QStringList{"k"},
                       "a file of its own") &&
                 ok;
            ok = check(gReports.size() == 1, "no more reports") && ok;
            return ok ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "-1: the store blocked or crashed";
        EXPECT_EQ(fileType(path + ".bad"), type) << "moved aside as it was";
    }
}

// A file that could not be read for want of a descriptor is no damaged
// file: it stays where it is, with every key, and the write fails.
TEST(PreferencesStore, AFileThatCouldNotBeReadIsNotMovedAside)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("app.plist"));
    ASSERT_TRUE(prefs::DomainStore(path).setValue("kept", Node::makeInteger(1)));
    const QByteArray before = readFile(QFile::decodeName(path));
    const int status = runBounded([&] {
        prefs::DomainStore store(path);
        bool ok = check(store.keys() == QStringList{"kept"}, "read at first");
        // One descriptor to spare (the lowest free one): the lock takes it,
        // the read finds none.
        const int spare = ::dup(0);
        ::close(spare);
        const struct rlimit limit = {rlim_t(spare + 1), rlim_t(spare + 1)};
        ok = check(::setrlimit(RLIMIT_NOFILE, &limit) == 0, "limit") && ok;
        ok = check(!store.setValue("k", Node::makeInteger(2)), "write refused") && ok;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "-1: the store blocked or crashed";
    EXPECT_EQ(readFile(QFile::decodeName(path)), before);
    EXPECT_EQ(fileType(path + ".bad"), 0u);
    EXPECT_EQ(prefs::DomainStore(path).keys(), QStringList{"kept"});
}

// A lock file that is no regular file is never opened: the write fails at
// once, the value stays, and the store tells once.
TEST(PreferencesStore, UnusableLockFileRefusesWritesWithOneReport)
{
    const std::vector<std::pair<const char *, std::function<bool(const QByteArray &)>>> cases{
        {"FIFO", [](const QByteArray &p) { return ::mkfifo(p.constData(), 0600) == 0; }},
        {"symlink to /dev/zero",
         [](const QByteArray &p) { return ::symlink("/dev/zero", p.constData()) == 0; }},
    };
    for (const auto &[name, make] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("app.plist"));
        const QByteArray lockPath = path + ".lock";
        ASSERT_TRUE(make(lockPath));
        const mode_t type = fileType(lockPath);
        const int status = runBounded([&] {
            prefs::DomainStore store(path);
            bool ok = check(!store.setValue("k", Node::makeInteger(1)), "write refused");
            ok = check(!store.setValue("j", Node::makeInteger(2)), "again refused") && ok;
            ok = check(store.value("k") && store.value("j"), "values kept") && ok;
            ok = check(gReports.size() == 1 && gReports[0].endsWith(lockPath), "one report") && ok;
            ok = check(fileType(path) == 0 && fileType(lockPath) == type, "nothing written") && ok;
            // Once the name is free again, the next write brings all.
            ::unlink(lockPath.constData());
            ok = check(store.synchronize() &&
                           prefs::DomainStore(path).keys() == QStringList({"k", "j"}),
                       "written later") &&
                 ok;
            return ok ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "-1: the store blocked or crashed";
    }
}

// Preferences kept elsewhere through a symlink are read, and written back
// to where the link leads.
TEST(PreferencesStore, SymlinkToARegularFileIsReadAndKept)
{
    QTemporaryDir dir;
    const QByteArray target = QFile::encodeName(dir.filePath("kept/app.plist"));
    const QByteArray path = QFile::encodeName(dir.filePath("app.plist"));
    QDir().mkpath(dir.filePath("kept"));
    ASSERT_TRUE(prefs::DomainStore(target).setValue("width", Node::makeInteger(640)));
    ASSERT_EQ(::symlink(target.constData(), path.constData()), 0);
    const int status = runBounded([&] {
        prefs::DomainStore store(path);
        bool ok = check(store.value("width") && store.value("width")->integer == 640, "read");
        ok = check(store.setValue("height", Node::makeInteger(480)), "write") && ok;
        ok = check(gReports.empty(), "nothing told") && ok;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fileType(path), S_IFLNK);
    EXPECT_EQ(prefs::DomainStore(target).keys(), QStringList({"width", "height"}));
}

// Keys read, looked up, one removed and the file written again, in time in
// proportion to the keys: 250 stores of 800 keys against one of 200,000,
// each with a duplicate (a search per key takes 250 times as long).
TEST(PreferencesStore, ManyKeysAreIndexed)
{
    constexpr int kSmall = 800, kFactor = 250;
    QTemporaryDir dir;
    std::map<int, std::pair<QString, QByteArray>> files;
    for (const int keys : {kSmall, kSmall * kFactor}) {
        std::vector<DictEntry> entries;
        entries.reserve(keys + 1);
        for (int i = 0; i < keys; ++i)
            entries.emplace_back(QStringLiteral("key %1").arg(i), Node::makeInteger(i));
        entries.emplace_back(QStringLiteral("key 7"), Node::makeInteger(-7)); // a later one wins
        QString error;
        const QByteArray bytes = writeBinary(Node::makeDictionary(entries), &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        files[keys] = {dir.filePath(QStringLiteral("app%1.plist").arg(keys)), bytes};
    }
    const auto work = [&files](int keys) {
        const auto &[path, bytes] = files.at(keys);
        writeFile(path, bytes);
        const QString last = QStringLiteral("key %1").arg(keys - 1);
        prefs::DomainStore store(QFile::encodeName(path));
        const QStringList found = store.keys();
        ASSERT_EQ(found.size(), keys);
        EXPECT_TRUE(found[7] == u"key 7" && found.back() == last);
        int wrong = 0;
        for (int i = 0; i < keys; ++i)
            wrong += !store.value(found[i]) || store.value(found[i])->integer != (i == 7 ? -7 : i);
        EXPECT_EQ(wrong, 0) << "values not found as written";
        // Removed, the key's later neighbours are still found in this store.
        EXPECT_TRUE(store.setValue("key 3", nullptr));
        EXPECT_FALSE(store.value("key 3"));
        ASSERT_TRUE(store.value("key 4") && store.value(last));
        EXPECT_EQ(store.value("key 4")->integer, 4);
        EXPECT_EQ(store.value(last)->integer, keys - 1);
        const prefs::DomainStore again(QFile::encodeName(path));
        const QStringList after = again.keys();
        ASSERT_EQ(after.size(), keys - 1);
        EXPECT_TRUE(after[3] == u"key 4" && after.back() == last);
        EXPECT_FALSE(again.value("key 3"));
        ASSERT_TRUE(again.value("key 4"));
        EXPECT_EQ(again.value("key 4")->integer, 4);
    };
    EXPECT_TRUE(childprocess::growsLinearly("stores of many keys", work, kSmall, kFactor));
}

TEST(PreferencesStore, DomainNamesMustBeFileNames)
{
    EXPECT_FALSE(prefs::domain(""));
    EXPECT_FALSE(prefs::domain(".."));
    EXPECT_FALSE(prefs::domain("../escape"));
    prefs::DomainStore *store = prefs::domain("com.example.test");
    ASSERT_TRUE(store);
    EXPECT_EQ(store, prefs::domain("com.example.test"));
    EXPECT_EQ(store->filePath(), qgetenv("XDG_CONFIG_HOME") + "/com.example.test.plist");
}

} // namespace
