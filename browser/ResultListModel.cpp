#include "browser/ResultListModel.h"

#include "app/LogText.h"

namespace {

// How much of a path a row shows: its start and its end around an
// ellipsis. The view lays a cell's text out whole on every paint and every
// tooltip check, so a path of a few hundred kilobytes would cost that much
// shaping each time; the full path stays in the row for Copy, Reveal and
// the log.
constexpr qsizetype kShownHead = 200;
constexpr qsizetype kShownTail = 199;
// Bytes escaped at each end of a longer path: at least the characters kept
// there, since no UTF-8 character takes more than four bytes.
constexpr qsizetype kEndBytes = 4 * (kShownHead + 8);

// A path as the list shows it: control characters (a line feed would cut
// the row's text) and bytes that are not UTF-8 are escaped as in the log,
// and a long path is cut in its middle.
QString shownPath(const QByteArray &path)
{
    QString head, tail;
    if (path.size() <= 2 * kEndBytes) {
        head = QString::fromUtf8(logtext::escaped(path));
        if (head.size() <= kShownHead + 1 + kShownTail)
            return head;
        tail = head;
    } else {
        // A character cut at either end is escaped byte by byte there, far
        // from the part that is kept.
        head = QString::fromUtf8(logtext::escaped(path.left(kEndBytes)));
        tail = QString::fromUtf8(logtext::escaped(path.right(kEndBytes)));
    }
    qsizetype headLength = qMin(head.size(), kShownHead);
    if (headLength > 0 && head.at(headLength - 1).isHighSurrogate())
        --headLength;
    qsizetype tailLength = qMin(tail.size(), kShownTail);
    if (tailLength > 0 && tail.at(tail.size() - tailLength).isLowSurrogate())
        --tailLength;
    return head.left(headLength) + QChar(0x2026) + tail.right(tailLength);
}

} // namespace

ResultListModel::ResultListModel(QObject *parent) : QAbstractTableModel(parent) {}

int ResultListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : mAnnouncedRows;
}

int ResultListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= mAnnouncedRows)
        return {};
    return Cell(index.row(), index.column());
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Location:
        return QStringLiteral("Location");
    case Type:
        return QStringLiteral("Type");
    case NewExt:
        return QStringLiteral("New Ext");
    case Status:
        return QStringLiteral("Status");
    default:
        return {};
    }
}

ProcessingResultPtr ResultListModel::RowTag(int row) const
{
    return row >= 0 && row < static_cast<int>(mRows.size()) ? mRows[row].tag : nullptr;
}

QByteArray ResultListModel::locationBytes(int row) const
{
    return row >= 0 && row < static_cast<int>(mRows.size()) ? mRows[row].location : QByteArray();
}

QString ResultListModel::Cell(int row, int column) const
{
    if (row < 0 || row >= static_cast<int>(mRows.size()))
        return {};
    const Row &r = mRows[row];
    switch (column) {
    case Location:
        return r.locationText;
    case Type:
        return r.type;
    case NewExt:
        return r.newExt;
    case Status:
        return r.status;
    default:
        return {};
    }
}

int ResultListModel::findPath(const QByteArray &path) const
{
    return mIndex.value(path, -1);
}

void ResultListModel::enter(const ProcessingResultPtr &result, const QString &typeText)
{
    const QByteArray cur = result->f->NativePath();
    const QByteArray &path = result->path;
    int row = findPath(path);
    if (row >= 0 && path != cur) {
        // The engine renamed the file since it was examined: the row keeps
        // its place and shows the new path.
        mIndex.remove(path);
        mIndex.insert(cur, row);
        mRows[row].location = cur;
        mRows[row].locationText = shownPath(cur);
    }
    if (row < 0) {
        row = static_cast<int>(mRows.size());
        mRows.push_back(Row{cur, shownPath(cur), {}, {}, {}, nullptr});
        mIndex.insert(cur, row);
    }
    Row &r = mRows[row];
    r.type = typeText;
    r.newExt = result->newExt;
    r.status = result->status;
    r.tag = result;
    if (row < mAnnouncedRows) {
        mChangedFirst = mChangedFirst < 0 ? row : qMin(mChangedFirst, row);
        mChangedLast = qMax(mChangedLast, row);
    }
}

void ResultListModel::endBatch()
{
    if (mChangedFirst >= 0) {
        emit dataChanged(index(mChangedFirst, 0), index(mChangedLast, ColumnCount - 1));
        mChangedFirst = mChangedLast = -1;
    }
    const int total = static_cast<int>(mRows.size());
    if (total > mAnnouncedRows) {
        beginInsertRows({}, mAnnouncedRows, total - 1);
        mAnnouncedRows = total;
        endInsertRows();
    }
}

void ResultListModel::reserveFor(int rows)
{
    const qsizetype wanted = static_cast<qsizetype>(mRows.size()) + rows;
    if (wanted > mIndex.capacity())
        mIndex.reserve(qMax(wanted, mIndex.capacity() + mIndex.capacity() / 2));
}

void ResultListModel::clear()
{
    beginResetModel();
    mRows.clear();
    mIndex.clear();
    mAnnouncedRows = 0;
    mChangedFirst = mChangedLast = -1;
    endResetModel();
}
