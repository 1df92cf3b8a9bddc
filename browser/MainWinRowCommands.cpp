// The browser window's row commands (open, reveal, Quick Look, Show
// Resources, update), the list's double-click and contextual menu, the File
// menu handlers that apply the commands to the selected row, and what the
// Quick Look panel asks of its owner window.
#include "browser/MainWin.h"

#include "app/Application.h"
#include "browser/BusyWheel.h"
#include "browser/QuickLookPanel.h"
#include "browser/RowCommandServices.h"
#include "framework/DesktopOpener.h"
#include "framework/MenuDispatcher.h"
#include "resfork/FinderAppleEvents.h"
#include "resfork/Helpers.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Tags of the contextual menu's items.
const QString kTagOpen = QStringLiteral("open");
const QString kTagReveal = QStringLiteral("reveal");
const QString kTagQuickLook = QStringLiteral("quicklook");
const QString kTagShowRsrc = QStringLiteral("showrsrc");
const QString kTagUpdate = QStringLiteral("update");

// Virtual key codes of the arrows that step forward through the list.
constexpr int64_t kKeyRightArrow = 124;
constexpr int64_t kKeyDownArrow = 125;

// The list's mouse events as the row commands want them: a double-click
// anywhere in the list (also below the last row) runs the double-click
// handler, and a right-button press is left to the contextual menu, which
// selects the row under the pointer (the view's press would toggle a
// Ctrl-clicked row's selection).
//
// A double-click on a row acts on that row. The view's single selection
// toggles on a Ctrl-press, so the first click of a Ctrl-double-click on the
// selected row has unselected it; the row is selected again first.
class ListMouseRelay final : public QObject {
public:
    ListMouseRelay(ListboxCopy *list, std::function<void(Qt::KeyboardModifiers)> doubleClick)
        : QObject(list), mList(list), mDoubleClick(std::move(doubleClick))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto *e = static_cast<QMouseEvent *>(event);
            if (e->button() == Qt::RightButton)
                return true;
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            const auto *e = static_cast<QMouseEvent *>(event);
            if (e->button() == Qt::LeftButton) {
                const int row = mList->rowAt(e->position().toPoint().y());
                if (row >= 0 && row != mList->ListIndex())
                    mList->setListIndex(row);
                mDoubleClick(e->modifiers());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ListboxCopy *mList;
    std::function<void(Qt::KeyboardModifiers)> mDoubleClick;
};

// The window's Close event: the application's one Quick Look panel closes
// with any browser window, whichever window asked for it.
class CloseRelay final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            QuickLookPanel::Close();
        return QObject::eventFilter(watched, event);
    }
};

// A file removed after it was listed: the command says so, as Open does,
// instead of showing nothing or a reason that misleads. Only a missing file
// counts; any other failure is the command's own to report.
bool reportedGone(QWidget *owner, const FolderItem &f)
{
    struct stat st {};
    if (::stat(f.NativePath().constData(), &st) == 0 || errno != ENOENT)
        return false;
    Application::ReportNotOpened(owner,
                                 QStringLiteral("The document \u201C%1\u201D").arg(f.DisplayName()),
                                 QStringLiteral("The file does not exist."));
    return true;
}

QAction *appendItem(QMenu *base, const QString &caption, const QString &tag)
{
    QAction *item = base->addAction(caption);
    item->setData(tag);
    return item;
}

} // namespace

void MainWin::bindRowCommands()
{
    MenuDispatcher &d = MenuDispatcher::instance();
    d.bind(this, QStringLiteral("FileOpen"), [this] { return _FileOpen_Action(); });
    d.bind(this, QStringLiteral("FileRevealinFinder"),
           [this] { return _FileRevealinFinder_Action(); });
    d.bind(this, QStringLiteral("FileQuickLook"), [this] { return _FileQuickLook_Action(); });
    d.bind(this, QStringLiteral("FileShowResources"),
           [this] { return _FileShowResources_Action(); });

    installEventFilter(new CloseRelay(this));
    lb->viewport()->installEventFilter(
        new ListMouseRelay(lb, [this](Qt::KeyboardModifiers m) { lb_DoubleClick(m); }));
    lb->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lb, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu menu(this);
        if (!lb_ConstructContextualMenu(&menu, pos.x(), pos.y()))
            return;
        if (QAction *chosen = RowCommandServices::Popup(menu, lb->viewport()->mapToGlobal(pos)))
            lb_ContextualMenuAction(chosen);
    });
}

// ---- List events ----

void MainWin::lb_DoubleClick(Qt::KeyboardModifiers modifiers)
{
    // Option first: Option-Command-double-click shows the resources.
    if (modifiers.testFlag(Qt::AltModifier))
        showResourceContentsOfRow(lb->ListIndex());
    else if (modifiers.testFlag(Qt::ControlModifier))
        revealFileInRow(lb->ListIndex());
    else
        openFileInRow(lb->ListIndex());
}

bool MainWin::lb_ConstructContextualMenu(QMenu *base, int /*x*/, int y)
{
    mContextMenuTarget = -1;
    // The row under the pointer is selected first, as in any list, and is
    // the menu's row; below the rows, the selected row is.
    if (const int under = lb->rowAt(y); under >= 0 && under != lb->ListIndex())
        lb->setListIndex(under);
    const int row = lb->ListIndex();
    if (row < 0 || row >= lb->ListCount())
        return false;
    const ProcessingResultPtr r = mRows->RowTag(row);

    appendItem(base, QStringLiteral("Open"), kTagOpen);
    appendItem(base, QStringLiteral("Reveal in Finder"), kTagReveal);
    if (RowCommandServices::QuickLookAvailable())
        appendItem(base, QStringLiteral("Quick Look"), kTagQuickLook);
    appendItem(base, QStringLiteral("Show Resources"), kTagShowRsrc);
    // Re-queuing is offered only while no run is shown as busy.
    if (r && r->canUpdate && busyWheel->isHidden()) {
        base->addSeparator();
        appendItem(base, QStringLiteral("Update now"), kTagUpdate);
    }
    mContextMenuTarget = row;
    return true;
}

bool MainWin::lb_ContextualMenuAction(QAction *item)
{
    // The row stored when the menu was built, not the selection now.
    const int64_t row = mContextMenuTarget;
    const QString tag = item ? item->data().toString() : QString();
    if (tag == kTagOpen)
        openFileInRow(row);
    else if (tag == kTagReveal)
        revealFileInRow(row);
    else if (tag == kTagShowRsrc)
        showResourceContentsOfRow(row);
    else if (tag == kTagQuickLook)
        quicklookFileInRow(row);
    else if (tag == kTagUpdate)
        queueRowForUpdate(row);
    return false;
}

// ---- Row commands ----

ProcessingResultPtr MainWin::resultOfRow(int64_t row) const
{
    // An index that names no listed row (none selected, or a row gone since)
    // gets the beep and nothing else.
    ProcessingResultPtr r;
    if (row >= 0 && row < lb->ListCount())
        r = mRows->RowTag(static_cast<int>(row));
    if (!r || !r->f) {
        RowCommandServices::Beep();
        return nullptr;
    }
    return r;
}

void MainWin::openFileInRow(int64_t row)
{
    // The file may have gone since it was listed; the desktop's opener
    // would say nothing about that. It runs on while the window goes on,
    // and a failure is told when it ends.
    if (const ProcessingResultPtr r = resultOfRow(row)) {
        const QUrl url = QUrl::fromEncoded(r->f->URLPath().toLatin1());
        Application::OpenDocumentFile(this, r->f->NativePath(), r->f->DisplayName(),
                                      [url](desktopopener::Done done) {
                                          desktopopener::open(url, nullptr, std::move(done));
                                      });
    }
}

void MainWin::revealFileInRow(int64_t row)
{
    const ProcessingResultPtr r = resultOfRow(row);
    if (!r || reportedGone(this, *r->f))
        return;
    // The file manager's answer and the opener's end are awaited on the
    // event loop; the window goes on meanwhile.
    const FolderItemPtr folder = r->f->Parent();
    const QString what = QStringLiteral("The folder \u201C%1\u201D")
                             .arg(folder ? folder->DisplayName() : r->f->DisplayName());
    FinderAppleEvents::RevealItemInFinder(r->f, true, this, [this, what](bool shown) {
        // Neither a file manager nor the desktop's opener could show it.
        if (!shown)
            Application::ReportNotOpened(this, what);
    });
}

void MainWin::showResourceContentsOfRow(int64_t row)
{
    const ProcessingResultPtr r = resultOfRow(row);
    if (!r || reportedGone(this, *r->f))
        return;
    try {
        // A fork whose length cannot be read (-1) still gets a browser: it
        // reports for itself what it cannot open.
        if (Helpers::ResourceForkLength(r->f) == 0) {
            RowCommandServices::Beep();
            RowCommandServices::MsgBox(this, QStringLiteral("The file has no resource fork"));
            return;
        }
        RowCommandServices::OpenResourceBrowser(r->f);
    } catch (...) {
        // Reading the companion failed (out of memory, say): said, and the
        // window goes on.
        try {
            RowCommandServices::Beep();
            RowCommandServices::MsgBox(this, QStringLiteral("Failed to read resources of ") +
                                                 r->f->DisplayName());
        } catch (...) {
        }
    }
}

void MainWin::quicklookFileInRow(int64_t row)
{
    const ProcessingResultPtr r = resultOfRow(row);
    if (r && !reportedGone(this, *r->f))
        RowCommandServices::QuickLookShowFiles({r->f}, this);
}

void MainWin::queueRowForUpdate(int64_t row)
{
    // The row's file is queued with every change the row waits for (a
    // folder that was busy may have kept the extension from being added),
    // in the folder it was listed in.
    const ProcessingResultPtr r = resultOfRow(row);
    if (!r || reportedGone(this, *r->f))
        return;
    if (!r->canUpdate) {
        RowCommandServices::Beep();
        return;
    }
    AddFileForProcessing(r->f, updateFlagsFor(*r), false, r->place);
}

// ---- File menu ----

bool MainWin::_FileOpen_Action()
{
    openFileInRow(lb->ListIndex());
    return false;
}

bool MainWin::_FileRevealinFinder_Action()
{
    revealFileInRow(lb->ListIndex());
    return false;
}

bool MainWin::_FileQuickLook_Action()
{
    quicklookFileInRow(lb->ListIndex());
    return false;
}

bool MainWin::_FileShowResources_Action()
{
    showResourceContentsOfRow(lb->ListIndex());
    return false;
}

// ---- The Quick Look panel's owner side ----

FolderItemPtr MainWin::MoveSelectionForQuickLook(int64_t keyCode)
{
    const int index = lb->ListIndex();
    int next = index;
    if (keyCode == kKeyDownArrow || keyCode == kKeyRightArrow) {
        if (index < lb->ListCount() - 1)
            next = index + 1;
    } else if (index > 0) {
        next = index - 1;
    }
    // The selection stops at both ends; it never wraps.
    if (next == index)
        return nullptr;
    lb->setListIndex(next);
    const ProcessingResultPtr r = mRows->RowTag(next);
    return r ? r->f : nullptr;
}

void MainWin::OpenSelected()
{
    openFileInRow(lb->ListIndex());
}

void MainWin::RestoreFocus()
{
    // The panel's hook when it closes itself; the list keeps its focus.
}
