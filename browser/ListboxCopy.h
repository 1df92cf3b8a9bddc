#pragma once
// The browser window's result list: a single-selection table over a
// ResultListModel that handles Edit > Copy while it has the focus.
//
// Copy puts on the clipboard, by the Shift and Alt (Option) keys at the
// moment of copying: the selected row's path plus its file URL under
// "public.file-url" and "text/uri-list" (no modifier); every row's path,
// one per line (Shift, or no row selected); the selected row's file-type
// description (Alt). A path is copied as it is, not escaped as the list
// shows it; in the list of every row a line feed or carriage return in a
// name is written "\n" or "\r", so each path keeps its one line. A path
// that is not UTF-8 cannot be text and is copied as its file URL. Where there
// is nothing to copy (no rows; Alt without a selected row or on a row
// without a description) it beeps and leaves the clipboard as it was; Copy
// is disabled while the list is empty.
//
// Alt cannot be held while choosing from a menu on Linux desktops (it
// closes the menu, and window managers take Alt-clicks), so Ctrl+Alt+C
// chooses Copy with Alt counted as held, as Ctrl+C chooses plain Copy;
// Ctrl+Shift+C chooses it with Shift counted as held (every row). Tab moves
// the focus on to the window's next control, not from cell to cell.
#include "browser/ResultListModel.h"

#include <QTableView>

#include <functional>

class ListboxCopy final : public QTableView {
    Q_OBJECT
public:
    explicit ListboxCopy(ResultListModel *model, QWidget *parent = nullptr);

    ResultListModel *rows() const { return mModel; }
    int ListCount() const { return mModel->rowCount(); }
    // The selected row, or -1.
    int ListIndex() const;
    void setListIndex(int row);
    bool hasSelectedRow() const;

    // The modifier keys as they are now; tests replace it.
    std::function<Qt::KeyboardModifiers()> modifierState;

    // Handlers the window sets.
    std::function<void(QKeyEvent *)> keyDown;
    std::function<void(const QMimeData *)> dropObject;

    // The menu handler of EditCopy; true when the command is done.
    bool _EditCopy_Action();

    // A row's path as Copy puts it on the clipboard's text: the path itself,
    // or its file URL when it is not UTF-8; inList: one line of the list of
    // every row, with line breaks escaped.
    static QString copiedPath(const ProcessingResult &r, bool inList);

protected:
    bool event(QEvent *event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Chooses Edit > Copy as its shortcut would, with the key whose flag
    // `held` is (mOptionChosen, mShiftChosen) counted as held.
    void copyWithHeld(bool &held);

    ResultListModel *mModel;
    bool mOptionChosen = false;
    bool mShiftChosen = false;
};
