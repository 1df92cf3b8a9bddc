// A folder of the tree swapped for a symlink or another folder while a run
// is at work in it (another user who owns the folder, timing the swap by
// the run's reading):
// every change the run would make there is refused with "folder changed",
// and nothing outside the tree, nor in the moved folder, is changed.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <stdio.h>
#include <sys/stat.h>

namespace {

using classic::FinderInfo;

const std::vector<rsrcfixture::Type> kClippingRsrc = {{"TEXT", {{256, std::nullopt, "Hi"}}}};

// The files of the folder: the first one makes the run describe it (the
// swap happens then); each later one asks for one kind of change.
const std::vector<classic::File> kFiles = {
    {"0 described first", "plain words\n"},
    {"Note.textClipping", "", kClippingRsrc},                             // data fork
    {"Old alias", classic::bookmark()},                                   // companion (helper)
    {"Site.webloc", classic::webloc("http://example.com/")},              // companion
    {"report", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw")},             // rename
    {"tool", "%PDF-1.4\n", {}, FinderInfo("PDF ", "prvw"), mode_t(0755)}, // chmod, rename
};

// Every entry of a folder: its mode and bytes.
std::map<QByteArray, std::pair<mode_t, QByteArray>> snapshot(const QByteArray &folder)
{
    std::map<QByteArray, std::pair<mode_t, QByteArray>> entries;
    for (const QByteArray &name : testfiles::namesIn(folder)) {
        struct stat st {};
        ::lstat((folder + '/' + name).constData(), &st);
        entries[name] = {st.st_mode, testfiles::readFile(folder + '/' + name)};
    }
    return entries;
}

// What takes the folder's place: a link to a folder outside the tree, or
// that other folder itself.
TEST(SwappedFolder, NothingIsWrittenThroughTheLinkNorIntoTheMovedFolder)
{
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "swapped for a link" : "swapped for another folder");
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path());
        const QByteArray root = base + "/tree";
        const QByteArray outside = base + "/root only";
        ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
        ASSERT_EQ(::mkdir(outside.constData(), 0755), 0);
        std::vector<classic::File> inside;
        for (const classic::File &file : kFiles) {
            classic::File in = file;
            in.name = "shared/" + file.name;
            inside.push_back(in);
        }
        ASSERT_TRUE(classic::build(root, inside));
        ASSERT_TRUE(classic::build(outside, kFiles));
        // What is swapped with the folder; it is where the folder goes.
        const QByteArray swapIn = link ? root + "/link" : outside;
        if (link) {
            ASSERT_EQ(::symlink(outside.constData(), swapIn.constData()), 0);
        }
        const auto outsideBefore = snapshot(outside);
        const auto sharedBefore = snapshot(root + "/shared");

        std::atomic<bool> swapped{false};
        const ScopedRunner runner([&] {
            if (!swapped.exchange(true))
                ::renameat2(AT_FDCWD, swapIn.constData(), AT_FDCWD, (root + "/shared").constData(),
                            RENAME_EXCHANGE);
        });
        ScopedLog log;
        HeadlessWindow window;
        window.updateChk = true;
        window.addExtChk = true;
        window.queue(root);
        ASSERT_TRUE(window.runToEnd());
        ASSERT_TRUE(swapped);

        for (const QByteArray name :
             {"Note.textClipping", "Old alias", "Site.webloc", "report", "tool"}) {
            SCOPED_TRACE(name.constData());
            const ProcessingResult *row = window.resultFor(root + "/shared/" + name);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->status, QStringLiteral("folder changed"));
            EXPECT_FALSE(row->updated);
        }
        EXPECT_EQ(snapshot(root + "/shared"), outsideBefore) << "the folder put in its place";
        EXPECT_EQ(snapshot(swapIn), sharedBefore) << "the moved folder is left as it was";
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

} // namespace
