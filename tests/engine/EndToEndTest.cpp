// One tree with every kind of file, examined twice: first with changes off
// (nothing may change), then with both options on.
#include "EngineHarness.h"
#include "carbon/ResourceForkFormat.h"
#include "corefoundation/PlistBinary.h"
#include "fixtures/ClassicFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <sys/stat.h>

// The case tables name only the fields that matter for each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using classic::File;
using classic::FinderInfo;

// One snapshot entry, compared by its bytes and its mode alone, so times and inode numbers may
// change between runs without failing a comparison.
struct Entry {
    QByteArray bytes; // file contents, or the link's target
    mode_t mode = 0;
    bool operator==(const Entry &) const = default;
};
using Snapshot = std::map<QByteArray, Entry>;

// Every file, companion, folder and link below root, by relative path bytes.
void snapshot(const QByteArray &root, const QByteArray &relative, Snapshot &out)
{
    // A folder that cannot be opened adds nothing to the snapshot and stops no caller.
    DIR *dir = ::opendir((root + relative).constData());
    if (!dir)
        return;
    while (const dirent *d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray rel = relative + '/' + name;
        const QByteArray path = root + rel;
        // lstat, not stat, so a link is recorded as a link and its target is never followed or
        // read.
        struct stat st {};
        ::lstat(path.constData(), &st);
        Entry entry{{}, st.st_mode};
        // A folder's own entry keeps empty bytes; its contents go in under their own paths by
        // recursion.
        if (S_ISDIR(st.st_mode)) {
            snapshot(root, rel, out);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.constData(), target, sizeof target);
            // readlink writes no terminating NUL, so only the n bytes it returns are kept, and a
            // failure (-1) leaves the bytes empty.
            entry.bytes = QByteArray(target, n > 0 ? n : 0);
        } else {
            entry.bytes = testfiles::readFile(path);
        }
        // rel always starts with '/', so "/nested/deeper/readme" is stored as
        // "nested/deeper/readme", the same form the tree, the renamed list and the rewritten list
        // use.
        out[rel.mid(1)] = entry;
    }
    ::closedir(dir);
}

// Starts at an empty relative path, so each path read is root + "/" + name.
Snapshot snapshot(const QByteArray &root)
{
    Snapshot out;
    snapshot(root, "", out);
    return out;
}

// Each File gives a name and data fork, then optionally resource types, Finder info and mode.
// ".git/inside", "Thing.app/..." and ".DS_Store" have no row in either expected table, and none is
// named in the renamed or rewritten lists.
std::vector<File> tree()
{
    using rsrcfixture::Type;
    const std::vector<Type> clip = {{"TEXT", {{256, std::nullopt, "Clipped text"}}}};
    const std::vector<Type> site = {{"url ", {{256, std::nullopt, "http://example.org/"}}}};
    // Data-fork form of the same clipping, so "Clip both" carries both forms and reports "√" in
    // both runs.
    const QByteArray clipPlist =
        classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                          "<data>Q2xpcHBlZCB0ZXh0</data></dict></dict>");
    return {
        {"Clip rsrc.textClipping", "", clip},
        {"Clip data.textClipping", clipPlist},
        {"Clip both.textClipping", clipPlist, clip},
        {"Site rsrc.webloc", "", site},
        {"Site xml.webloc", classic::webloc("http://example.org/")},
        {"Site bin.webloc", classic::binaryWebloc("http://example.org/")},
        {"Site both.webloc", classic::webloc("http://example.org/"), site},
        {"Alias no info", classic::bookmark()},
        {"Alias with info", classic::bookmark(), {}, FinderInfo{"fdrp", "MACS", 0}},
        {"Working alias", classic::bookmark(), {}, FinderInfo{"fdrp", "MACS", 0x8000}},
        {"report", "%PDF-1.4\n", {}, FinderInfo{"PDF ", "CARO"}},
        {"photo.old", "\xff\xd8\xff\xe0", {}, FinderInfo{"JPEG", "8BIM"}},
        {"mystery", "??", {}, FinderInfo{"ZZZ ", "ZZZZ"}},
        {"tool", "#!/bin/sh\necho hi\n", {}, FinderInfo{"TEXT", "ttxt"}, 0755},
        {"script", "#!/bin/sh\necho hi\n", {}, std::nullopt, 0755},
        {".git/inside.textClipping", "", clip},
        {"Thing.app/Contents/inside.textClipping", "", clip},
        {".DS_Store", QByteArray("\0\0\0\x01"
                                 "Bud1",
                                 8)},
        {"Icon\r", "", {{"icns", {{-16455, std::nullopt, "icon"}}}}},
        {"nested/deeper/readme", "plain words\n"},
        {"notes", "notes\n", {}, FinderInfo{"TEXT", "ttxt"}},
        {"notes.txt", "other notes\n"},
        {"caf\x8e", "caf\x8e\r", {}, FinderInfo{"TEXT", "ttxt"}},
        {"a;b $(x) 'q'.textClipping", "", clip},
    };
}

// Rows for the first run, with changes off: what the second run fixes is only reported here, as
// "needs update", "possibly wrong ext" or a suggested extension.
const std::vector<Expected> kChangesOff = {
    {"Alias no info", "broken alias", false, true, true, false, "", "", "Alias file"},
    {"Alias with info", "broken alias", false, true, true, false, "", "", "Alias file"},
    {"Clip both.textClipping", "√", true},
    {"Clip data.textClipping", "needs update", false, true, true},
    {"Clip rsrc.textClipping", "needs update", false, true, true},
    {"Icon\r", "rsrc fork only"},
    {"Site bin.webloc", "√", true, false, true},
    {"Site both.webloc", "√", true},
    {"Site rsrc.webloc", "needs update", false, true, true},
    {"Site xml.webloc", "√", true, false, true},
    {"a;b $(x) 'q'.textClipping", "needs update", false, true, true},
    {"caf\x8e", "", false, false, false, false, "txt"},
    {"mystery", "unknown type 'ZZZ '"},
    {"nested/deeper/readme", "", false, false, false, false, "txt", "ASCII text"},
    {"notes", "", false, false, false, false, "txt"},
    {"photo.old", "possibly wrong ext", false, false, false, false, "jpg"},
    {"report", "", false, false, false, false, "pdf"},
    {"script", "missing extension", false, false, false, false, "", "POSIX shell script"},
    {"tool", "", false, false, false, false, "txt"},
};

// Rows for the second run. "notes" fails rather than being renamed; the tree already holds
// "notes.txt", the name an added ".txt" would give it.
const std::vector<Expected> kChangesOn = {
    {"Alias no info", "√ (updated)", true, false, false, false, "", "", "Alias file"},
    {"Alias with info", "√ (updated)", true, false, false, false, "", "", "Alias file"},
    {"Clip both.textClipping", "√", true},
    {"Clip data.textClipping", "√ (updated)", true},
    {"Clip rsrc.textClipping", "√ (updated)", true},
    {"Icon\r", "rsrc fork only"},
    {"Site bin.webloc", "√ (updated)", true},
    {"Site both.webloc", "√", true},
    {"Site rsrc.webloc", "√ (updated)", true},
    {"Site xml.webloc", "√ (updated)", true},
    {"a;b $(x) 'q'.textClipping", "√ (updated)", true},
    {"caf\x8e", "added ext", false, false, false, true, "", "", "", "caf\x8e.txt"},
    {"mystery", "unknown type 'ZZZ '"},
    {"nested/deeper/readme", "added ext", false, false, false, true, "", "ASCII text", "",
     "nested/deeper/readme.txt"},
    {"notes", "failed (-48)", false, false, false, false, "txt"},
    {"photo.old", "added ext", false, false, false, true, "", "", "", "photo.old.jpg"},
    {"report", "added ext", false, false, false, true, "", "", "", "report.pdf"},
    {"script", "missing extension", false, false, false, false, "", "POSIX shell script"},
    {"tool", "added ext", false, false, false, true, "", "", "", "tool.txt"},
};

// Log lines in the order expected; %R is replaced by the root at run time. The last line matches
// the mode change applied to tool.txt below.
const QList<QByteArray> kChangesOnLog = {
    "Fix Alias '%R/Alias no info' by adding FinderInfo",
    "Fix Alias '%R/Alias with info' by rewriting it",
    "Add rsrc fork to '%R/Clip data.textClipping'",
    "Add data fork to '%R/Clip rsrc.textClipping'",
    "Add rsrc fork to '%R/Site bin.webloc'",
    "Add data fork to '%R/Site rsrc.webloc'",
    "Add rsrc fork to '%R/Site xml.webloc'",
    "Add data fork to '%R/a;b $(x) \\'q\\'.textClipping'", // quotes in a name: escaped
    "Rename '%R/caf\\x8E' by adding extension '.txt'",     // not UTF-8: escaped
    "Rename '%R/nested/deeper/readme' by adding extension '.txt'",
    "Rename '%R/photo.old' by adding extension '.jpg'",
    "Rename '%R/report' by adding extension '.pdf'",
    "Rename '%R/tool' by adding extension '.txt'",
    "Remove executable flags from '%R/tool.txt'",
};

// Every result of the tree, and no alias data among them.
void expectTreeResults(const HeadlessWindow &window, const QByteArray &root,
                       const std::vector<Expected> &expected)
{
    // After the shared row checks, also asserts that no row has hasBookmarkPrefix set.
    expectResults(window, root, expected);
    for (const ProcessingResultPtr &r : window.listed)
        EXPECT_FALSE(r->hasBookmarkPrefix) << r->path.constData();
}

// Puts "._" before the last path part: "nested/deeper/readme" has its last slash at 13, giving
// "nested/deeper/" + "._readme"; with no slash, lastIndexOf gives -1, so "photo.old" becomes
// "._photo.old".
QByteArray companion(const QByteArray &relative)
{
    const qsizetype slash = relative.lastIndexOf('/');
    return relative.left(slash + 1) + "._" + relative.mid(slash + 1);
}

TEST(EndToEnd, ChangesOffThenBothOptionsOn)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + "/drop";
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    ASSERT_TRUE(classic::build(root, tree()));
    // The link is in no expected table; the snapshot keeps its target, so a run that changed or
    // followed it would fail the comparisons.
    ASSERT_EQ(::symlink("Clip rsrc.textClipping", (root + "/link to clip").constData()), 0);
    // Taken after the link is made, so the link is part of what must stay unchanged.
    const Snapshot original = snapshot(root);

    // Changes off: everything is reported, nothing changes, nothing is logged.
    {
        const ScopedLog log;
        HeadlessWindow window;
        // updateChk and addExtChk are left unset here, which is the changes-off run.
        window.queue(root);
        ASSERT_TRUE(window.runToEnd());
        expectTreeResults(window, root, kChangesOff);
        EXPECT_TRUE(log.lines().isEmpty());
        // Byte and mode equality of every path, the link and the companions included.
        EXPECT_TRUE(snapshot(root) == original);
    }

    // Both options on.
    const ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root);
    ASSERT_TRUE(window.runToEnd());
    expectTreeResults(window, root, kChangesOn);
    QList<QByteArray> expectedLog;
    // line is a copy, so replace leaves kChangesOnLog unchanged for any later use.
    for (QByteArray line : kChangesOnLog)
        expectedLog.append(line.replace("%R", root));
    EXPECT_EQ(log.lines(), expectedLog);

    // Everything not named here is byte for byte what it was.
    Snapshot expected = original;
    Snapshot after = snapshot(root);
    const std::vector<std::pair<QByteArray, QByteArray>> renamed = {
        {"caf\x8e", "caf\x8e.txt"},     {"nested/deeper/readme", "nested/deeper/readme.txt"},
        {"photo.old", "photo.old.jpg"}, {"report", "report.pdf"},
        {"tool", "tool.txt"},
    };
    // Moves the expected entry of each renamed file and of its companion to the new name; the
    // count check skips a path that has no entry.
    for (const auto &[from, to] : renamed) {
        for (const auto &[a, b] :
             {std::pair{from, to}, std::pair{companion(from), companion(to)}}) {
            if (expected.count(a)) {
                expected[b] = expected[a];
                expected.erase(a);
            }
        }
    }
    // tool was built 0755; the run removes its execute bits, so 0755 becomes 0644.
    expected["tool.txt"].mode &= ~mode_t(0111);
    // Paths whose bytes the run rewrote: both sides must hold them, then they are dropped from the
    // comparison and their contents are checked below. "Clip data" appears only by its companion,
    // as its data fork is kept.
    const std::vector<QByteArray> rewritten = {
        "Clip rsrc.textClipping", "Site rsrc.webloc",  "a;b $(x) 'q'.textClipping",
        "._Alias no info",        "._Alias with info", "._Clip data.textClipping",
        "._Site bin.webloc",      "._Site xml.webloc",
    };
    for (const QByteArray &path : rewritten) {
        SCOPED_TRACE(path.constData());
        ASSERT_TRUE(after.count(path));
        expected.erase(path);
        after.erase(path);
    }
    // Everything left, renamed entries included, must match byte for byte and mode for mode.
    EXPECT_TRUE(after == expected);

    // The rewritten forks themselves.
    QString error;
    // The added data forks are read back as binary property lists and compared by content, not by
    // their bytes.
    const plist::NodePtr clipData =
        plist::parseBinary(testfiles::readFile(root + "/Clip rsrc.textClipping"), &error);
    EXPECT_TRUE(plist::deepEqual(
        clipData, plist::Node::makeDictionary(
                      {{"OSType-Data", plist::Node::makeDictionary(
                                           {{"TEXT", plist::Node::makeData("Clipped text")}})}})));
    const plist::NodePtr siteData =
        plist::parseBinary(testfiles::readFile(root + "/Site rsrc.webloc"), &error);
    EXPECT_TRUE(plist::deepEqual(
        siteData,
        plist::Node::makeDictionary({{"URL", plist::Node::makeString("http://example.org/")}})));
    // Each added resource fork must parse; the weblocs end with two resources, the clipping with
    // one.
    for (const char *name : {"/Site bin.webloc", "/Site xml.webloc", "/Clip data.textClipping"}) {
        QByteArray fork;
        rsrcfork::ResourceMap map;
        ASSERT_EQ(forks::readResourceFork(root + name, fork), forks::Status::Ok) << name;
        ASSERT_EQ(rsrcfork::parse(fork, map), rsrcfork::FormatError::None) << name;
        EXPECT_EQ(map.resourceCount(), QByteArray(name).endsWith("webloc") ? 2 : 1) << name;
    }
    QByteArray info;
    // Both aliases, one built with no Finder info and one with flags 0, end with the same Finder
    // info that "Working alias" was built with.
    ASSERT_EQ(forks::readFinderInfo(root + "/Alias no info", info), forks::Status::Ok);
    EXPECT_EQ(info, fixture::finderInfo("fdrp", "MACS", 0x8000));
    ASSERT_EQ(forks::readFinderInfo(root + "/Alias with info", info), forks::Status::Ok);
    EXPECT_EQ(info, fixture::finderInfo("fdrp", "MACS", 0x8000));
}

} // namespace
