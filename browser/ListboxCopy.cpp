#include "browser/ListboxCopy.h"

#include "app/FileTypes1.h"
#include "app/ListCellDelegate.h"
#include "browser/RowCommandServices.h"
#include "framework/MenuDispatcher.h"

#include <QAction>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QStringDecoder>
#include <QUrl>

ListboxCopy::ListboxCopy(ResultListModel *model, QWidget *parent)
    : QTableView(parent), modifierState([] { return QGuiApplication::queryKeyboardModifiers(); }),
      mModel(model)
{
    setModel(model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setShowGrid(false);
    setWordWrap(false);
    setSortingEnabled(false);
    setDragEnabled(false);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    // Tab leaves the list for the window's next control.
    setTabKeyNavigation(false);
    setTextElideMode(Qt::ElideMiddle);

    // The list is drawn at 11 pixels, a classic screen's 11 points at 72
    // dpi: the size its column widths were made for. (11 points on a 96-dpi
    // screen are about 15 pixels, where extensions and statuses would not
    // fit.)
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    // A cell its column cuts (a long path, an error's reason) tells its full
    // text as its tooltip.
    setItemDelegate(new ListCellDelegate(this));

    verticalHeader()->hide();
    // Fixed row heights keep layout cost flat however many rows there are.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

    // "*,140,80,120": the first column takes what the others leave.
    QHeaderView *h = horizontalHeader();
    h->setStretchLastSection(false);
    h->setSectionsMovable(false);
    h->setSortIndicatorShown(false);
    // The headings look the same whichever row is selected.
    h->setHighlightSections(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setSectionResizeMode(ResultListModel::Location, QHeaderView::Stretch);
    h->resizeSection(ResultListModel::Type, 140);
    h->resizeSection(ResultListModel::NewExt, 80);
    h->resizeSection(ResultListModel::Status, 120);

    MenuDispatcher &d = MenuDispatcher::instance();
    d.bind(this, QStringLiteral("EditCopy"), [this] { return _EditCopy_Action(); });
    // An empty list has nothing to copy.
    d.setEnabler(this, [this] {
        MenuDispatcher::instance().enable(QStringLiteral("EditCopy"), ListCount() > 0);
    });

    auto *optionCopy = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C), this);
    optionCopy->setContext(Qt::WidgetShortcut);
    connect(optionCopy, &QShortcut::activated, this, [this] { copyWithHeld(mOptionChosen); });
    auto *shiftCopy = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this);
    shiftCopy->setContext(Qt::WidgetShortcut);
    connect(shiftCopy, &QShortcut::activated, this, [this] { copyWithHeld(mShiftChosen); });
}

void ListboxCopy::copyWithHeld(bool &held)
{
    MenuDispatcher &d = MenuDispatcher::instance();
    d.updateEnabling();
    const QAction *copy = d.item(QStringLiteral("EditCopy"));
    if (!copy || !copy->isEnabled())
        return;
    const QScopedValueRollback<bool> counted(held, true);
    d.dispatch(QStringLiteral("EditCopy"));
}

int ListboxCopy::ListIndex() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ListboxCopy::setListIndex(int row)
{
    if (row < 0 || row >= ListCount()) {
        clearSelection();
        return;
    }
    selectRow(row);
}

bool ListboxCopy::hasSelectedRow() const
{
    const int i = ListIndex();
    return i >= 0 && i < ListCount();
}

bool ListboxCopy::_EditCopy_Action()
{
    const Qt::KeyboardModifiers mods = modifierState();
    const bool shift = mShiftChosen || mods.testFlag(Qt::ShiftModifier);
    const bool option = mOptionChosen || mods.testFlag(Qt::AltModifier);
    const bool selected = hasSelectedRow();

    // The clipboard's text is the file's path itself; the file URL keeps
    // every byte, percent-encoded.
    if (selected && !option && !shift) {
        const ProcessingResultPtr r = mModel->RowTag(ListIndex());
        auto data = std::make_unique<QMimeData>();
        data->setText(copiedPath(*r, false));
        const QByteArray url = r->f->URLPath().toUtf8();
        data->setData(QStringLiteral("public.file-url"), url);
        // The form in which file URLs travel between programs here.
        data->setData(QStringLiteral("text/uri-list"), url + "\r\n");
        QGuiApplication::clipboard()->setMimeData(data.release());
        return true;
    }
    if (!option && ListCount() > 0) {
        QStringList paths;
        paths.reserve(ListCount());
        for (int i = 0; i < ListCount(); ++i)
            paths << copiedPath(*mModel->RowTag(i), true);
        QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
        return true;
    }
    // No rows, no selected row, or a row without a description: there is
    // nothing to copy, and the clipboard keeps what it holds.
    const QString description =
        selected && option ? mModel->RowTag(ListIndex())->typeFromFileCmd : QString();
    if (description.isEmpty()) {
        RowCommandServices::Beep();
        return true;
    }
    QGuiApplication::clipboard()->setText(description);
    return true;
}

QString ListboxCopy::copiedPath(const ProcessingResult &r, bool inList)
{
    const QByteArray path = r.f->NativePath();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(path);
    if (utf8.hasError())
        return r.f->URLPath();
    if (inList)
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"))
            .replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return text;
}

QModelIndex ListboxCopy::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Home and End go to the first and the last row, as in Qt's own lists
    // (the table's own go to the first and last column of the row).
    if (action == MoveHome || action == MoveEnd)
        modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
}

bool ListboxCopy::event(QEvent *event)
{
    const bool handled = QTableView::event(event);
    // The view claims the copy keys for its own cell copy; Edit > Copy is
    // the list's copy, so the menu shortcut must win.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
        event->ignore();
    return handled;
}

void ListboxCopy::keyPressEvent(QKeyEvent *event)
{
    if (keyDown)
        keyDown(event);
    // Space is the window's (Quick Look); the view's own Space would select
    // the row that has the keyboard focus.
    if (event->key() == Qt::Key_Space)
        return;
    QTableView::keyPressEvent(event);
}

void ListboxCopy::dragEnterEvent(QDragEnterEvent *event)
{
    FileTypes1::acceptAsCopy(event);
}

void ListboxCopy::dragMoveEvent(QDragMoveEvent *event)
{
    FileTypes1::acceptAsCopy(event);
}

void ListboxCopy::dropEvent(QDropEvent *event)
{
    if (FileTypes1::acceptAsCopy(event) && dropObject)
        dropObject(event->mimeData());
}
