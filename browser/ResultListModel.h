#pragma once
// The rows of a browser window's list: one row per file path, with the
// columns "Location", "Type", "New Ext" and "Status" and the file's latest
// ProcessingResult as the row's tag. A path-to-row index finds a listed
// path at once, so large lists stay responsive. Paths are compared as
// bytes, letter case included. A row's Location shows a long path's start
// and end around an ellipsis, a few hundred characters at most, so a view
// lays out a bounded text whatever the path's length. Rows are only ever appended or all removed,
// so a row's index never changes while it exists.
#include "engine/ProcessingResult.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QString>

#include <deque>

class ResultListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Location = 0, Type = 1, NewExt = 2, Status = 3, ColumnCount = 4 };

    explicit ResultListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Row access; nullptr / empty for a row that does not exist.
    ProcessingResultPtr RowTag(int row) const;
    QByteArray locationBytes(int row) const;
    QString Cell(int row, int column) const;

    // The row listing the path, or -1.
    int findPath(const QByteArray &path) const;
    bool hasPath(const QByteArray &path) const { return mIndex.contains(path); }
    int pathCount() const { return static_cast<int>(mIndex.size()); }

    // Enters one result: a row for a new path, or the row that lists the
    // path as examined (relabelled when the file was renamed since). The
    // type text is the caller's. Views hear of the changes at endBatch().
    void enter(const ProcessingResultPtr &result, const QString &typeText);
    // Announces the rows added and changed since the last call.
    void endBatch();
    // Makes room for rows more paths, so a large batch does not grow the
    // index step by step. The index grows at least by half its size each
    // time (each growth rehashes every path), so ticks that bring a few
    // hundred rows each rehash the listed ones a bounded number of times
    // in all; the rows themselves are stored in chunks and never move.
    void reserveFor(int rows);

    // Clear List: removes every row and every index entry.
    void clear();

private:
    struct Row {
        QByteArray location;
        QString locationText; // for display, bounded; made once
        QString type;
        QString newExt;
        QString status;
        ProcessingResultPtr tag;
    };
    std::deque<Row> mRows; // chunked: appending never moves a listed row
    QHash<QByteArray, int> mIndex;
    int mAnnouncedRows = 0; // rows the views know of
    int mChangedFirst = -1; // known rows changed since the last announcement
    int mChangedLast = -1;
};
