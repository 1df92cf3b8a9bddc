// The per-domain preferences file: written through on every change, read
// back by a fresh store (as after a restart), and a damaged file kept aside.
#include "corefoundation/PreferencesStore.h"
#include "corefoundation/PlistBinary.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
    if (!immutable.locked)
        GTEST_SKIP() << "chattr +i is refused here (not root, or the file system lacks it)";
    prefs::DomainStore store(QFile::encodeName(folder + "/app.plist"));
    EXPECT_FALSE(store.setValue("k", Node::makeInteger(1)));
    EXPECT_TRUE(store.value("k"));
    EXPECT_FALSE(store.synchronize());
    immutable.unlock();
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(prefs::DomainStore(QFile::encodeName(folder + "/app.plist")).keys(),
              QStringList{"k"});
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
