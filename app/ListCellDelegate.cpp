#include "app/ListCellDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QToolTip>

bool ListCellDelegate::isCut(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    if (cell.text.isEmpty())
        return false;
    const QWidget *view = cell.widget;
    const QStyle *style = view ? view->style() : QApplication::style();
    // The style draws the text inside its text rectangle less the focus
    // frame's margin on each side, and cuts what is wider than that.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view);
    return QFontMetricsF(cell.font).horizontalAdvance(cell.text) > text.width() - 2 * margin;
}

bool ListCellDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                 const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (!isCut(option, index)) {
        QToolTip::hideText();
        return true;
    }
    // Shown until the pointer leaves the cell.
    QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(),
                       option.rect);
    return true;
}
