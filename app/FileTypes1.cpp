/*
 * Decides which drags and drops a window takes, under a single file type whose name serves as the
 * whole type list. draggedItems turns a drag's URLs into folder items, acceptsDrag requires the
 * type list to equal that name and at least one item, and acceptAsCopy applies both to a drop
 * event together with the source's permission to copy.
 */
#include "app/FileTypes1.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace FileTypes1 {

const FileType &Any()
{
    static const FileType any{QStringLiteral("special/any"),
                              QString(),
                              QStringLiteral("????"),
                              QStringLiteral("????"),
                              QString(),
                              true,
                              QString()};
    return any;
}

QString All()
{
    return Any().Name;
}

std::vector<FolderItemPtr> draggedItems(const QMimeData *data)
{
    std::vector<FolderItemPtr> items;
    if (!data)
        return items;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        // The encoded form keeps the bytes of names that are not UTF-8.
        if (FolderItemPtr f = FolderItem::fromURL(url.toString(QUrl::FullyEncoded)))
            items.push_back(std::move(f));
    }
    return items;
}

bool acceptsDrag(const QString &typeList, const QMimeData *data)
{
    // Any other type list is refused before the drag's URLs are read.
    if (typeList != All())
        return false;
    return !draggedItems(data).empty();
}

bool acceptAsCopy(QDropEvent *event)
{
    if (!event->possibleActions().testFlag(Qt::CopyAction) ||
        !acceptsDrag(All(), event->mimeData())) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace FileTypes1
