// One file (or a few) per case: what is listed, what changes on disk, and
// what is logged.
#include "EngineHarness.h"
#include "SeenEntry.h"
#include "carbon/ResourceForkFormat.h"
#include "corefoundation/PlistBinary.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "framework/CompanionNames.h"
#include "support/AppleDoubleFixture.h"
#include "support/ImmutableFile.h"
#include "support/OtherUser.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

// The case tables name only the fields that matter for each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using classic::File;
using classic::FinderInfo;

// Per-case run settings: flags go to every queued file of the case, and the three booleans set the
// window's update, Ignore Updated and Ignore Other Types checkboxes before the run.
struct Options {
    int64_t flags = 0;
    bool update = false;
    bool ignoreUpdated = false;
    bool ignoreOthers = false;
};

// One row of the table: the files built in a fresh tree, the settings, the rows the window must
// list, the exact log lines in order, and an optional extra look at the disk afterwards.
struct Case {
    const char *name;
    std::vector<File> files;
    Options options;
    std::vector<Expected> results;
    QList<QByteArray> log; // "%R" stands for the tree's root
    // Runs with the tree's root only when set, and only after the listed rows and the log have
    // been compared.
    std::function<void(const QByteArray &root)> check;
};

// Gives nullopt both when the resource fork cannot be read and when its bytes do not parse, so
// ASSERT_TRUE on the result covers a missing fork and a damaged one alike.
std::optional<rsrcfork::ResourceMap> resourcesOf(const QByteArray &path)
{
    QByteArray bytes;
    rsrcfork::ResourceMap map;
    if (forks::readResourceFork(path, bytes) != forks::Status::Ok ||
        rsrcfork::parse(bytes, map) != rsrcfork::FormatError::None)
        return std::nullopt;
    return map;
}

// Looks up one resource by four-character type and id; the array is sized 5 to take a string
// literal with its terminator, but only the first four chars are used.
QByteArray resource(const rsrcfork::ResourceMap &map, const char (&type)[5], int16_t id)
{
    uint32_t code = 0;
    // Packs the type big-endian, first char in the high byte: for "TEXT" the code after four steps
    // is 'T'<<24 | 'E'<<16 | 'X'<<8 | 'T'.
    for (int i = 0; i < 4; ++i)
        code = code << 8 | uint8_t(type[i]);
    if (const rsrcfork::ResourceType *t = map.findType(code)) {
        for (const rsrcfork::Resource &r : t->resources) {
            if (r.id == id)
                return r.data;
        }
    }
    // A missing type or id yields this marker instead of an empty value, so a failed lookup never
    // equals an expected empty resource and shows plainly in the failure message.
    return "(missing)";
}

// Parses the whole file as a binary plist; the error text is dropped, and callers judge the result
// only through plist::deepEqual.
plist::NodePtr dataForkPlist(const QByteArray &path)
{
    QString error;
    return plist::parseBinary(testfiles::readFile(path), &error);
}

plist::NodePtr dict(std::vector<plist::DictEntry> entries)
{
    return plist::Node::makeDictionary(std::move(entries));
}

// The status of readFinderInfo is not checked; callers compare the returned bytes with the exact
// bytes they expect.
QByteArray finderInfoOf(const QByteArray &path)
{
    QByteArray info;
    forks::readFinderInfo(path, info);
    return info;
}

const QByteArray kUrl = "http://example.com/a?b=c";
// The length is given explicitly because the bytes start with a NUL; built from a plain C string
// the array would stop there and be empty.
const QByteArray kBrokenCompanion("\0\x05\x16\x07 broken", 11);

// The check of a case whose file `name` keeps its broken companion as it was.
std::function<void(const QByteArray &root)> keepsItsBrokenCompanion(const QByteArray &name)
{
    // Captures the name by value, so the check stays usable after this function returns.
    return [name](const QByteArray &root) {
        EXPECT_EQ(testfiles::readFile(forks::companionPath(root + '/' + name)), kBrokenCompanion);
    };
}

// A name that leaves room for ".txt" and no more (NAME_MAX is 255 bytes).
const QByteArray kLongName(251, 'n');
// A name whose companion's ("._" and the name) would be longer than any
// name may be.
const QByteArray kLongestName(254, 'l');

// Builds the table anew on each call; ownedCases calls it once per ownership mode, so every mode
// gets its own copies of the cases.
std::vector<Case> cases()
{
    using rsrcfixture::Type;
    // Only the two id-256 resources show up in the clipping's data fork in the first case; the
    // utxt resource at id 128 is left out of it.
    const std::vector<Type> clippingRsrc = {
        {"TEXT", {{256, std::nullopt, "Hello"}}},
        {"styl", {{256, std::nullopt, QByteArray("\0\x01", 2)}}},
        {"utxt", {{128, std::nullopt, "not 256"}}},
    };
    // Each entry reads, in order: name, files, options, expected rows, log lines with "%R" for the
    // root, and the check.
    return {
        {"clipping with only a resource fork gets its data fork",
         {{"Note.textClipping", "", clippingRsrc}},
         {.update = true},
         {{.path = "Note.textClipping",
           .status = "√ (updated)",
           .updated = true,
           .typeText = "Text Clipping"}},
         {"Add data fork to '%R/Note.textClipping'"},
         [](const QByteArray &root) {
             // Each id-256 resource becomes an entry of OSType-Data keyed by its type, holding the
             // resource bytes as data.
             const auto expected =
                 dict({{"OSType-Data",
                        dict({{"TEXT", plist::Node::makeData("Hello")},
                              {"styl", plist::Node::makeData(QByteArray("\0\x01", 2))}})}});
             // deepEqual checks the structure; the next lines also demand the exact bytes that
             // plist::writeBinary gives for it.
             EXPECT_TRUE(plist::deepEqual(dataForkPlist(root + "/Note.textClipping"), expected));
             QString error;
             EXPECT_EQ(testfiles::readFile(root + "/Note.textClipping"),
                       plist::writeBinary(expected, &error));
         }},
        {"clipping with only a resource fork and changes off needs an update",
         {{"Note.textClipping", "", clippingRsrc}},
         {},
         {{.path = "Note.textClipping",
           .status = "needs update",
           .needsUpdate = true,
           .canUpdate = true}},
         {},
         [](const QByteArray &root) {
             // Without the update setting the clipping is only reported, and its data fork stays
             // empty.
             EXPECT_EQ(testfiles::readFile(root + "/Note.textClipping"), QByteArray(""));
         }},
        {"clipping whose only resource 256 is empty fails",
         {{"Empty.textClipping",
           "",
           {{"TEXT", {{256, std::nullopt, ""}, {1, std::nullopt, "x"}}}}}},
         {.update = true},
         {{.path = "Empty.textClipping", .status = "failed"}},
         {},
         {}},
        {"internet location with an XML data fork gets resources on update",
         {{"Site.webloc", classic::webloc(kUrl)}},
         {.flags = 1},
         {{.path = "Site.webloc", .status = "√ (updated)", .updated = true}},
         {"Add rsrc fork to '%R/Site.webloc'"},
         [](const QByteArray &root) {
             // The resource fork built from the XML location holds the URL both as its "URL " and
             // its "TEXT" resource with id 256.
             const auto map = resourcesOf(root + "/Site.webloc");
             ASSERT_TRUE(map);
             EXPECT_EQ(resource(*map, "URL ", 256), kUrl);
             EXPECT_EQ(resource(*map, "TEXT", 256), kUrl);
             // Adding resources leaves the data fork byte for byte as it was.
             EXPECT_EQ(testfiles::readFile(root + "/Site.webloc"), classic::webloc(kUrl));
         }},
        {"internet location with a binary data fork gets resources on update",
         {{"Site.webloc", classic::binaryWebloc(QString::fromUtf8(kUrl))}},
         {.flags = 1},
         {{.path = "Site.webloc", .status = "√ (updated)", .updated = true}},
         {"Add rsrc fork to '%R/Site.webloc'"},
         [](const QByteArray &root) {
             // A binary plist data fork gives the same "URL " resource as the XML form.
             const auto map = resourcesOf(root + "/Site.webloc");
             ASSERT_TRUE(map);
             EXPECT_EQ(resource(*map, "URL ", 256), kUrl);
         }},
        {"internet location with only a data fork is complete without the update flag",
         {{"Site.webloc", classic::webloc(kUrl)}},
         {.update = true},
         {{.path = "Site.webloc", .status = "√", .updated = true, .canUpdate = true}},
         {},
         [](const QByteArray &root) {
             // The update setting alone, without flag 1, lists the location as complete and
             // creates no companion.
             EXPECT_FALSE(testfiles::exists(forks::companionPath(root + "/Site.webloc")));
         }},
        {"internet location with only a resource fork gets its data fork",
         {{"Old.webloc",
           "",
           {{"url ", {{256, std::nullopt, kUrl}}}, {"TEXT", {{256, std::nullopt, "other"}}}}}},
         {.update = true},
         {{.path = "Old.webloc", .status = "√ (updated)", .updated = true}},
         {"Add data fork to '%R/Old.webloc'"},
         [](const QByteArray &root) {
             // The lowercase "url " resource with id 256 becomes the "URL" string of the new
             // plist; the TEXT resource's different text is not used.
             const auto expected = dict({{"URL", plist::Node::makeString(kUrl)}});
             EXPECT_TRUE(plist::deepEqual(dataForkPlist(root + "/Old.webloc"), expected));
             QString error;
             EXPECT_EQ(testfiles::readFile(root + "/Old.webloc"),
                       plist::writeBinary(expected, &error));
         }},
        {"complete clipping is listed",
         {{"Both.textClipping", classic::xmlPlist("<dict/>"), clippingRsrc}},
         {},
         {{.path = "Both.textClipping", .status = "√", .updated = true}},
         {},
         {}},
        {"complete clipping is not listed under Ignore Updated",
         {{"Both.textClipping", classic::xmlPlist("<dict/>"), clippingRsrc}},
         {.ignoreUpdated = true},
         {},
         {},
         {}},
        {"clipping with only a data fork gets resources, UTI-Data winning over OSType-Data",
         {{"Data.textClipping",
           classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key><data>b2xk</data>"
                             "</dict><key>UTI-Data</key><dict>"
                             "<key>com.apple.traditional-mac-plain-text</key><string>new</string>"
                             "<key>org.example.none</key><string>dropped</string>"
                             "</dict></dict>")}},
         {.update = true},
         {{.path = "Data.textClipping", .status = "√ (updated)", .updated = true}},
         {"Add rsrc fork to '%R/Data.textClipping'"},
         [](const QByteArray &root) {
             // The UTI-Data plain-text entry wins over the OSType-Data TEXT entry, and the entry
             // under the unknown UTI is dropped, so exactly one resource is written.
             const auto map = resourcesOf(root + "/Data.textClipping");
             ASSERT_TRUE(map);
             EXPECT_EQ(map->resourceCount(), 1);
             EXPECT_EQ(resource(*map, "TEXT", 256), "new");
         }},
        {"clipping holding bookmark data is rewritten as an alias",
         {{"Alias.textClipping", classic::bookmark()}},
         {.update = true},
         {{.path = "Alias.textClipping", .status = "√ (updated)", .updated = true}},
         {"Fix Alias '%R/Alias.textClipping' by rewriting it"},
         [](const QByteArray &root) {
             // After the rewrite the Finder flags are exactly 0x8000.
             EXPECT_EQ(forks::finderInfoFlags(finderInfoOf(root + "/Alias.textClipping")), 0x8000);
         }},
        {"clipping with a malformed companion is never overwritten",
         {{"Odd.textClipping", classic::xmlPlist("<dict><key>OSType-Data</key><dict><key>TEXT</key>"
                                                 "<string>x</string></dict></dict>")}},
         {.update = true},
         {{.path = "Odd.textClipping", .status = "failed (damaged companion)"}},
         {},
         keepsItsBrokenCompanion("Odd.textClipping")},
        {"missing extension is added from the type code",
         {{"report", "%PDF-1.4\n", {}, FinderInfo{"PDF ", "CARO"}}},
         {.flags = 2},
         {{.path = "report", .status = "added ext", .didAddExt = true, .nameAfter = "report.pdf"}},
         {"Rename '%R/report' by adding extension '.pdf'"},
         [](const QByteArray &root) {
             // The file is renamed, not copied: the old name is gone and the renamed file keeps
             // its type code.
             EXPECT_FALSE(testfiles::exists(root + "/report"));
             EXPECT_EQ(forks::finderInfoType(finderInfoOf(root + "/report.pdf")), 0x50444620u);
         }},
        {"missing extension is proposed without the flag",
         {{"report", "%PDF-1.4\n", {}, FinderInfo{"PDF ", "CARO"}}},
         {.update = true},
         {{.path = "report", .newExt = "pdf"}},
         {},
         [](const QByteArray &root) { EXPECT_TRUE(testfiles::exists(root + "/report")); }},
        {"differing extension is reported",
         {{"photo.old", "\xff\xd8\xff", {}, FinderInfo{"JPEG", "8BIM"}}},
         {},
         {{.path = "photo.old", .status = "possibly wrong ext", .newExt = "jpg"}},
         {},
         {}},
        {"TEXT file keeps any extension",
         {{"notes.md", "# notes\n", {}, FinderInfo{"TEXT", "ttxt"}}},
         {.flags = 2},
         {},
         {},
         {}},
        {"renamed executable loses its execute bits",
         {{"tool", "plain words\n", {}, FinderInfo{"TEXT", "ttxt"}, 0755}},
         {.flags = 2},
         {{.path = "tool", .status = "added ext", .didAddExt = true, .nameAfter = "tool.txt"}},
         {"Rename '%R/tool' by adding extension '.txt'",
          "Remove executable flags from '%R/tool.txt'"},
         [](const QByteArray &root) {
             // The rename also clears all three execute bits: 0755 & ~0111 gives 0644.
             EXPECT_EQ(testfiles::permissions(root + "/tool.txt"), 0644u);
         }},
        {"unknown type code without extension",
         {{"mystery", "zz", {}, FinderInfo{"ZZZ ", "ZZZZ"}}},
         {},
         {{.path = "mystery", .status = "unknown type 'ZZZ '"}},
         {},
         {}},
        {"unknown type code under Ignore Other Types",
         {{"mystery", "zz", {}, FinderInfo{"ZZZ ", "ZZZZ"}}},
         {.ignoreOthers = true},
         {},
         {},
         {}},
        {"rename collision keeps both files and the proposal",
         {{"report", "%PDF-1.4\n", {}, FinderInfo{"PDF ", "CARO"}}, {"report.pdf", "other"}},
         {.flags = 2},
         {{.path = "report", .status = "failed (-48)", .newExt = "pdf"}},
         {},
         [](const QByteArray &root) {
             // When the target name is taken, neither file is renamed or changed; the row keeps
             // proposing "pdf".
             EXPECT_EQ(testfiles::readFile(root + "/report"), "%PDF-1.4\n");
             EXPECT_EQ(testfiles::readFile(root + "/report.pdf"), "other");
         }},
        {"251-byte name without a companion gets its extension",
         {{kLongName, "hello world\n"}},
         {.flags = 2},
         {{.path = kLongName,
           .status = "added ext",
           .didAddExt = true,
           .typeFromFileCmd = "ASCII text",
           .nameAfter = kLongName + ".txt"}},
         {"Rename '%R/" + kLongName + "' by adding extension '.txt'"},
         {}},
        {"251-byte name with a companion keeps its name: the companion's would not fit",
         {{kLongName, "plain words\n", {}, FinderInfo{"TEXT", "ttxt"}}},
         {.flags = 2},
         {{.path = kLongName, .status = "failed (File name too long)", .newExt = "txt"}},
         {},
         [](const QByteArray &root) {
             // 251 bytes plus ".txt" fits 255, but the companion's "._" makes 259, so both names
             // stay exactly as built; by contrast a 254-byte name plus "._" is 256, more than a
             // companion name can be, so such a file is examined as an ordinary file.
             EXPECT_EQ(testfiles::namesIn(root), (QList<QByteArray>{"._" + kLongName, kLongName}));
         }},
        {"254-byte name: no companion name could be that long, so it is examined",
         {{kLongestName, "hello world\n"}},
         {},
         {{.path = kLongestName, .newExt = "txt", .typeFromFileCmd = "ASCII text"}},
         {},
         {}},
        {"other file with only a resource fork",
         {{"Resources only", "", {{"ICN#", {{128, std::nullopt, "icon"}}}}}},
         {},
         {{.path = "Resources only", .status = "rsrc fork only"}},
         {},
         {}},
        {"text without extension: description and proposal",
         {{"readme", "hello world\n"}},
         {},
         {{.path = "readme",
           .newExt = "txt",
           .typeFromFileCmd = "ASCII text",
           .typeText = "(ASCII text)"}},
         {},
         {}},
        {"text without extension: renamed when changes are allowed",
         {{"readme", "hello world\n"}},
         {.update = true},
         {{.path = "readme",
           .status = "added ext",
           .didAddExt = true,
           .typeFromFileCmd = "ASCII text",
           .nameAfter = "readme.txt"}},
         {"Rename '%R/readme' by adding extension '.txt'"},
         {}},
        {"text without extension: renamed with only the add-extension flag",
         {{"readme", "hello world\n"}},
         {.flags = 2},
         {{.path = "readme",
           .status = "added ext",
           .didAddExt = true,
           .typeFromFileCmd = "ASCII text",
           .nameAfter = "readme.txt"}},
         {"Rename '%R/readme' by adding extension '.txt'"},
         {}},
        {"hidden configuration files get no extension from their description",
         {{".gitignore", "build/\n"}, {".bashrc", "export A=1\n"}},
         {.flags = 3},
         {},
         {},
         [](const QByteArray &root) {
             // With both flag bits set, dot-named files still keep their names.
             EXPECT_TRUE(testfiles::exists(root + "/.gitignore"));
             EXPECT_TRUE(testfiles::exists(root + "/.bashrc"));
         }},
        {"set-id PDF without extension: the mode words before its description are skipped",
         {{"report", "%PDF-1.4\n", {}, std::nullopt, 06755}},
         {},
         {{.path = "report", .newExt = "pdf", .typeFromFileCmd = "PDF document"}},
         {},
         {}},
        {"unknown description without extension",
         {{"blob", QByteArray("\0\x01\x02\xfe\xff\0\x13\x37", 8)}},
         {},
         {{.path = "blob", .status = "missing extension", .typeFromFileCmd = "data"}},
         {},
         {}},
        {"ignored names run no command",
         {{".DS_Store", QByteArray("\0\0\0\x01"
                                   "Bud1",
                                   8)},
          {"Icon\r", "x"}},
         {},
         {},
         {},
         {}},
        {"empty file is not listed", {{"empty", ""}}, {.update = true}, {}, {}, {}},
        {"broken alias without Finder info, changes off",
         {{"Old alias", classic::bookmark()}},
         {},
         {{.path = "Old alias",
           .status = "broken alias",
           .needsUpdate = true,
           .canUpdate = true,
           .kind = "Alias file",
           .typeText = "Alias file"}},
         {},
         [](const QByteArray &root) {
             // With changes off the alias is only reported, and no companion is created for it.
             EXPECT_FALSE(testfiles::exists(forks::companionPath(root + "/Old alias")));
         }},
        {"broken alias without Finder info gets it on update",
         {{"Old alias", classic::bookmark()}},
         {.flags = 1},
         {{.path = "Old alias", .status = "√ (updated)", .updated = true, .kind = "Alias file"}},
         {"Fix Alias '%R/Old alias' by adding FinderInfo"},
         [](const QByteArray &root) {
             // Flag 1 adds Finder info with type fdrp, creator MACS and flags 0x8000, while the
             // bookmark bytes in the data fork stay the same.
             EXPECT_EQ(finderInfoOf(root + "/Old alias"),
                       fixture::finderInfo("fdrp", "MACS", 0x8000));
             EXPECT_EQ(testfiles::readFile(root + "/Old alias"), classic::bookmark());
         }},
        {"broken alias with Finder info is rewritten",
         {{"Typed alias", classic::bookmark(), {}, FinderInfo{"fdrp", "MACS", 0x0100}}},
         {.update = true},
         {{.path = "Typed alias", .status = "√ (updated)", .updated = true, .kind = "Alias file"}},
         {"Fix Alias '%R/Typed alias' by rewriting it"},
         [](const QByteArray &root) {
             // The existing flags are kept and the bit is added to them: 0x0100 | 0x8000 gives
             // 0x8100.
             EXPECT_EQ(finderInfoOf(root + "/Typed alias"),
                       fixture::finderInfo("fdrp", "MACS", 0x8100));
         }},
        {"broken alias with Finder info, changes off",
         {{"Typed alias", classic::bookmark(), {}, FinderInfo{"fdrp", "MACS", 0}}},
         {},
         {{.path = "Typed alias",
           .status = "broken alias",
           .needsUpdate = true,
           .canUpdate = true,
           .kind = "Alias file"}},
         {},
         {}},
        {"broken alias whose companion cannot be read is not touched",
         {{"Odd alias", classic::bookmark()}},
         {.update = true},
         {{.path = "Odd alias", .status = "failed (damaged companion)"}},
         {},
         keepsItsBrokenCompanion("Odd alias")},
        {"working alias is not listed",
         {{"Good alias", classic::bookmark(), {}, FinderInfo{"fdrp", "MACS", 0x8000}}},
         {.update = true},
         {},
         {},
         {}},
    };
}

// Files whose companion is not a valid AppleDouble file.
bool needsBrokenCompanion(const QByteArray &name)
{
    // Matches the two cases "Odd.textClipping" and "Odd alias"; the runner writes kBrokenCompanion
    // as their companion, and hasCompanion counts them so they also run beside an intruder's
    // companion.
    return name.startsWith("Odd");
}

// Who owns the tree's names. Each case runs with the tree as it states it
// (the runner's); with every name given to another user, in a sticky folder
// anyone may write, where the run acts on each file as its owner could and
// must list, change and log exactly the same, every name staying that
// user's; and with an intruder's companion beside each of the runner's
// files, where no file with a companion is read, changed or logged, and
// one listed says why.
enum class Owners { Runner, AnotherUserInAStickyFolder, IntrudersCompanions };

// The parameter of each run: one case paired with the ownership mode of its tree.
struct OwnedCase {
    Case c;
    Owners owners;
};

// Every entry below `folder`, as paths.
QList<QByteArray> entriesBelow(const QByteArray &folder)
{
    // Walks depth first, each folder listed before its contents; lstat keeps symbolic links to
    // folders from being followed, and an entry whose lstat fails is treated as a plain file.
    QList<QByteArray> entries;
    for (const QByteArray &name : testfiles::namesIn(folder)) {
        const QByteArray path = folder + '/' + name;
        entries.append(path);
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            entries.append(entriesBelow(path));
    }
    return entries;
}

// A value-parameterized fixture with no state of its own; each run builds its own temporary tree.
class FileExamination : public ::testing::TestWithParam<OwnedCase> {};

TEST_P(FileExamination, ListsRepairsAndLogs)
{
    const Case &c = GetParam().c;
    const Owners owners = GetParam().owners;
    // Both modes that hand names to another user go through TARVELO_NEEDS_OTHER_USER before
    // anything is built.
    if (owners != Owners::Runner)
        TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    // Sets the temporary folder's mode to 0755, whatever mode QTemporaryDir gave it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QByteArray root = QFile::encodeName(dir.path()) + "/tree";
    // In the other-user mode the tree is world-writable with the sticky bit, so the runner may
    // create names in it but may not rename or remove names it does not own.
    const mode_t rootMode = owners == Owners::AnotherUserInAStickyFolder ? 01777 : 0755;
    ASSERT_EQ(::mkdir(root.constData(), rootMode), 0);
    // mkdir applies the umask, which may clear the write and sticky bits, so the exact mode is set
    // again with chmod.
    ASSERT_EQ(::chmod(root.constData(), rootMode), 0);
    // Broken companions are written only after classic::build has made the tree.
    ASSERT_TRUE(classic::build(root, c.files));
    for (const File &file : c.files) {
        if (needsBrokenCompanion(file.name)) {
            ASSERT_TRUE(testfiles::writeFile(forks::companionPath(root + '/' + file.name),
                                             kBrokenCompanion));
        }
    }
    // The intruder's companions, and what the run must leave of them and
    // their files.
    std::map<QByteArray, std::pair<SeenEntry, SeenEntry>> intruded;
    // The entries are collected once, before the run, so only names that exist at setup are given
    // away or matched with their files.
    for (const QByteArray &path : entriesBelow(root)) {
        if (owners == Owners::AnotherUserInAStickyFolder) {
            // Every entry, companions and folders included, goes to the other user, so the runner
            // owns nothing in the tree.
            ASSERT_TRUE(otheruser::giveToNobody(path.constData()));
        } else if (owners == Owners::IntrudersCompanions) {
            // For "/tmp/x/tree/._Site.webloc" the name is "._Site.webloc" and the file is
            // "/tmp/x/tree/Site.webloc"; an entry not starting with "._", or whose file does not
            // exist, is skipped.
            const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
            const QByteArray file = path.left(path.lastIndexOf('/') + 1) + name.mid(2);
            if (!name.startsWith("._") || !testfiles::exists(file))
                continue;
            // Only the companion changes owner; its file stays the runner's.
            ASSERT_TRUE(otheruser::giveToNobody(path.constData()));
            // Keyed by the path below the root, such as "Site.webloc", with the file and companion
            // as seen before the run.
            intruded[file.mid(root.size() + 1)] = {look(file), look(path)};
        }
    }
    // Fails when ownedCases kept a case for this mode but setup left no companion whose file
    // exists, since the run would then check nothing.
    ASSERT_TRUE(owners != Owners::IntrudersCompanions || !intruded.empty())
        << "no file of this case has a companion";
    // Declared after the tree is ready and before the window runs; its lines are compared with the
    // log of the run.
    const ScopedLog log;

    HeadlessWindow window;
    window.updateChk = c.options.update;
    window.ignoreUpdatedChk = c.options.ignoreUpdated;
    window.ignoreOthersChk = c.options.ignoreOthers;
    // Each file is queued by its own path with the case's flags, not the root folder as a whole.
    for (const File &file : c.files)
        window.queue(root + '/' + file.name, c.options.flags);
    ASSERT_TRUE(window.runToEnd());

    // In this mode the case's own rows, log and check are not compared; only the intruded files
    // are looked at.
    if (owners == Owners::IntrudersCompanions) {
        for (const auto &[name, before] : intruded) {
            SCOPED_TRACE(name.constData());
            const QByteArray file = root + '/' + name;
            // A file may be left out of the list; when it is listed, its status must name the
            // companion's other owner.
            if (const ProcessingResult *row = window.resultFor(file)) {
                EXPECT_EQ(row->status, QStringLiteral("failed (companion has another owner)"));
            }
            // Both the file and the intruder's companion must match what look() saw before the
            // run.
            expectUnchanged(before.first, file);
            expectUnchanged(before.second, forks::companionPath(file));
            // A log line naming the file ends with its name followed by the closing quote, so no
            // logged action may end at this file's path.
            for (const QByteArray &line : log.lines())
                EXPECT_FALSE(line.contains("/" + name + "'")) << line.constData();
        }
        // Returns early so the case's expected rows and log are not checked in this mode.
        return;
    }
    expectResults(window, root, c.results);
    QList<QByteArray> expectedLog;
    // The loop takes a copy of each line because replace changes the string in place.
    for (QByteArray line : c.log)
        expectedLog.append(line.replace("%R", root));
    // The log must match line for line, in order; an empty list means the run logs nothing.
    EXPECT_EQ(log.lines(), expectedLog);
    if (c.check)
        c.check(root);
    // Names the run created count too: after the run every entry below the root must still belong
    // to the other user.
    if (owners == Owners::AnotherUserInAStickyFolder) {
        for (const QByteArray &path : entriesBelow(root)) {
            struct stat st {};
            EXPECT_EQ(::lstat(path.constData(), &st), 0) << path.constData();
            EXPECT_EQ(st.st_uid, otheruser::kNobody) << path.constData();
        }
    }
}

// True when some file of the case is built with a companion: one with
// resources, Finder info or a broken companion.
bool hasCompanion(const Case &c)
{
    // True for a file with resources, Finder info, or an "Odd" name; cases whose files have only
    // data forks get no intruder variant.
    return std::any_of(c.files.begin(), c.files.end(), [](const File &file) {
        return !file.resources.empty() || file.info || needsBrokenCompanion(file.name);
    });
}

// Each case as the runner's tree and as another user's; beside an
// intruder's companions only where some file has a companion to intrude on.
std::vector<OwnedCase> ownedCases()
{
    // Runner cases come first, then the other-user ones, then the intruder ones.
    std::vector<OwnedCase> all;
    for (const Owners owners :
         {Owners::Runner, Owners::AnotherUserInAStickyFolder, Owners::IntrudersCompanions}) {
        for (const Case &c : cases()) {
            if (owners != Owners::IntrudersCompanions || hasCompanion(c))
                all.push_back({c, owners});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, FileExamination, ::testing::ValuesIn(ownedCases()),
                         [](const ::testing::TestParamInfo<OwnedCase> &info) {
                             // Non-alphanumeric chars become underscores, since gtest test names
                             // may hold only letters, digits and underscores: "251-byte name"
                             // gives "251_byte_name".
                             std::string name = info.param.c.name;
                             for (char &ch : name) {
                                 // The cast to an unsigned char keeps std::isalnum defined for
                                 // bytes above 127.
                                 if (!std::isalnum(uchar(ch)))
                                     ch = '_';
                             }
                             const Owners owners = info.param.owners;
                             // Runner cases keep the plain name; the other two modes get a suffix,
                             // so the three variants of a case do not clash.
                             return owners == Owners::Runner ? name
                                    : owners == Owners::AnotherUserInAStickyFolder
                                        ? name + "_AnotherUsersInAStickyFolder"
                                        : name + "_BesideAnIntrudersCompanion";
                         });

// Renames with the add-extension flag: an extension that already names the
// file's type stays as it is, in any letter case or spelling the type table
// knows; any other extension gets the mapped one appended.
TEST(ExtensionCheck, KeepsAnExtensionThatNamesTheType)
{
    // A file to build, its type code, and the name it must have after the run.
    struct Rename {
        const char *name;
        const char *type;
        const char *nameAfter;
    };
    // The first six keep their extensions; the last two get one appended, even after an unrelated
    // extension.
    const Rename renames[] = {
        {"IMG_0001.JPG", "JPEG", "IMG_0001.JPG"},
        {"a.jpeg", "JPEG", "a.jpeg"},
        {"d.tiff", "TIFF", "d.tiff"},
        {"Report.PDF", "PDF ", "Report.PDF"},
        {"figure.EPS", "EPSF", "figure.EPS"}, // a type the type table lacks
        {"lower.textclipping", "clpt", "lower.textclipping"},
        {"photo.old", "JPEG", "photo.old.jpg"},
        {"plain", "PDF ", "plain.pdf"},
    };
    // All files share one folder and one run, each queued by itself with only the add-extension
    // flag.
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const ScopedLog log;
    HeadlessWindow window;
    for (const Rename &r : renames) {
        ASSERT_TRUE(classic::write(root, {r.name, "data", {}, FinderInfo{r.type, "????"}}));
        window.queue(root + '/' + r.name, MainWinEngine::kFlagAddExt);
    }
    ASSERT_TRUE(window.runToEnd());
    for (const Rename &r : renames) {
        SCOPED_TRACE(r.name);
        // Whether kept or renamed, the file must exist under the expected name.
        EXPECT_TRUE(testfiles::exists(root + '/' + r.nameAfter));
        const ProcessingResult *result = window.resultFor(root + '/' + r.name);
        // A rename is expected only when the name after differs from the name built.
        const bool renamed = qstrcmp(r.name, r.nameAfter) != 0;
        // A file that must keep its name may be unlisted (null result) or listed without
        // didAddExt; both pass here.
        EXPECT_EQ(result && result->didAddExt, renamed);
        // A kept file that is listed must propose no extension and not be flagged as a possibly
        // wrong one.
        if (result && !renamed) {
            EXPECT_TRUE(result->newExt.isEmpty());
            EXPECT_NE(result->status, "possibly wrong ext");
        }
    }
}

// A text file whose resource fork is larger than any the program loads (3
// GiB here, sparse) keeps its type code, so it still gets its extension,
// and its fork goes with it.
TEST(ExtensionCheck, TextFileWithAHugeForkGetsItsExtension)
{
    // 3 << 30 is 3,221,225,472 bytes; the shift is done in int64_t because in a 32-bit int it
    // would overflow past 2,147,483,647.
    const int64_t forkLength = int64_t(3) << 30;
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(testfiles::writeFile(root + "/notes", "plain text\n"));
    // The companion carries Finder info TEXT/ttxt and a sparse resource fork of forkLength bytes,
    // so the file takes no real disk space.
    ASSERT_TRUE(fixture::writeSparseCompanion(
        root + "/._notes", fixture::finderInfo("TEXT", "ttxt"), forkLength, "start", "end"));
    const ScopedLog log;
    HeadlessWindow window;
    window.queue(root + "/notes", MainWinEngine::kFlagAddExt);
    ASSERT_TRUE(window.runToEnd());

    const ProcessingResult *result = window.resultFor(root + "/notes");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->didAddExt);
    // File and companion are renamed together, and nothing is left under the old names.
    EXPECT_EQ(testfiles::namesIn(root), (QList<QByteArray>{"._notes.txt", "notes.txt"}));
    // The fork keeps its full length under the new name.
    EXPECT_EQ(forks::resourceForkLength(root + "/notes.txt"), forkLength);
}

// A rename the file system refuses: the file is immutable.
TEST(ExtensionCheck, RefusedRenameFailsWithNoPermission)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray path = root + "/report";
    ASSERT_TRUE(classic::write(root, {"report", "%PDF-1.4\n", {}, FinderInfo{"PDF ", "CARO"}}));
    // Sets the immutable attribute for this scope; the test is skipped where the file system does
    // not take it.
    const testfiles::ScopedImmutable locked(path);
    if (!locked.isSet())
        TARVELO_SKIP_UNLESS("this file system does not take the immutable attribute");
    const ScopedLog log;
    HeadlessWindow window;
    window.queue(path, MainWinEngine::kFlagAddExt);
    ASSERT_TRUE(window.runToEnd());

    expectResults(window, root,
                  {{.path = "report", .status = "failed (no permission)", .newExt = "pdf"}});
    // A refused rename logs nothing and leaves the file under its old name with no renamed copy.
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(testfiles::exists(path));
    EXPECT_FALSE(testfiles::exists(path + ".pdf"));
}

// Stands for a kill: nothing of the rename runs after the named step.
struct RenameStopped : std::runtime_error {
    // Thrown from the write-point hook, it ends the rename at the chosen step.
    RenameStopped() : std::runtime_error("stopped") {}
};
// Names the step to stop at; it must point to a step name whenever stopAtStep is installed, since
// std::strcmp takes no null.
const char *gStopAt = nullptr;

// Called by the write-point hook with the name of each step of the rename; it throws only at the
// step named by gStopAt.
void stopAtStep(const char *point)
{
    if (std::strcmp(point, gStopAt) == 0)
        throw RenameStopped();
}

// An internet location that has only its resource fork gets its extension;
// the run stops between two steps of the rename. The file is then listed
// with its fork under one name, and a rerun, of its folder or of the file
// alone, ends the rename.
TEST(ExtensionCheck, RenameStoppedHalfWayIsFinishedByARerun)
{
    using companionnames::kCompanionStaged;
    const QByteArray url = "http://example.com/only-copy";
    // Runs eight combinations: hard links on or off, stopping at either step, then rerunning the
    // folder or the file.
    for (const bool hardLinks : {true, false}) {
        for (const char *step : {kCompanionStaged, companionnames::kFileRenamed}) {
            for (const bool rerunFolder : {true, false}) {
                SCOPED_TRACE(std::string(hardLinks ? "hard links, " : "no hard links, ") + step +
                             (rerunFolder ? ", folder" : ", file"));
                QTemporaryDir dir;
                // The tree is a subfolder, so a folder rerun sees only the file and its companion.
                const QByteArray root = QFile::encodeName(dir.path()) + "/tree";
                ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
                // The file has an empty data fork, a url resource with id 256 and Finder info
                // ilht/MACS, so the run gives it the ".webloc" extension.
                ASSERT_TRUE(classic::write(root, {"old",
                                                  "",
                                                  {{"url ", {{256, std::nullopt, url}}}},
                                                  FinderInfo{"ilht", "MACS"}}));
                const ScopedLog log;
                companionnames::setHardLinksDisabledForTesting(!hardLinks);
                // Clears the hook and the hard-link setting on every exit, including an ASSERT's
                // early return, so the next combination and later tests start clean.
                const auto restore = qScopeGuard([] {
                    forks::setWritePointHook(nullptr);
                    companionnames::setHardLinksDisabledForTesting(false);
                });

                // gStopAt is set before the hook is installed, so stopAtStep never compares
                // against a stale or null step.
                gStopAt = step;
                forks::setWritePointHook(stopAtStep);
                {
                    HeadlessWindow stopped;
                    stopped.queue(root, MainWinEngine::kFlagAddExt);
                    // The run must still reach its end although the hook threw partway through the
                    // rename.
                    ASSERT_TRUE(stopped.runToEnd());
                }
                // The hook is removed so that the rerun can finish the rename.
                forks::setWritePointHook(nullptr);
                // Stopped after staging the companion, the file still has its old name; stopped
                // after its rename, it already has the new one.
                const QByteArray name = step == kCompanionStaged ? "old" : "old.webloc";
                // Half way through the rename, the folder still counts a single item.
                EXPECT_EQ(FolderItem(root).Count(), 1);
                // The fork is readable under the file's current name with its url intact, so
                // nothing was lost at the stop.
                ASSERT_TRUE(resourcesOf(root + '/' + name));
                EXPECT_EQ(resource(*resourcesOf(root + '/' + name), "url ", 256), url);

                HeadlessWindow rerun;
                // Queues either the whole tree or only the file under its current name.
                rerun.queue(rerunFolder ? root : root + '/' + name, MainWinEngine::kFlagAddExt);
                ASSERT_TRUE(rerun.runToEnd());
                EXPECT_EQ(testfiles::namesIn(root),
                          (QList<QByteArray>{"._old.webloc", "old.webloc"}));
                const auto map = resourcesOf(root + "/old.webloc");
                ASSERT_TRUE(map);
                EXPECT_EQ(resource(*map, "url ", 256), url);
                // The rerun lists one row, and it is for the renamed file.
                ASSERT_EQ(rerun.listed.size(), 1u);
                EXPECT_EQ(rerun.listed[0]->f->NativePath(), root + "/old.webloc");
                if (rerunFolder) {
                    // The leftover depends on the step: stopping after staging leaves
                    // "._old.webloc" behind, stopping after the file's rename leaves "._old".
                    const QByteArray stale = step == kCompanionStaged ? "._old.webloc" : "._old";
                    EXPECT_TRUE(log.lines().contains("Remove leftover companion '" + root + '/' +
                                                     stale + "'"));
                }
            }
        }
    }
}

} // namespace

namespace {

// A later step's success never hides a rename that failed, and a step that
// could not run after a rename is no "added ext": the row tells the first
// change that failed, while what was written is listed as written.
TEST(ExtensionCheck, TheFirstFailedChangeStaysTheRowsStatus)
{
    // A companion already sitting under the name the rename needs for its own companion.
    const QByteArray taken = fixture::companion({{9, fixture::finderInfo("TEXT", "ttxt")}});
    // Both resource sets hold the URL; only the one with id 256 leaves content to write after the
    // rename, the id-128 set leaves none.
    const std::vector<rsrcfixture::Type> url = {{"url ", {{256, std::nullopt, kUrl}}}};
    const std::vector<rsrcfixture::Type> noContent = {{"url ", {{128, std::nullopt, kUrl}}}};
    // A local table type that hides the file's Case inside this test: one file's resources, files
    // placed beside it, one expected row and its log.
    struct Case {
        const char *name;
        std::vector<rsrcfixture::Type> resources;
        std::vector<std::pair<QByteArray, QByteArray>> beside; // files already there
        Expected row;
        QList<QByteArray> log;
    };
    // In the first two cases the data fork is written and logged before the rename fails, so the
    // row is updated yet failed; in the third the rename succeeds and the later write fails.
    const std::vector<Case> cases = {
        {"new companion name taken",
         url,
         {{"._Old.webloc", taken}},
         {.path = "Old", .status = "failed (-48)", .updated = true, .newExt = "webloc"},
         {"Add data fork to '%/Old'"}},
        {"new name taken",
         url,
         {{"Old.webloc", "another file"}},
         {.path = "Old", .status = "failed (-48)", .updated = true, .newExt = "webloc"},
         {"Add data fork to '%/Old'"}},
        {"no content to write after the rename",
         noContent,
         {},
         {.path = "Old", .status = "failed", .didAddExt = true, .nameAfter = "Old.webloc"},
         {"Rename '%/Old' by adding extension '.webloc'"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        // "Old" is built with an empty data fork, the case's resources and Finder info ilht/MACS.
        ASSERT_TRUE(classic::build(root, {{"Old", "", c.resources, FinderInfo{"ilht", "MACS"}}}));
        for (const auto &[name, bytes] : c.beside)
            ASSERT_TRUE(testfiles::writeFile(root + '/' + name, bytes));
        const ScopedLog log;
        HeadlessWindow window;
        // Both update and add-extension are asked for, so one file takes two changes in a single
        // run.
        window.queue(root + "/Old", MainWinEngine::kFlagUpdate | MainWinEngine::kFlagAddExt);
        ASSERT_TRUE(window.runToEnd());
        expectResults(window, root, {c.row});
        QList<QByteArray> lines;
        // These templates use a bare '%', and every '%' is replaced: "%/Old" becomes root +
        // "/Old".
        for (QByteArray line : c.log)
            lines.append(line.replace('%', root));
        EXPECT_EQ(log.lines(), lines);
        // Files that were already there keep their bytes, whatever the run did to "Old".
        for (const auto &[name, bytes] : c.beside)
            EXPECT_EQ(testfiles::readFile(root + '/' + name), bytes);
    }
}

} // namespace
