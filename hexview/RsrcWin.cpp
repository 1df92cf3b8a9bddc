#include "hexview/RsrcWin.h"

#include "app/FileTypes1.h"
#include "app/ListCellDelegate.h"
#include "app/MenuBar1.h"
#include "carbon/ResourceForkFormat.h"
#include "forks/ForkStore.h"
#include "forks/Lookup.h"
#include "framework/MacRoman.h"
#include "framework/MenuDispatcher.h"
#include "hexview/HexBeep.h"
#include "hexview/HexWin.h"
#include "resfork/Errors.h"
#include "resfork/Helpers.h"
#include "resfork/MacResourceFork.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QMenuBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using ResourceForkReplacement::MacResourceFork;

namespace {

// The raw bytes of a resource's name, kept beside its Mac Roman text so
// that looking it up by name uses exactly the fork's bytes.
constexpr int kNameBytesRole = Qt::UserRole;
// The resource's place in its type's list: two resources may share an ID,
// and each row shows its own.
constexpr int kIndexRole = Qt::UserRole + 1;
constexpr int kSizeColumnWidth = 50;

QTreeWidget *makeList(QWidget *parent, const QStringList &headings)
{
    auto *list = new QTreeWidget(parent);
    list->setColumnCount(int(headings.size()));
    list->setHeaderLabels(headings);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSortingEnabled(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->header()->setSectionsMovable(false);
    list->header()->setSectionResizeMode(QHeaderView::Fixed);
    list->header()->setStretchLastSection(true);
    return list;
}

// The row that is selected, or nullptr.
QTreeWidgetItem *selectedRow(const QTreeWidget *list)
{
    const QList<QTreeWidgetItem *> rows = list->selectedItems();
    return rows.isEmpty() ? nullptr : rows.first();
}

void msgBox(QWidget *owner, const QString &message, const QString &explanation = QString())
{
    Helpers::ShowMessageDialog(owner, QString(), QString(), QString(), QString(), message,
                               explanation, false);
}

// A fork that is there but could not be opened (a damaged companion or
// map, a companion that could not be read) would otherwise look like a
// file without resources. An empty fork entry, as companions made on a Mac
// carry for files without resources, is no fork.
void requireReadableFork(const MacResourceFork &fork, const FolderItemPtr &f)
{
    if (fork.IsOpen())
        return;
    QByteArray bytes;
    QString error;
    switch (forks::readResourceFork(f->NativePath(), bytes, &error)) {
    case forks::Status::Absent: {
        // No fork is an empty list only for a file that is there: one
        // deleted or moved since it was listed says so.
        struct stat st {};
        if (forks::lookAt(f->NativePath(), st) != forks::Lookup::Present)
            throw resfork::IOException(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    case forks::Status::Ok: {
        if (bytes.isEmpty())
            return;
        rsrcfork::ResourceMap map;
        const rsrcfork::FormatError why = rsrcfork::parse(bytes, map, rsrcfork::ItemBytes::Locate);
        throw resfork::IOException(why == rsrcfork::FormatError::None
                                       ? QStringLiteral("damaged resource fork")
                                       : QStringLiteral("damaged resource fork (%1)")
                                             .arg(QLatin1String(rsrcfork::errorText(why))));
    }
    case forks::Status::Malformed:
    case forks::Status::IoError:
    case forks::Status::Busy:
        throw resfork::IOException(error);
    }
}

// A symlink whose target is gone is left unresolved by FolderItem::Child;
// such an alias counts as missing.
bool targetExists(const FolderItem &f)
{
    struct stat st {};
    return ::stat(f.NativePath().constData(), &st) == 0;
}

} // namespace

RsrcWin::RsrcWin(QWidget *parent) : QMainWindow(parent)
{
    // The menu bar comes before the window's other properties.
    MenuBar1::instance().installOn(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Resource Browser"));

    auto *central = new QWidget(this);
    auto *layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    // The gap between the lists stays 12 pixels at every window size; the
    // type list keeps its width and the resource list takes the rest.
    layout->setSpacing(12);
    mListBox1 = makeList(central, {QString()});
    mListBox1->setHeaderHidden(true);
    mListBox1->setFixedWidth(65);
    mListBox2 =
        makeList(central, {QStringLiteral("ID"), QStringLiteral("Size"), QStringLiteral("Name")});
    mListBox2->setColumnWidth(0, 50);
    mListBox2->setColumnWidth(1, kSizeColumnWidth);
    // Its columns may be widened, and a cell they cut tells its text.
    mListBox2->header()->setSectionResizeMode(QHeaderView::Interactive);
    mListBox2->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mListBox2->setItemDelegate(new ListCellDelegate(mListBox2));
    layout->addWidget(mListBox1);
    layout->addWidget(mListBox2, 1);
    setCentralWidget(central);
    setTabOrder(mListBox1, mListBox2);
    // The sizes are the content's, below the window's own menu bar, which
    // takes the height it needs at this width (it may wrap).
    QMenuBar *menus = menuBar();
    int bar = menus->isNativeMenuBar() ? 0 : menus->heightForWidth(300);
    if (bar < 0)
        bar = menus->sizeHint().height();
    setMinimumSize(64, 64 + bar);
    setMaximumSize(32000, 32000 + bar);
    resize(300, 300 + bar);

    connect(mListBox1, &QTreeWidget::itemSelectionChanged, this, [this] { ListBox1_Change(); });
    connect(mListBox2, &QTreeWidget::itemSelectionChanged, this, [this] { ListBox2_Change(); });
    connect(mListBox2, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *, int) { ListBox2_DoubleClick(); });
    MenuDispatcher::instance().bind(this, QStringLiteral("FileClose"),
                                    [this] { return _FileClose_Action(); });
    Open();
    show();
}

RsrcWin::~RsrcWin() = default;

void RsrcWin::Open()
{
    // Any file or folder may be dropped; folders are turned away on drop.
    setAcceptDrops(true);
}

void RsrcWin::dragEnterEvent(QDragEnterEvent *event)
{
    FileTypes1::acceptAsCopy(event);
}

void RsrcWin::dragMoveEvent(QDragMoveEvent *event)
{
    FileTypes1::acceptAsCopy(event);
}

void RsrcWin::dropEvent(QDropEvent *event)
{
    if (!FileTypes1::acceptAsCopy(event))
        return;
    // The items are shown once the drop has returned: a message box opened
    // here would hold the application the drag came from in the drag.
    QTimer::singleShot(0, this, [this, items = FileTypes1::draggedItems(event->mimeData())] {
        DropObject(items);
    });
}

void RsrcWin::DropObject(const std::vector<FolderItemPtr> &items)
{
    for (FolderItemPtr f : items) {
        if (f->Alias()) {
            const FolderItemPtr parent = f->Parent();
            f = parent ? parent->Child(f->Name()) : nullptr;
        }
        if (!f || !f->Exists() || !targetExists(*f))
            continue;
        // Bundles are folders too, and an alias of a folder resolved to it.
        if (f->Directory()) {
            msgBox(this, QStringLiteral("Can't handle directories or bundles (this includes "
                                        ".app items)"));
            continue;
        }
        ShowRsrc(f);
    }
}

bool RsrcWin::_FileClose_Action()
{
    close();
    return false;
}

bool RsrcWin::ShowRsrc(const FolderItemPtr &f)
{
    try {
        // The fork shown before stays until the new one has opened, so that a
        // failure leaves the lists and their fork together.
        auto fork = std::make_unique<MacResourceFork>(f, false);
        requireReadableFork(*fork, f);
        rsrc = std::move(fork);
        listTypes();
        show();
        raise();
        activateWindow();
        return true;
    } catch (const resfork::IOException &e) {
        // The reader's reason goes below the message.
        msgBox(this,
               QStringLiteral("Failed to read resources of ") + (f ? f->DisplayName() : QString()),
               e.Message());
        return false;
    } catch (...) {
        msgBox(this,
               QStringLiteral("Failed to read resources of ") + (f ? f->DisplayName() : QString()));
        return false;
    }
}

void RsrcWin::listTypes()
{
    // Clearing a selected row is a selection change with no row left: the
    // resource list empties with it.
    const bool hadSelection = selectedRow(mListBox1) != nullptr;
    {
        const QSignalBlocker blocker(mListBox1);
        mListBox1->clear();
    }
    if (hadSelection)
        ListBox1_Change();
    if (!rsrc)
        return;
    QList<QTreeWidgetItem *> rows;
    for (const QString &type : rsrc->ResourceTypes())
        rows.append(new QTreeWidgetItem(QStringList{type}));
    mListBox1->addTopLevelItems(rows);
}

void RsrcWin::ListBox1_Change()
{
    const QTreeWidgetItem *row = selectedRow(mListBox1);
    listRsrcsOfType(row ? row->text(0) : QString());
}

void RsrcWin::listRsrcsOfType(const QString &type)
{
    currType = type;
    {
        // Emptying the list is not a resource selection for the name test.
        const QSignalBlocker blocker(mListBox2);
        mListBox2->clear();
    }
    if (!rsrc || type.isEmpty())
        return;
    // Every row from the map in one pass, added at once: no resource's data
    // is read to list it.
    QList<QTreeWidgetItem *> rows;
    qlonglong index = 0;
    // Resources that share a name share its bytes and its text: a fork of
    // many same-named resources costs a row each, not a name each.
    QHash<QByteArray, QString> names;
    qint64 largest = 0;
    for (const MacResourceFork::ResourceSummary &r : rsrc->Resources(type)) {
        auto name = names.constFind(r.name);
        if (name == names.constEnd())
            name = names.insert(r.name, macroman::decode(r.name));
        auto *row =
            new QTreeWidgetItem(QStringList{QString::number(r.id), QString::number(r.size), *name});
        row->setData(0, kIndexRole, index++);
        row->setData(2, kNameBytesRole, name.key());
        rows.append(row);
        largest = std::max<qint64>(largest, r.size);
    }
    mListBox2->addTopLevelItems(rows);
    // The Size column is widened for the longest size it shows, never
    // narrowed below its default.
    const int sizeWidth = mListBox2->fontMetrics().horizontalAdvance(QString::number(largest)) +
                          2 * mListBox2->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    mListBox2->setColumnWidth(1, std::max(kSizeColumnWidth, sizeWidth));
}

void RsrcWin::ListBox2_Change()
{
    const QTreeWidgetItem *row = selectedRow(mListBox2);
    if (!row)
        return;
    testNameAccess(row->data(2, kNameBytesRole).toByteArray(),
                   row->data(0, kIndexRole).toLongLong());
}

void RsrcWin::testNameAccess(const QByteArray &name, int64_t index)
{
    if (name.isEmpty() || !rsrc)
        return;
    // A name that leads to other bytes (an earlier resource of the type
    // with the same name) is pointed out with a beep.
    if (rsrc->GetNamedResource(currType, name) != rsrc->GetIndResource(currType, index))
        hexview::Beep();
}

void RsrcWin::ListBox2_DoubleClick()
{
    const QTreeWidgetItem *row = selectedRow(mListBox2);
    if (!row)
        return;
    showData(row->data(0, kIndexRole).toLongLong(), row->text(0).toLongLong());
}

void RsrcWin::showData(int64_t index, int64_t id)
{
    const QByteArray data = rsrc ? rsrc->GetIndResource(currType, index) : QByteArray();
    if (data.isEmpty()) {
        hexview::Beep();
        msgBox(this, QStringLiteral("There is no data in this resource"));
        return;
    }
    // The data window owns itself (deleted on close) and its own copy of
    // the bytes; this window keeps no reference to it.
    auto *win = new HexWin;
    win->ShowData(data, currType + QStringLiteral(" #") + QString::number(id));
}
