#pragma once
// Small byte-path file helpers for tests (paths stay bytes, so names that
// are not valid UTF-8 work).
#include <QByteArray>

#include <QList>
#include <algorithm>
#include <map>
#include <utility>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testfiles {

inline bool writeFile(const QByteArray &path, const QByteArray &data, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data.constData(), data.size()) == data.size();
    return ::close(fd) == 0 && ok;
}

// The file's bytes; a null QByteArray when it cannot be read.
inline QByteArray readFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray data(0, '\0');
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, n);
    ::close(fd);
    return data;
}

inline bool exists(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Every name in a folder but "." and "..".
inline QList<QByteArray> namesIn(const QByteArray &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry of a folder: its mode and bytes.
inline std::map<QByteArray, std::pair<mode_t, QByteArray>> entriesOf(const QByteArray &folder)
{
    std::map<QByteArray, std::pair<mode_t, QByteArray>> entries;
    for (const QByteArray &name : namesIn(folder)) {
        struct stat st {};
        ::lstat((folder + '/' + name).constData(), &st);
        entries[name] = {st.st_mode, readFile(folder + '/' + name)};
    }
    return entries;
}

inline mode_t permissions(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

} // namespace testfiles
