/*
 * Thin wrappers over POSIX and attribute-list calls on byte paths, each acting on the path itself
 * without following a symlink, and turning the call's outcome into a plain number or flag.
 */
#include "BSD.h"

#include "forks/ExaminationCache.h"
#include "forks/FileModes.h"
#include "foundation/AttrList.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace BSD {

int64_t ResourceForkLength(const QByteArray &nativePath)
{
    attrlist request;
    std::memset(&request, 0, sizeof request);
    request.bitmapcount = ATTR_BIT_MAP_COUNT;
    request.fileattr = ATTR_FILE_RSRCLENGTH;
    // The reply holds a 4-byte total length, then the fork length as an off_t: 12 bytes when
    // filled as asked.
    char reply[12] = {};
    const int result =
        getattrlist(nativePath.constData(), &request, reply, sizeof reply, FSOPT_NOFOLLOW);
    if (result != 0)
        return result;
    uint32_t length = 0;
    std::memcpy(&length, reply, sizeof length);
    if (length != sizeof reply)
        return -1;
    off_t forkLength = 0;
    std::memcpy(&forkLength, reply + 4, sizeof forkLength);
    return forkLength;
}

int64_t chmod(const QByteArray &nativePath, int64_t mode)
{
    const forks::FileChangeNote changed;
    // Only the permission, setuid, setgid and sticky bits pass: a mode of 0100644 becomes 0644.
    if (const int err = forks::filemodes::changeModeOf(nativePath, mode_t(mode) & 07777)) {
        errno = err;
        return -1;
    }
    return 0;
}

bool lstat_get_mode(const QByteArray &nativePath, uint16_t &mode)
{
    struct stat st {};
    if (::lstat(nativePath.constData(), &st) != 0)
        return false;
    mode = uint16_t(st.st_mode);
    return true;
}

} // namespace BSD
