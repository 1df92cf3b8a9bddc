#pragma once
// The cells of the result list and of the Resource Browser's resource list:
// drawn as the style draws them, and a cell whose text its column cuts tells
// its full text as its tooltip (a cut extension, status, size or name could
// not be read otherwise). A cell shown whole has none.
#include <QStyledItemDelegate>

class ListCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    // Whether the cell's text is wider than the room the style leaves it,
    // so that it is drawn cut. option: the view's option for the cell.
    bool isCut(const QStyleOptionViewItem &option, const QModelIndex &index) const;
};
