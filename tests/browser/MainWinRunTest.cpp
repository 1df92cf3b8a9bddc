/*
 * Exercises MainWin from the outside: drops start runs, the Stop button and cancel keys set the
 * stop request, results fill the list one row per path, the Update and Add Extension options ask
 * before queueing rows, and Copy on the list follows selection and modifiers. The helpers drop,
 * column and listResults put a window into a known after-run state: listResults drops an empty
 * folder, waits for that run to end, then appends the given results and lists them. Several tests
 * swap process-wide hooks (MainWin::askDialog, RowCommandServices::beepHandler,
 * Helpers::setDialogRunner) and must put them back before returning, since later tests share them.
 */
#include "BrowserTestSupport.h"
#include "app/AppLog.h"
#include "app/SmartPreferences.h"
#include "browser/BusyWheel.h"
#include "browser/RowCommandServices.h"
#include "fixtures/ClassicFiles.h"
#include "framework/MenuDispatcher.h"
#include "hexview/RsrcWin.h"
#include "resfork/Helpers.h"
#include "support/TestFiles.h"
#include "support/Waits.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QUrl>
#include <gtest/gtest.h>

using namespace browsertest;

namespace {

// Drops the items on the window as the window system would.
void drop(QWidget *target, const QList<QUrl> &urls)
{
    // The mime data lives on the stack; both events point at it only while sendEvent runs.
    QMimeData data;
    data.setUrls(urls);
    // The events are aimed at the centre of the target widget.
    const QPointF at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // The drop is sent only if the enter event was accepted; a failed ASSERT here returns from
    // this helper, not from the calling test.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
}

// Returns the text of column c for every row, in row order.
QStringList column(MainWin *w, int c)
{
    QStringList cells;
    for (int row = 0; row < w->lb->ListCount(); ++row)
        cells << w->lb->rows()->Cell(row, c);
    return cells;
}

// A window whose list shows the given results after an ended run.
void listResults(MainWin *w, const std::vector<ResultSpec> &specs)
{
    // Dropping an empty folder makes a real run that lists nothing, leaving the window in its
    // after-run state; the folder is removed only after that run has ended.
    QTemporaryDir empty;
    drop(w, {QUrl::fromLocalFile(empty.path())});
    ASSERT_TRUE(waitForRunEnd(w));
    std::vector<ProcessingResultPtr> results;
    for (const ResultSpec &s : specs)
        results.push_back(result(s));
    // Results are handed over in spec order, and listAppended must run before any row is read.
    w->appendResultsForTesting(std::move(results));
    listAppended(w);
}

} // namespace

TEST(MainWinRun, DropStartsARunThatEndsWithTheControlsBack)
{
    Window w;
    QTemporaryDir dir;
    writeFile(dir.filePath("a/one.txt"));
    drop(w.get(), {QUrl::fromLocalFile(dir.path())});
    // A dropped folder is queued under its trailing-slash URL with flags 0.
    EXPECT_EQ(w->queuedFlags(QUrl::fromLocalFile(dir.path() + "/").toString()), 0);

    // The visible Stop button marks the run as underway; the checks below describe the layout
    // while it lasts.
    ASSERT_TRUE(waits::until([&] { return w->stopBut->isVisible(); }));
    EXPECT_FALSE(w->infoTxt->isVisible());
    EXPECT_TRUE(w->lb->isVisible());
    EXPECT_TRUE(w->busyWheel->isVisible());
    EXPECT_FALSE(w->clearListBut->isVisible());
    EXPECT_FALSE(w->updateChk->isEnabled());
    EXPECT_FALSE(w->ignoreOthersChk->isEnabled());

    ASSERT_TRUE(waitForRunEnd(w.get()));
    EXPECT_FALSE(w->stopBut->isVisible());
    EXPECT_FALSE(w->busyWheel->isVisible());
    EXPECT_TRUE(w->updateChk->isEnabled());
    EXPECT_TRUE(w->addExtChk->isEnabled());
    EXPECT_TRUE(w->ignoreUpdatedChk->isEnabled());
    EXPECT_TRUE(w->ignoreOthersChk->isEnabled());
    // Clear List is enabled exactly when the run left rows in the list.
    EXPECT_EQ(w->clearListBut->isEnabled(), w->lb->ListCount() > 0);
    EXPECT_EQ(w->processingTimerMode(), MainWin::TimerMode::Off);
    EXPECT_FALSE(w->infoTxt->isVisible()); // the help text never returns
}

TEST(MainWinRun, StopRequestsCancelAndTheRunStillEndsOnScreen)
{
    Window w;
    QTemporaryDir dir;
    // 300 files keep the run going long enough for the Stop click to land during it.
    for (int i = 0; i < 300; ++i)
        writeFile(dir.filePath(QString("f%1").arg(i)));
    drop(w.get(), {QUrl::fromLocalFile(dir.path())});
    ASSERT_TRUE(waits::until([&] { return w->stopBut->isVisible(); }));
    QTest::mouseClick(w->stopBut, Qt::LeftButton);
    // The click sets the request at once; the run itself ends later, and the window still returns
    // to its idle layout.
    EXPECT_TRUE(w->cancelRequested());
    ASSERT_TRUE(waitForRunEnd(w.get()));
    EXPECT_FALSE(w->stopBut->isVisible());
}

TEST(MainWinRun, CancelKeysOnTheListSetTheStopRequest)
{
    Window w;
    // No run is going here, yet the cancel key still sets the request.
    listResults(w.get(), {});
    EXPECT_FALSE(w->cancelRequested());
    w->lb->setFocus();
    // Ctrl+Period is sent to the focused list.
    QTest::keyClick(w->lb, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(w->cancelRequested());
}

TEST(MainWinRun, EscapeAnywhereInTheWindowSetsTheStopRequest)
{
    Window w;
    listResults(w.get(), {});
    EXPECT_FALSE(w->cancelRequested());
    w->updateChk->setFocus();
    // Escape sent to a checkbox, not the list, still sets the request for the whole window.
    QTest::keyClick(w->updateChk, Qt::Key_Escape);
    EXPECT_TRUE(w->cancelRequested());
}

TEST(MainWinRun, ItemsQueuedDuringARunGetARunOfTheirOwn)
{
    Window w;
    QTemporaryDir first, second;
    for (int i = 0; i < 200; ++i)
        writeFile(first.filePath(QString("f%1").arg(i)));
    drop(w.get(), {QUrl::fromLocalFile(first.path())});
    ASSERT_TRUE(waits::until([&] { return w->isRunning(); }));
    const QString url = QUrl::fromLocalFile(second.path() + "/").toString();
    // Flags 1 are kept while the item waits behind the running drop.
    w->AddFileForProcessing(FolderItem::fromNativePath(QFile::encodeName(second.path())), 1, false);
    EXPECT_EQ(w->queuedFlags(url), 1);
    ASSERT_TRUE(waitForRunEnd(w.get()));
    EXPECT_EQ(w->queuedFlags(url), -1); // taken by a run
    // The timer being Off shows that nothing is left waiting after the follow-on run.
    EXPECT_EQ(w->processingTimerMode(), MainWin::TimerMode::Off);
}

TEST(MainWinRun, ResultsFillOneRowPerPath)
{
    Window w;
    // Rows are keyed by exact path: the second /t/a result updates the first row in place (status
    // "needs update" becomes "√ (updated)") while /t/A, differing only in case, gets a row of its
    // own; so three rows result from four results.
    listResults(w.get(), {ResultSpec("/t/a").status("needs update").ext("txt").fileCmd("ASCII"),
                          ResultSpec("/t/b").status("√"), ResultSpec("/t/a").status("√ (updated)"),
                          ResultSpec("/t/A").status("failed")});
    EXPECT_EQ(column(w.get(), 0), QStringList({"/t/a", "/t/b", "/t/A"}));
    EXPECT_EQ(column(w.get(), 3), QStringList({"√ (updated)", "√", "failed"}));
    // Column 2 stays empty even where a result carries an extension.
    EXPECT_EQ(column(w.get(), 2), QStringList({"", "", ""}));
    EXPECT_TRUE(w->clearListBut->isEnabled());

    // Clearing empties the rows and the path index, while the list stays on screen and the help
    // text stays hidden.
    QTest::mouseClick(w->clearListBut, Qt::LeftButton);
    EXPECT_EQ(w->lb->ListCount(), 0);
    EXPECT_FALSE(w->clearListBut->isEnabled());
    EXPECT_TRUE(w->lb->isVisible());
    EXPECT_FALSE(w->infoTxt->isVisible());
    EXPECT_EQ(w->lb->rows()->pathCount(), 0);
}

TEST(MainWinRun, TypeColumnRules)
{
    // The Type column comes from the row alone: the file at the path (a
    // plain text file here, or nothing) is never looked at to list it.
    Window w;
    // The text-clipping row points at a real plain text file, so a Type taken from file contents
    // would show up as wrong.
    QTemporaryDir dir;
    const QByteArray text = QFile::encodeName(dir.filePath("plain.txt"));
    writeFile(dir.filePath("plain.txt"));
    listResults(w.get(),
                {ResultSpec("/t/1").kind("Alias file"), ResultSpec("/t/2").fileCmd("JPEG image"),
                 ResultSpec("/t/3"), ResultSpec("/t/4").uti("com.apple.web-internet-location"),
                 ResultSpec(text).uti("com.apple.finder.textclipping")});
    // A kind is shown as is, a file command's description in parentheses, neither gives
    // "(unknown)", and the two UTIs map to their readable names.
    EXPECT_EQ(column(w.get(), 1), QStringList({"Alias file", "(JPEG image)", "(unknown)",
                                               "Web Internet Location", "Text Clipping"}));
}

TEST(MainWinRun, RenamedFileKeepsItsRow)
{
    Window w;
    QTemporaryDir dir;
    const QByteArray oldPath = QFile::encodeName(dir.filePath("note"));
    writeFile(dir.filePath("note"));
    listResults(w.get(), {ResultSpec(oldPath), ResultSpec("/t/other")});
    // The engine renames the file after examining it: the result carries
    // the old path and the file under its new name.
    auto renamed = result(ResultSpec(oldPath).status("√ (updated)").ext("txt"));
    // The result's file is renamed after the result was built, so its stored path and the file's
    // current name differ.
    ASSERT_TRUE(renamed->f->setName("note.txt"));
    w->appendResultsForTesting({renamed});
    listAppended(w.get());
    EXPECT_EQ(w->lb->ListCount(), 2);
    // The row keeps its place (row 0) and now shows the new name; the old path is gone from the
    // index and the new one found at row 0.
    EXPECT_EQ(w->lb->rows()->locationBytes(0), oldPath + ".txt");
    EXPECT_FALSE(w->lb->rows()->hasPath(oldPath));
    EXPECT_EQ(w->lb->rows()->findPath(oldPath + ".txt"), 0);
}

TEST(MainWinRun, ABigBatchIsEnteredOverSeveralTicks)
{
    Window w;
    listResults(w.get(), {});
    std::vector<ProcessingResultPtr> many;
    // 20000 results are appended in one batch; starting processingTimer with 0 lets the window
    // take them in over several ticks.
    for (int i = 0; i < 20000; ++i)
        many.push_back(result(ResultSpec("/many/" + QByteArray::number(i))));
    w->appendResultsForTesting(std::move(many));
    w->processingTimer.start(0);
    ASSERT_TRUE(waits::until([&] { return w->lb->ListCount() == 20000; }));
    // Once all rows are in, the backlog is empty and the timer turns itself Off.
    EXPECT_EQ(w->backlogSize(), 0);
    EXPECT_TRUE(waits::until([&] { return w->processingTimerMode() == MainWin::TimerMode::Off; }));
}

TEST(MainWinUpdate, QuestionsAskOnlyWhenRowsQualifyAndQueueOnYes)
{
    // The dialog hook is process-wide; it is saved here and restored after the loop.
    const MainWin::AskDialog saved = MainWin::askDialog();
    struct Case {
        const char *option;
        const char *message;
        int answer;
        std::vector<int64_t> expected; // flags of /q/1, /q/2, /q/3; -1 not queued
    };
    // Only rows 1 and 3 need and can take an update, so Update with answer 1 queues those two with
    // flags 1; answer 2 queues nothing; Add Extension with answer 1 queues the rows carrying an
    // extension, 2 and 3, with flags 2.
    const Case cases[] = {
        {"update", "Update pending files?", 1, {1, -1, 1}},
        {"update", "Update pending files?", 2, {-1, -1, -1}},
        {"addext", "Update listed file names?", 1, {-1, 2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " answer " + std::to_string(c.answer));
        QStringList asked;
        MainWin::askDialog() = [&](QWidget *, const QString &icon, const QString &action,
                                   const QString &cancel, const QString &alternate,
                                   const QString &message, const QString &explanation, bool) {
            asked << icon << action << cancel << alternate << message << explanation;
            return c.answer;
        };
        // A fresh window per case, so one case's queue never carries into the next.
        Window w;
        QTemporaryDir dir;
        std::vector<QByteArray> paths;
        for (const char *name : {"1", "2", "3"}) {
            writeFile(dir.filePath(name));
            paths.push_back(QFile::encodeName(dir.filePath(name)));
        }
        listResults(w.get(), {ResultSpec(paths[0]).status("needs update").needsUpdate().canUpdate(),
                              ResultSpec(paths[1]).ext("txt"),
                              ResultSpec(paths[2]).ext("pdf").needsUpdate().canUpdate()});
        QCheckBox *box = QString(c.option) == "update" ? w->updateChk : w->addExtChk;
        QTest::mouseClick(box, Qt::LeftButton);
        // One question was asked, with the "ask" icon, "Not Now" as cancel and no alternate
        // button.
        ASSERT_EQ(asked.size(), 6);
        EXPECT_EQ(asked[0], "ask");
        EXPECT_EQ(asked[2], "Not Now");
        EXPECT_EQ(asked[3], "");
        EXPECT_EQ(asked[4], c.message);
        EXPECT_TRUE(asked[5].contains("\n\nIf you choose not to do so now"));
        // The option stays switched on whatever the answer.
        EXPECT_TRUE(box->isChecked());
        for (size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(w->queuedFlags(FolderItem::fromNativePath(paths[i])->URLPath()),
                      c.expected[i])
                << i;
        // Switching the option off asks nothing.
        asked.clear();
        // The second click switches the option off again.
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_TRUE(asked.isEmpty());
    }
    MainWin::askDialog() = saved;
}

TEST(MainWinUpdate, NoQuestionWithoutQualifyingRows)
{
    const MainWin::AskDialog saved = MainWin::askDialog();
    int asked = 0;
    MainWin::askDialog() = [&](QWidget *, const QString &, const QString &, const QString &,
                               const QString &, const QString &, const QString &, bool) {
        ++asked;
        return 1;
    };
    Window w;
    // A row with neither a pending update nor an extension gives neither option anything to ask
    // about.
    listResults(w.get(), {ResultSpec("/q/plain").status("√")});
    QTest::mouseClick(w->updateChk, Qt::LeftButton);
    QTest::mouseClick(w->addExtChk, Qt::LeftButton);
    EXPECT_EQ(asked, 0);
    MainWin::askDialog() = saved;
}

TEST(MainWinUpdate, UpdateNowActsOnlyOnASelectedUpdatableRow)
{
    Window w;
    QTemporaryDir dir;
    writeFile(dir.filePath("yes"));
    writeFile(dir.filePath("no"));
    const QByteArray yesPath = QFile::encodeName(dir.filePath("yes"));
    const QByteArray noPath = QFile::encodeName(dir.filePath("no"));
    listResults(w.get(),
                {ResultSpec(yesPath).needsUpdate().canUpdate(), ResultSpec(noPath).status("√")});
    QAction *updateNow = MenuDispatcher::instance().item("FileUpdateNow");
    const QString yes = FolderItem::fromNativePath(yesPath)->URLPath();
    const QString no = FolderItem::fromNativePath(noPath)->URLPath();
    int beeps = 0;
    // Counting beeps instead of sounding them; the handler is cleared at the end.
    RowCommandServices::beepHandler() = [&] { ++beeps; };
    w->lb->setFocus();

    // No selection: the item is disabled and the shortcut does nothing; the
    // command run all the same beeps.
    w->lb->setListIndex(-1);
    QTest::keyClick(w->lb, Qt::Key_U, Qt::ControlModifier);
    EXPECT_FALSE(updateNow->isEnabled());
    EXPECT_EQ(w->queuedFlags(yes), -1);
    EXPECT_EQ(beeps, 0);
    // Run directly with nothing selected, the command returns false, queues nothing and beeps
    // once.
    EXPECT_FALSE(w->_FileUpdateNow_Action());
    EXPECT_EQ(w->queuedFlags(yes), -1);
    EXPECT_EQ(beeps, 1);

    w->lb->setListIndex(1);
    QTest::keyClick(w->lb, Qt::Key_U, Qt::ControlModifier);
    // Row 1 cannot be updated, so the item stays disabled and the shortcut queues nothing.
    EXPECT_FALSE(updateNow->isEnabled());
    EXPECT_EQ(w->queuedFlags(no), -1);

    w->lb->setListIndex(0);
    QTest::keyClick(w->lb, Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(updateNow->isEnabled());
    // On the updatable row the shortcut queues it with flags 1 and no beep.
    EXPECT_EQ(w->queuedFlags(yes), 1);
    EXPECT_EQ(beeps, 1);
    RowCommandServices::beepHandler() = nullptr;
}

// A dropped tree is listed, then the folder of its rows is swapped for a
// link to another folder with the same names. The Update question, the Add
// Extension question and Update Now each list the rows they queue "folder
// changed", and write nothing: neither in the folder the link leads to,
// nor in the one listed, nor in the log.
TEST(MainWinUpdate, RowsAreUpdatedOnlyInTheFolderTheyWereListedIn)
{
    // The guard answers 1 to every question and restores the saved hook when the test leaves, even
    // through a failed ASSERT.
    struct YesToEveryQuestion {
        const MainWin::AskDialog saved = MainWin::askDialog();
        YesToEveryQuestion()
        {
            MainWin::askDialog() = [](QWidget *, const QString &, const QString &, const QString &,
                                      const QString &, const QString &, const QString &,
                                      bool) { return 1; };
        }
        ~YesToEveryQuestion() { MainWin::askDialog() = saved; }
    } const yes;
    // The clipping carries a TEXT resource with ID 256 holding "Hi"; the report gets classic
    // Finder type and creator codes.
    const std::vector<rsrcfixture::Type> clipping = {{"TEXT", {{256, std::nullopt, "Hi"}}}};
    const classic::FinderInfo pdf("PDF ", "prvw");
    for (const char *command : {"Update", "Add Ext", "Update Now"}) {
        SCOPED_TRACE(command);
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path());
        // tree/shared and second hold files with the same names, so a lookup by name alone would
        // find matching files behind the link.
        ASSERT_TRUE(classic::build(base, {{"tree/shared/Note.textClipping", "", clipping},
                                          {"tree/shared/report", "%PDF-1.4\n", {}, pdf},
                                          {"second/Note.textClipping", "", clipping},
                                          {"second/report", "%PDF-1.4\n", {}, pdf}}));
        const QByteArray shared = base + "/tree/shared";
        Window w;
        // With Ignore Others off, both files of the tree are listed.
        w->ignoreOthersChk->setChecked(false);
        ASSERT_FALSE(w->updateChk->isChecked());
        ASSERT_FALSE(w->addExtChk->isChecked());
        drop(w.get(), {QUrl::fromLocalFile(dir.filePath("tree"))});
        ASSERT_TRUE(waitForRunEnd(w.get()));
        const QStringList listed = column(w.get(), 0);
        ASSERT_EQ(listed, QStringList({QString::fromUtf8(shared + "/Note.textClipping"),
                                       QString::fromUtf8(shared + "/report")}))
            << listed.join(QLatin1Char('|')).toStdString();

        // The listed folder is moved aside and a symlink to second takes its path, so the listed
        // paths now resolve into a different folder.
        ASSERT_EQ(::rename(shared.constData(), (shared + " moved").constData()), 0);
        ASSERT_EQ(::symlink((base + "/second").constData(), shared.constData()), 0);
        // Snapshots of both folders, compared after the run to show nothing was written.
        const auto secondBefore = testfiles::entriesOf(base + "/second");
        const auto listedBefore = testfiles::entriesOf(shared + " moved");

        // Update queues the clipping in row 0, Add Extension the report in row 1, Update Now the
        // selected row 0.
        int row = -1; // the one row queued
        if (QByteArray(command) == "Update") {
            QTest::mouseClick(w->updateChk, Qt::LeftButton);
            row = 0;
        } else if (QByteArray(command) == "Add Ext") {
            QTest::mouseClick(w->addExtChk, Qt::LeftButton);
            row = 1;
        } else {
            w->lb->setListIndex(0);
            w->_FileUpdateNow_Action();
            row = 0;
        }
        // An active start timer is the sign that the command queued a row.
        ASSERT_TRUE(w->startTimer.isActive()) << "nothing was queued";
        ASSERT_TRUE(waitForRunEnd(w.get()));
        EXPECT_EQ(column(w.get(), 0), listed);
        // The queued row reports "folder changed" instead of being updated.
        EXPECT_EQ(w->lb->rows()->Cell(row, 3), QStringLiteral("folder changed"));
        EXPECT_EQ(testfiles::entriesOf(base + "/second"), secondBefore);
        EXPECT_EQ(testfiles::entriesOf(shared + " moved"), listedBefore);
        // The log file holds no bytes at all.
        EXPECT_EQ(testfiles::readFile(AppLog::logPath()), QByteArray());
    }
}

// Where there is nothing to copy (Alt without a selected row, or on a row
// without a description) Copy beeps and the clipboard keeps its text. A
// path is copied as it is, whatever its name holds (the list shows it
// escaped); in the list of every row a line break is written "\n" so that
// each path keeps one line, and a path that is not UTF-8 is copied as its
// file URL, which keeps every byte.
TEST(ListboxCopy, CopyFollowsSelectionAndModifiers)
{
    Window w;
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    // A real file whose name holds a backslash and a tab.
    const QByteArray odd = folder + "/back\\slash\tand tab";
    writeFile(QFile::decodeName(odd));
    // Row 2 holds a line break and a byte that is not UTF-8; row 4 holds a line break and a UTF-8
    // "é"; only row 0 has a description.
    listResults(w.get(), {ResultSpec("/c/one").fileCmd("ASCII text"), ResultSpec("/c/two"),
                          ResultSpec("/c/th\nree\xff"), ResultSpec(odd),
                          ResultSpec("/c/line\nfeed \xC3\xA9")});
    int beeps = 0;
    RowCommandServices::beepHandler() = [&] { ++beeps; };
    QClipboard *clip = QGuiApplication::clipboard();
    w->lb->setFocus();
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    // The list reads modifiers through this hook when Copy runs, so each case sets them directly.
    w->lb->modifierState = [&] { return mods; };
    auto copy = [&] { QTest::keyClick(w->lb, Qt::Key_C, Qt::ControlModifier); };
    const QString oddText = QString::fromUtf8(odd);
    // The expected file URL percent-encodes every byte of the path except the slashes.
    const QByteArray oddUrl = "file://" + odd.toPercentEncoding("/");
    // The whole-list text joins rows with line breaks: row 2 appears as its file URL and row 4's
    // line break as the two characters backslash and n.
    const QString all =
        "/c/one\n/c/two\nfile:///c/th%0Aree%FF\n" + oddText + "\n/c/line\\nfeed \u00E9";
    // The list shows line breaks, tabs, backslashes and bad bytes escaped, while Copy keeps the
    // real bytes.
    EXPECT_EQ(w->lb->model()->index(2, 0).data().toString(), "/c/th\\nree\\xFF");
    EXPECT_EQ(w->lb->model()->index(3, 0).data().toString(),
              QString::fromUtf8(folder) + "/back\\\\slash\\tand tab");

    struct Case {
        int row;
        Qt::KeyboardModifiers mods;
        QString text;
        QByteArray fileUrl;
        int beeps;
    };
    // A selected row with no modifier gives its path plus a file URL; no row or Shift gives every
    // row's path and no URL; Alt gives the description, even with Shift; Alt with nothing to
    // describe beeps and leaves "before".
    const Case cases[] = {
        {0, Qt::NoModifier, "/c/one", "file:///c/one", 0},
        {2, Qt::NoModifier, "file:///c/th%0Aree%FF", "file:///c/th%0Aree%FF", 0},
        {3, Qt::NoModifier, oddText, oddUrl, 0},
        {4, Qt::NoModifier, "/c/line\nfeed \u00E9", "file:///c/line%0Afeed%20%C3%A9", 0},
        {-1, Qt::NoModifier, all, {}, 0},
        {1, Qt::ShiftModifier, all, {}, 0},
        {0, Qt::ShiftModifier | Qt::AltModifier, "ASCII text", {}, 0},
        {1, Qt::AltModifier, "before", {}, 1},
        {-1, Qt::AltModifier, "before", {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << " " << c.mods);
        // The clipboard is reset each case so that an untouched clipboard shows as "before".
        clip->setText("before");
        w->lb->setListIndex(c.row);
        mods = c.mods;
        beeps = 0;
        copy();
        EXPECT_EQ(clip->text(), c.text);
        EXPECT_EQ(beeps, c.beeps);
        // The file URL is also offered under "public.file-url", and is absent whenever whole-list
        // or description text is copied.
        EXPECT_EQ(clip->mimeData()->data("public.file-url"), c.fileUrl);
        // The form file managers paste.
        EXPECT_EQ(clip->mimeData()->data("text/uri-list"),
                  c.fileUrl.isEmpty() ? QByteArray() : c.fileUrl + "\r\n");
    }
    // The copied text names the file itself.
    w->lb->setListIndex(3);
    mods = Qt::NoModifier;
    copy();
    // The copied text, encoded back to bytes, is exactly the file's path.
    EXPECT_TRUE(QFileInfo::exists(clip->text()));
    EXPECT_EQ(QFile::encodeName(clip->text()), odd);
    RowCommandServices::beepHandler() = nullptr;
}

// Ctrl+Alt+C chooses Copy with Alt counted as held (the row's
// description), Ctrl+Shift+C with Shift counted as held (every row's path),
// however the keys read when the command runs.
TEST(ListboxCopy, CtrlAltCAndCtrlShiftCCopyAsIfTheKeyWereHeld)
{
    Window w;
    listResults(w.get(), {ResultSpec("/c/one").fileCmd("ASCII text"), ResultSpec("/c/two")});
    QClipboard *clip = QGuiApplication::clipboard();
    // The hook reports no modifiers, so only the key chord decides which Copy is made.
    w->lb->modifierState = [] { return Qt::KeyboardModifiers(); };
    const Qt::KeyboardModifiers alt = Qt::ControlModifier | Qt::AltModifier;
    const Qt::KeyboardModifiers shift = Qt::ControlModifier | Qt::ShiftModifier;

    struct Case {
        Qt::KeyboardModifiers keys;
        int row;
        QString text;
    };
    const Case cases[] = {
        {alt, 0, "ASCII text"}, {alt, 1, "before"}, // nothing to copy: the clipboard stays
        {alt, -1, "before"},    {shift, 0, "/c/one\n/c/two"}, {shift, -1, "/c/one\n/c/two"},
    };
    w->lb->setFocus();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << " " << c.row);
        clip->setText("before");
        w->lb->setListIndex(c.row);
        QTest::keyClick(w->lb, Qt::Key_C, c.keys);
        EXPECT_EQ(clip->text(), c.text);
        // Neither chord offers a URI list.
        EXPECT_FALSE(clip->mimeData()->hasFormat("text/uri-list"));
    }
    // Copy is the list's only while it has the focus.
    w->lb->setListIndex(0);
    // With focus on a checkbox, neither chord touches the clipboard.
    w->updateChk->setFocus();
    for (const Qt::KeyboardModifiers keys : {alt, shift}) {
        clip->setText("before");
        QTest::keyClick(w->updateChk, Qt::Key_C, keys);
        EXPECT_EQ(clip->text(), "before");
    }
}

// An empty list has nothing to copy: Copy is disabled, and run all the same
// it beeps; the clipboard keeps its text either way.
TEST(ListboxCopy, CopyOfAnEmptyListIsDisabledAndBeeps)
{
    Window w;
    listResults(w.get(), {});
    int beeps = 0;
    RowCommandServices::beepHandler() = [&] { ++beeps; };
    QGuiApplication::clipboard()->setText("before");
    w->lb->setFocus();
    w->lb->modifierState = [] { return Qt::KeyboardModifiers(); };
    QTest::keyClick(w->lb, Qt::Key_C, Qt::ControlModifier);
    // Enabling is refreshed before it is read.
    MenuDispatcher::instance().updateEnabling();
    EXPECT_FALSE(MenuDispatcher::instance().item("EditCopy")->isEnabled());
    EXPECT_EQ(beeps, 0);
    // Run directly, Copy returns true, beeps once and leaves the clipboard as it was.
    EXPECT_TRUE(w->lb->_EditCopy_Action());
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    RowCommandServices::beepHandler() = nullptr;
}

TEST(MainWinUpdate, TheRealQuestionDialogShowsTheTexts)
{
    QString text, informative;
    QStringList buttons;
    // The runner stands in for showing the box: it records the texts and visible buttons and
    // returns the "Add Ext" button as if it were clicked.
    Helpers::setDialogRunner([&](QMessageBox &box, QWidget *) -> QAbstractButton * {
        text = box.text();
        informative = box.informativeText();
        QAbstractButton *yes = nullptr;
        for (QAbstractButton *b : box.buttons()) {
            if (b->isHidden())
                continue;
            buttons << b->text();
            if (b->text() == "Add Ext")
                yes = b;
        }
        return yes;
    });
    Window w;
    QTemporaryDir dir;
    writeFile(dir.filePath("x"));
    const QByteArray path = QFile::encodeName(dir.filePath("x"));
    listResults(w.get(), {ResultSpec(path).ext("txt")});
    QTest::mouseClick(w->addExtChk, Qt::LeftButton);
    // The runner is reset before the checks so a failed EXPECT cannot leave it in place.
    Helpers::setDialogRunner(nullptr);
    EXPECT_EQ(text, "Update listed file names?");
    EXPECT_EQ(informative, "Would you like to add missing extensions to the listed items now?\n\n"
                           "If you choose not to do so now, you can do that later by dragging the "
                           "folder or relevant files into this window again.");
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"Add Ext", "Not Now"}));
    // Answering Add Ext queues the file with flags 2.
    EXPECT_EQ(w->queuedFlags(FolderItem::fromNativePath(path)->URLPath()), 2);
}

TEST(MainWinRun, DroppedFolderIsListedWhileTheRunGoesOn)
{
    Window w;
    w->ignoreUpdatedChk->setChecked(false);
    w->ignoreOthersChk->setChecked(false);
    QTemporaryDir dir;
    // A file without an extension, a PNG, and a file inside a .git folder.
    writeFile(dir.filePath("notes/letter"), "Dear reader");
    writeFile(dir.filePath("notes/picture.png"), "\x89PNG");
    writeFile(dir.filePath(".git/config"), "[core]");
    drop(w.get(), {QUrl::fromLocalFile(dir.path())});
    ASSERT_TRUE(waitForRunEnd(w.get()));
    const QStringList paths = column(w.get(), 0);
    // The file without an extension is listed; nothing below ".git" is.
    EXPECT_TRUE(paths.contains(dir.filePath("notes/letter")));
    for (const QString &p : paths)
        EXPECT_FALSE(p.contains("/.git/")) << p.toStdString();
    EXPECT_TRUE(w->clearListBut->isEnabled());
}

TEST(MainWinRun, DropsReachTheWindowThroughTheHelpTextAndTheList)
{
    Window w;
    w->ignoreUpdatedChk->setChecked(false);
    w->ignoreOthersChk->setChecked(false);
    QTemporaryDir first, second;
    writeFile(first.filePath("one"));
    // The first drop lands on the help text's viewport and lists its one file.
    drop(w->infoTxt->viewport(), {QUrl::fromLocalFile(first.path())});
    ASSERT_TRUE(waitForRunEnd(w.get()));
    EXPECT_EQ(w->lb->ListCount(), 1);
    writeFile(second.filePath("two"));
    // The second lands on the list's viewport; the start timer being active shows it was queued.
    drop(w->lb->viewport(), {QUrl::fromLocalFile(second.path())});
    EXPECT_TRUE(w->startTimer.isActive());
    EXPECT_TRUE(waits::until([&] { return w->lb->ListCount() == 2; }));
    ASSERT_TRUE(waitForRunEnd(w.get()));
}

// The windows only read what is dropped: a drag whose source proposes a
// Move is answered as a Copy on entering, moving and dropping (a source
// that honours Move would delete the originals), and a source that allows
// no copy is turned away.
TEST(MainWinRun, DropsAreTakenAsCopiesNeverAsMoves)
{
    Window w;
    // Held by QPointer because the window may be deleted once closed.
    QPointer<RsrcWin> browser = new RsrcWin;
    QTemporaryDir dir;
    writeFile(dir.filePath("one"));
    struct Target {
        const char *name;
        QWidget *widget;
    };
    for (const Target &t :
         {Target{"browser window", w.get()}, Target{"its list", w->lb->viewport()},
          Target{"Resource Browser", browser.data()}}) {
        for (const Qt::DropActions offered :
             {Qt::CopyAction | Qt::MoveAction, Qt::DropActions(Qt::MoveAction)}) {
            const bool copyAllowed = offered.testFlag(Qt::CopyAction);
            SCOPED_TRACE(std::string(t.name) + (copyAllowed ? ", copy or move" : ", move only"));
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(dir.filePath("one"))});
            const QPoint at(t.widget->width() / 2, t.widget->height() / 2);
            // Shift asks the source for a Move.
            QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
            // Shift turns the proposed action into Move, which is the case under test.
            ASSERT_EQ(enter.proposedAction(), Qt::MoveAction);
            QCoreApplication::sendEvent(t.widget, &enter);
            QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
            QCoreApplication::sendEvent(t.widget, &move);
            QDropEvent dropped(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
            QCoreApplication::sendEvent(t.widget, &dropped);
            // Each of the three events is accepted only when Copy was offered, and then with Copy
            // as its action.
            for (const QDropEvent *e :
                 {static_cast<QDropEvent *>(&enter), static_cast<QDropEvent *>(&move), &dropped}) {
                EXPECT_EQ(e->isAccepted(), copyAllowed);
                if (copyAllowed) {
                    EXPECT_EQ(e->dropAction(), Qt::CopyAction);
                }
            }
        }
    }
    QCoreApplication::processEvents(); // the Resource Browser shows its drop
    if (browser)
        browser->close();
    // Waits for the runs the accepted drops started before the window goes.
    ASSERT_TRUE(waitForRunEnd(w.get()));
}
