#pragma once
// The folder part of a path, the one way every writer finds where its
// temporary files and locks go, and the one way a name is joined to its
// folder's path.
#include <QByteArray>

namespace forks {

// The folder that holds `path`, as dirname(3) gives it: "." for a bare name,
// "/" for an entry of the root; trailing slashes are no part of the name.
inline QByteArray folderOf(const QByteArray &path)
{
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    qsizetype slash = path.lastIndexOf('/', end - 1);
    if (slash < 0)
        return QByteArrayLiteral(".");
    while (slash > 0 && path[slash - 1] == '/')
        --slash;
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// `name` in the folder `folder`: one slash between them, none added after
// a folder path that ends in one ("/" for the root).
inline QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

} // namespace forks
