// Another program, which takes no lock, rewrites a file's companion while
// the run adds the file's extension (timed by the write points): in place
// (truncated, then filled, as sync clients and cp do), or by removing it and
// making a new one. The file is never renamed away from its companion: the
// row says "folder busy", nothing is logged, and once the writer is done a
// rerun renames both.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "framework/CompanionNames.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

// What the other program does, once, when the run reaches `point`.
struct Writer {
    const char *point = nullptr;
    std::function<void()> act;
    bool done = false;
};
Writer gWriter;

void writeAtPoint(const char *point)
{
    if (gWriter.point && !gWriter.done && std::strcmp(point, gWriter.point) == 0) {
        gWriter.done = true;
        gWriter.act();
    }
}

struct Case {
    const char *name;
    const char *point;
    bool companionBefore; // the file has a companion when the run starts
    // What the writer does at that point.
    enum Kind { TruncatedInPlace, Replaced, Appeared } kind;
};

const Case kCases[] = {
    {"truncated in place before the rename", MainWinEngine::kExtensionWritePoint, true,
     Case::TruncatedInPlace},
    {"removed and made anew once staged", companionnames::kCompanionStaged, true, Case::Replaced},
    {"made where there was none once the file moved", companionnames::kFileRenamed, false,
     Case::Appeared},
};

class ChangingCompanion : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override
    {
        forks::setWritePointHook(nullptr);
        gWriter = Writer();
    }
};

TEST_P(ChangingCompanion, TheFileIsNeverRenamedAwayFromItsCompanion)
{
    const Case c = GetParam();
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    // A JPEG typed by its companion; a PDF typed by its bytes alone.
    const QByteArray name = c.companionBefore ? "photo" : "doc";
    const QByteArray renamed = name + (c.companionBefore ? ".jpg" : ".pdf");
    ASSERT_TRUE(classic::build(
        root, {c.companionBefore
                   ? classic::File{name, "\xff\xd8\xff", {}, classic::FinderInfo{"JPEG", "8BIM"}}
                   : classic::File{name, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"}}));
    const QByteArray companion = root + "/._" + name;
    // The companion the writer leaves: a JPEG's Finder info from another
    // creator.
    QTemporaryDir model;
    const QByteArray modelRoot = QFile::encodeName(model.path());
    ASSERT_TRUE(classic::build(
        modelRoot,
        {{name, "x", {}, classic::FinderInfo{c.companionBefore ? "JPEG" : "PDF ", "prvw"}}}));
    const QByteArray written = testfiles::readFile(modelRoot + "/._" + name);
    ASSERT_FALSE(written.isEmpty());

    gWriter.point = c.point;
    gWriter.act = [&] {
        switch (c.kind) {
        case Case::TruncatedInPlace:
            ::truncate(companion.constData(), 0); // the writer has not filled it yet
            break;
        case Case::Replaced:
            ::unlink(companion.constData());
            testfiles::writeFile(companion, written);
            break;
        case Case::Appeared:
            testfiles::writeFile(companion, written);
            break;
        }
    };
    forks::setWritePointHook(writeAtPoint);
    {
        const ScopedLog log;
        HeadlessWindow window;
        window.updateChk = true;
        window.addExtChk = true;
        window.queue(root);
        ASSERT_TRUE(window.runToEnd());
        ASSERT_TRUE(gWriter.done);
        ASSERT_EQ(window.listed.size(), 1u);
        EXPECT_EQ(window.listed[0]->status, QStringLiteral("folder busy"));
        EXPECT_TRUE(window.listed[0]->canUpdate);
        EXPECT_EQ(testfiles::namesIn(root), (QList<QByteArray>{"._" + name, name}));
        if (c.kind != Case::TruncatedInPlace) {
            EXPECT_EQ(testfiles::readFile(companion), written);
        }
        EXPECT_EQ(log.lines(), QList<QByteArray>{});
    }
    forks::setWritePointHook(nullptr);

    // The writer ends; Update Now renames the file with its companion.
    if (c.kind == Case::TruncatedInPlace) {
        ASSERT_TRUE(testfiles::writeFile(companion, written));
    }
    const ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.addExtChk = true;
    window.queue(root);
    ASSERT_TRUE(window.runToEnd());
    ASSERT_EQ(window.listed.size(), 1u);
    EXPECT_EQ(window.listed[0]->status, QStringLiteral("added ext"));
    EXPECT_EQ(testfiles::namesIn(root), (QList<QByteArray>{"._" + renamed, renamed}));
    EXPECT_EQ(testfiles::readFile(root + "/._" + renamed), written);
    EXPECT_EQ(log.lines(),
              QList<QByteArray>{"Rename '" + root + '/' + name + "' by adding extension '." +
                                renamed.mid(name.size() + 1) + "'"});
}

INSTANTIATE_TEST_SUITE_P(ByAProgramThatTakesNoLock, ChangingCompanion, ::testing::ValuesIn(kCases),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             }
                             return name;
                         });

} // namespace
