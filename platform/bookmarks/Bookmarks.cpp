#include "bookmarks/Bookmarks.h"

#include "corefoundation/StreamEngine.h"
#include "forks/FileBytes.h"
#include "forks/ForkStore.h"

#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace bookmarks {
namespace {

// Replaces the data fork through the file streams' replacement: a hidden
// temporary file in the same folder, flushed and renamed over the file only
// while the path still names the file that was opened (never a symlink or
// anything but a regular file); the file keeps its mode and owner.
bool replaceDataFork(const QByteArray &path, const QByteArray &data, bool &busy)
{
    const std::unique_ptr<cfstream::Engine> out = cfstream::fileWriter(path);
    if (out->open() != 0)
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
    for (int64_t done = 0; done < data.size();) {
        const int64_t n = out->write(bytes + done, data.size() - done);
        if (n <= 0) {
            out->discard();
            return false;
        }
        done += n;
    }
    const int closed = out->close();
    busy = closed == EWOULDBLOCK;
    return closed == 0;
}

bool setAliasFlag(const QByteArray &path, bool &busy)
{
    QByteArray info;
    switch (forks::readFinderInfo(path, info)) {
    case forks::Status::Ok:
        break;
    case forks::Status::Absent:
        info = QByteArray(forks::kFinderInfoSize, '\0');
        break;
    default: // never overwrite a companion we cannot read
        return false;
    }
    if (forks::finderInfoFlags(info) & forks::kIsAlias)
        return true;
    info[8] = char(uint8_t(info[8]) | (forks::kIsAlias >> 8));
    const forks::Status written = forks::writeFinderInfo(path, info);
    busy = written == forks::Status::Busy;
    return written == forks::Status::Ok;
}

} // namespace

QByteArray ReadBookmarkDataFromFile(const QByteArray &path)
{
    QByteArray data;
    if (!filebytes::readRegularFile(path, kMaxBookmarkSize, data) || !data.startsWith("book"))
        return QByteArray();
    return data;
}

bool WriteBookmarkDataToFile(const QByteArray &data, const QByteArray &path, int options,
                             bool *busy)
{
    bool given = false;
    bool &lockGivenUp = busy ? *busy : given;
    lockGivenUp = false;
    if (options != 0 || data.isEmpty() || data.size() > kMaxBookmarkSize)
        return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    QByteArray current;
    if (!filebytes::readRegularFile(path, kMaxBookmarkSize, current) || current != data) {
        if (!replaceDataFork(path, data, lockGivenUp))
            return false;
    }
    return setAliasFlag(path, lockGivenUp);
}

} // namespace bookmarks
