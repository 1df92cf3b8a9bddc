#include "app/SmartPreferences.h"
#include "app/SystemLog.h"
#include "cf/CFString.h"
#include "corefoundation/PlistBinary.h"
#include "framework/Dictionary.h"
#include "framework/Exceptions.h"
#include "support/BplistBuilder.h"
#include "support/ChildProcess.h"
#include "support/HostilePlists.h"
#include "support/Waits.h"

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A fresh, clean object over a domain without the test's keys.
struct Prefs {
    SmartPreferences p;
    Prefs()
    {
        for (const char *k : {"b", "t", "n", "c", "absent", "d"})
            p.Remove(k);
        p.Sync(true);
    }
};

} // namespace

TEST(SmartPreferences, SameValueTwiceWritesOnceAndStaysClean)
{
    Prefs s;
    s.p.Value("b", true);
    EXPECT_TRUE(s.p.Dirty());
    s.p.Sync(false);
    EXPECT_FALSE(s.p.Dirty());
    s.p.Value("b", true);
    EXPECT_FALSE(s.p.Dirty());
    s.p.Value("b", false);
    EXPECT_TRUE(s.p.Dirty());
    EXPECT_EQ(s.p.Value("b", true, false), QVariant(false));
}

TEST(SmartPreferences, KindsRoundTrip)
{
    Prefs s;
    s.p.Value("n", 42);
    EXPECT_EQ(s.p.Value("n", 0, false).toLongLong(), 42);
    s.p.Value("n", qint64(1) << 40);
    EXPECT_EQ(s.p.Value("n", 0, false).toLongLong(), qint64(1) << 40);
    s.p.Value("n", 2.5);
    EXPECT_EQ(s.p.Value("n", 0, false).toDouble(), 2.5);
    s.p.Value("t", QStringLiteral("caf\u00E9"));
    EXPECT_EQ(s.p.Value("t", QString(), false).toString(), QStringLiteral("caf\u00E9"));

    s.p.Value("c", QColor(0x12, 0x34, 0x56));
    const QVariant colour = s.p.Value("c", QVariant(), false);
    ASSERT_TRUE(colour.canConvert<Dictionary>());
    const Dictionary d = colour.value<Dictionary>();
    EXPECT_EQ(d.Value(QStringLiteral("r")).toInt(), 0x12);
    EXPECT_EQ(d.Value(QStringLiteral("g")).toInt(), 0x34);
    EXPECT_EQ(d.Value(QStringLiteral("b")).toInt(), 0x56);
}

TEST(SmartPreferences, EmptyTextRemovesTheKeyAndMarksDirty)
{
    Prefs s;
    s.p.Value("t", QStringLiteral("x"));
    s.p.Sync(false);
    s.p.Value("t", QString());
    EXPECT_TRUE(s.p.Dirty());
    EXPECT_FALSE(s.p.HasKey("t"));
    s.p.Sync(false);
    s.p.Value("absent", QString());
    EXPECT_TRUE(s.p.Dirty());
    EXPECT_FALSE(s.p.HasKey("absent"));
}

TEST(SmartPreferences, DefaultsAreStoredOnlyWhenAsked)
{
    Prefs s;
    EXPECT_EQ(s.p.Value("absent", 7, false), QVariant(7));
    EXPECT_FALSE(s.p.HasKey("absent"));
    EXPECT_FALSE(s.p.Dirty());
    EXPECT_EQ(s.p.Value("absent", 7, true), QVariant(7));
    EXPECT_TRUE(s.p.HasKey("absent"));
    EXPECT_EQ(s.p.Value("absent", 9, true).toInt(), 7);
}

TEST(SmartPreferences, RemoveAndUnsupportedKinds)
{
    Prefs s;
    s.p.Remove("absent");
    EXPECT_TRUE(s.p.Dirty());
    EXPECT_THROW(s.p.Value("d", QDateTime::currentDateTime()), RuntimeException);
    EXPECT_FALSE(s.p.HasKey("d"));
    // An object that is no property-list wrapper fails as a cast.
    QObject object;
    EXPECT_THROW(s.p.Value("d", QVariant::fromValue(&object)), TypeMismatchException);
    EXPECT_FALSE(s.p.HasKey("d"));
    s.p.CFValue("t", CoreFoundation::CFString(QStringLiteral("raw")));
    EXPECT_EQ(s.p.Value("t", QString(), false).toString(), "raw");
    const CFTypePtr wrapped = CoreFoundation::CFString(QStringLiteral("wrapped"));
    s.p.Value("t", QVariant::fromValue(wrapped));
    EXPECT_EQ(s.p.Value("t", QString(), false).toString(), "wrapped");
    EXPECT_TRUE(s.p.Keys().contains("t"));
}

TEST(SmartPreferences, ChangesAreWrittenThroughToTheDomainFile)
{
    Prefs s;
    s.p.Value("n", 5);
    QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.corvane.tarvelo.plist");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("bplist00"));
}

// A FIFO at the preferences' name, as at start-up in a fresh process: the
// window's defaults come back at once and the system log has one line.
TEST(SmartPreferences, UnreadableFileGivesDefaultsAndOneSystemLogLine)
{
    QTemporaryDir config;
    const QByteArray path = QFile::encodeName(config.filePath("com.corvane.tarvelo.plist"));
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    const int status = childprocess::run([&] {
        // A store that blocks ends the child instead of the test.
        childprocess::limitCpuTime(childprocess::kHostileCpuSeconds);
        waits::backstopChild();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        std::vector<QByteArray> lines;
        systemlog::setSinkForTesting([&](const QByteArray &line) { lines.push_back(line); });
        SmartPreferences prefs;
        const bool defaults = prefs.Value("MainWin.width", 640, false) == QVariant(640) &&
                              prefs.Value("ignore updated", true, false) == QVariant(true);
        const bool oneLine =
            lines.size() == 1 && lines[0] == "App's prefs unreadable, defaults used: " + path;
        return (defaults ? 0 : 1) | (oneLine ? 0 : 2);
    });
    EXPECT_EQ(status, 0) << "1: no defaults, 2: not one system-log line, -1: blocked";
}

// Start-up over hostile preferences files, as a fresh process reads them:
// the window's keys give their values or its defaults, and its first change
// is written, within a memory and a CPU-time cap.
TEST(SmartPreferences, HostilePreferencesFilesLetStartUpGoOn)
{
    std::vector<plist::DictEntry> many;
    for (int i = 0; i < 200000; ++i)
        many.emplace_back(QStringLiteral("key %1").arg(i), plist::Node::makeInteger(i));
    many.emplace_back(QStringLiteral("MainWin.width"), plist::Node::makeInteger(800));
    QString error;
    struct Case {
        const char *name;
        QByteArray bytes;
        int width; // what the window gets for "MainWin.width" (its default: 640)
    };
    std::vector<Case> cases = {
        // {"update files": A_40}, A_i = [A_(i-1), A_(i-1)]: 2^40 values expanded.
        {"exponential value", doublingUnderKey("update files", 40), 640},
        // A search per key makes reading them quadratic.
        {"many keys", plist::writeBinary(plist::Node::makeDictionary(many), &error), 800},
    };
    // The property lists built to cost more than their size: the parse
    // refuses them (defaults) or reads them within its budget.
    for (const hostile::HostilePlist &shape : hostile::hostilePlists())
        cases.push_back({shape.name, shape.bytes, 640});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty()) << error.toStdString();
        QTemporaryDir config;
        QFile file(config.filePath("com.corvane.tarvelo.plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.bytes) == c.bytes.size());
        file.close();
        // The costliest shape needs 6 s of CPU time on a quiet machine.
        const int status = childprocess::runCapped(rlim_t(2) << 30, childprocess::capFor(6), [&] {
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
            SmartPreferences prefs;
            // What the browser window reads when it opens.
            if (prefs.Value("MainWin.width", 640, false).toInt() != c.width ||
                prefs.Value("MainWin.height", 480, false).toInt() != 480 ||
                prefs.Value("update files", false, false).toBool() ||
                prefs.Value("add exts", false, false).toBool() ||
                prefs.Value("ignore updated", false, false).toBool() ||
                prefs.Value("ignore other types", false, false).toBool())
                return 1;
            prefs.Value("ignore updated", true);
            return SmartPreferences().Value("ignore updated", false, false).toBool() ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << "1: not the values or defaults, 2: change not kept, "
                                "-1: past a cap";
    }
}
