// The preferences store of the running application: values by key, key
// list, write-through that survives a restart, and a damaged file.
#include "cf/CFPreferences.h"
#include "cf/CFBoolean.h"
#include "cf/CFDictionary.h"
#include "cf/CFNumber.h"
#include "cf/CFString.h"
#include "support/Needs.h"
#include "support/Waits.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Environment variable through which SurvivesARestart passes the child its config folder. Its
// presence also marks the process as that child.
const char kChildDir[] = "TARVELO_PREFS_CHILD_DIR";

QString prefsFile()
{
    // The file path is read from XDG_CONFIG_HOME on each call, so it follows whatever folder a
    // ConfigFolder has set.
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.corvane.tarvelo.plist";
}

// Points the store at another folder for one test.
class ConfigFolder {
public:
    // The previous bytes of XDG_CONFIG_HOME are saved here and written back by the destructor, so
    // each test's folder ends with that test.
    explicit ConfigFolder(const QString &path) : mSaved(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path));
    }
    ~ConfigFolder() { qputenv("XDG_CONFIG_HOME", mSaved); }

private:
    QByteArray mSaved;
};

TEST(CFPreferencesStore, ValuesByKey)
{
    QTemporaryDir dir;
    ConfigFolder folder(dir.path());
    // A fresh folder has no store file, so no key has a value and the key list is empty.
    EXPECT_FALSE(CFPreferences::Value("never written"));
    EXPECT_TRUE(CFPreferences::Keys().isEmpty());

    CFPreferences::Value("MainWin.width", CoreFoundation::CFNumber(int64_t(800)));
    CFPreferences::Value("update files", CFBoolean::GetTrue());
    const auto colour = std::make_shared<CFDictionary>(
        std::vector<CFTypePtr>{CoreFoundation::CFString("r"), CoreFoundation::CFString("g"),
                               CoreFoundation::CFString("b")},
        std::vector<CFTypePtr>{CoreFoundation::CFNumber(int64_t(1)),
                               CoreFoundation::CFNumber(int64_t(2)),
                               CoreFoundation::CFNumber(int64_t(3))});
    CFPreferences::Value("colour", colour);
    // Each Value(key, value) call writes the file straight away, without a Sync.
    EXPECT_TRUE(QFile::exists(prefsFile())) << "written through at once";

    const auto width = std::dynamic_pointer_cast<CFNumber>(CFPreferences::Value("MainWin.width"));
    ASSERT_TRUE(width);
    EXPECT_EQ(width->VariantValue().toLongLong(), 800);
    EXPECT_EQ(std::dynamic_pointer_cast<CFType>(CFPreferences::Value("update files")),
              CFBoolean::GetTrue());
    const auto back = std::dynamic_pointer_cast<CFDictionary>(CFPreferences::Value("colour"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->Equals(colour));
    // Keys comes back in the order the keys were first written.
    EXPECT_EQ(CFPreferences::Keys(), QStringList({"MainWin.width", "update files", "colour"}));

    // mDirty is cleared by hand so that the next change alone shows whether it sets the flag.
    CFPreferences::mDirty = false;
    CFPreferences::Value("MainWin.width", CoreFoundation::CFString(""));
    EXPECT_FALSE(CFPreferences::Value("MainWin.width")) << "an empty text removes the key";
    EXPECT_TRUE(CFPreferences::mDirty);
    // A null value removes the key, and removing a key that was never there is accepted silently.
    CFPreferences::Value("update files", nullptr);
    CFPreferences::Value("absent", nullptr);
    EXPECT_EQ(CFPreferences::Keys(), QStringList({"colour"}));
    // Sync reports success and leaves the store clean.
    EXPECT_TRUE(CFPreferences::Sync());
    EXPECT_FALSE(CFPreferences::mDirty);
}

// Run as a separate process by SurvivesARestart.
TEST(CFPreferencesStore, ChildWritesAValue)
{
    // This test body runs only when kChildDir is set, that is, when SurvivesARestart has started
    // this binary as its child.
    TARVELO_NEEDS_BUILD(std::getenv(kChildDir) != nullptr,
                        "runs only as the child of SurvivesARestart");
    ConfigFolder folder(qEnvironmentVariable(kChildDir));
    CFPreferences::Value("add exts", CFBoolean::GetTrue());
    CFPreferences::Value("MainWin.height", CoreFoundation::CFNumber(int64_t(480)));
}

TEST(CFPreferencesStore, SurvivesARestart)
{
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildDir, dir.path());
    child.setProcessEnvironment(env);
    // The same test binary is rerun, filtered to the child test, so its writes must reach the file
    // before that process exits.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=CFPreferencesStore.ChildWritesAValue"});
    ASSERT_TRUE(child.waitForFinished(waits::kBackstopSeconds * 1000));
    // On failure the child's output is shown to explain it.
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

    // The folder is switched only after the child has finished, so this process reads what the
    // child wrote from disk.
    ConfigFolder folder(dir.path());
    EXPECT_EQ(CFPreferences::Keys(), QStringList({"add exts", "MainWin.height"}));
    const auto height = std::dynamic_pointer_cast<CFNumber>(CFPreferences::Value("MainWin.height"));
    ASSERT_TRUE(height);
    EXPECT_EQ(height->VariantValue().toLongLong(), 480);
}

TEST(CFPreferencesStore, DamagedFileIsKeptAside)
{
    QTemporaryDir dir;
    ConfigFolder folder(dir.path());
    QFile damaged(prefsFile());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The bytes begin with the binary property list signature but cannot be parsed.
    damaged.write("bplist00 damaged");
    damaged.close();
    // An unreadable file reads as an empty store rather than failing.
    EXPECT_TRUE(CFPreferences::Keys().isEmpty());
    // The next write moves the damaged file to the same name plus ".bad", byte for byte, and
    // starts a new store holding only the new key.
    CFPreferences::Value("ignore updated", CFBoolean::GetFalse());
    QFile aside(prefsFile() + ".bad");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "bplist00 damaged");
    EXPECT_EQ(CFPreferences::Keys(), QStringList{"ignore updated"});
}

TEST(CFPreferencesStore, DomainConstantsComeFromTheCarbonBundle)
{
    // The current-application constant's text equals its own name, CurrentUser matches
    // GetCurrentUser, and AnyHost is non-null.
    EXPECT_TRUE(
        CFEqual(CFPreferences::CurrentApplication(), CFSTR("kCFPreferencesCurrentApplication")));
    EXPECT_EQ(CFPreferences::CurrentUser(), CFPreferences::GetCurrentUser());
    EXPECT_TRUE(CFPreferences::AnyHost());
}

} // namespace
