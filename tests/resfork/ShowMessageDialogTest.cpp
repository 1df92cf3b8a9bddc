// The question dialog: configuration and button mapping, answered through
// the dialog seam.
#include "resfork/Helpers.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Records what the dialog runner was given. It is reset on each run, so a test reads only the last
// dialog.
struct Seen {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList visibleButtons;
    QString text;
    QString informative;
    Qt::TextFormat informativeFormat = Qt::AutoText;
    QWidget *owner = nullptr;
    bool ownerVisible = false;
};

class ShowMessageDialogTest : public ::testing::Test {
protected:
    // Removes the runner so later tests do not get this fixture's lambda.
    void TearDown() override { Helpers::setDialogRunner(nullptr); }

    // Answers by pressing the visible button with this caption (none: close).
    void answer(const QString &caption)
    {
        // Installs a runner that records the box's settings and returns the visible button whose
        // text equals caption. When nothing matches it returns null, which counts as closing the
        // dialog.
        Helpers::setDialogRunner([this, caption](QMessageBox &box, QWidget *owner) {
            seen = Seen{};
            seen.icon = box.icon();
            seen.text = box.text();
            seen.informative = box.informativeText();
            // The informative label is found by Qt's internal object name. If it is absent, the
            // format stays AutoText.
            if (auto *label = box.findChild<QLabel *>("qt_msgbox_informativelabel"))
                seen.informativeFormat = label->textFormat();
            seen.owner = owner;
            seen.ownerVisible = owner && owner->isVisible();
            QAbstractButton *pressed = nullptr;
            for (QAbstractButton *b : box.buttons()) {
                // Hidden buttons are neither recorded nor pressable.
                if (b->isVisibleTo(&box))
                    seen.visibleButtons << b->text();
                if (b->isVisibleTo(&box) && b->text() == caption)
                    pressed = b;
            }
            return pressed;
        });
    }

    Seen seen;
};

TEST_F(ShowMessageDialogTest, UpdateQuestionOfTheBrowserWindow)
{
    QWidget window;
    answer("Update");
    EXPECT_EQ(Helpers::ShowMessageDialog(&window, "ask", "Update", "Not Now", "",
                                         "Update pending files?", "Explanation", false),
              1);
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(seen.visibleButtons, QStringList({"Update", "Not Now"}));
    EXPECT_EQ(seen.text, "Update pending files?");
    EXPECT_EQ(seen.owner, &window);
    // The owner window is already visible when the runner is called.
    EXPECT_TRUE(seen.ownerVisible) << "the window is brought forward first";

    answer("Not Now");
    EXPECT_EQ(Helpers::ShowMessageDialog(&window, "ask", "Update", "Not Now", "",
                                         "Update pending files?", "", false),
              2);
}

TEST_F(ShowMessageDialogTest, ButtonMapping)
{
    const struct {
        QString press;
        int64_t result;
    } cases[] = {{"Act", 1}, {"Stop it", 2}, {"Other", 3}, {"", 0}};
    for (const auto &c : cases) {
        answer(c.press);
        EXPECT_EQ(
            Helpers::ShowMessageDialog(nullptr, "note", "Act", "Stop it", "Other", "m", "e", false),
            c.result)
            << c.press.toStdString();
    }
    // The "note" style gives the Information icon. "ask" gives Question, "stop" gives Critical,
    // and an unknown style gives no icon.
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.owner, nullptr);
}

TEST_F(ShowMessageDialogTest, CaptionsAndVisibility)
{
    answer("");
    // Empty cancel and alternate captions leave only the action button visible.
    Helpers::ShowMessageDialog(nullptr, "stop", "Go", "", "", "m", "e", false);
    EXPECT_EQ(seen.visibleButtons, QStringList({"Go"})) << "only the action button";
    EXPECT_EQ(seen.icon, QMessageBox::Critical);

    Helpers::ShowMessageDialog(nullptr, "whatever", "G", "N", "", "m", "e", false);
    // One-character captions are not used, so the default OK and Cancel buttons show instead.
    EXPECT_EQ(seen.visibleButtons, QStringList({"OK", "Cancel"}))
        << "one-character captions keep the defaults";
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
}

TEST_F(ShowMessageDialogTest, TextsArePlain)
{
    answer("");
    Helpers::ShowMessageDialog(nullptr, "ask", "Yes", "No", "", "<b>bold?</b>", "<i>x</i>", false);
    EXPECT_EQ(seen.text, "<b>bold?</b>");
    EXPECT_EQ(seen.informative, "<i>x</i>");
    // Markup is shown as typed: both texts pass through unchanged, and the informative label is
    // set to plain text.
    EXPECT_EQ(seen.informativeFormat, Qt::PlainText);
}

} // namespace
