/*
 * Answers getattrlist for one request only, the resource fork length. It checks the request, finds
 * the file (following links unless FSOPT_NOFOLLOW), asks the fork store for the length and writes
 * the two-field reply.
 */
#include "AttrList.h"

#include "forks/ExaminationCache.h"
#include "forks/ForkStore.h"

#include <QByteArray>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

int getattrlist(const char *path, struct attrlist *attrList, void *attrBuf, size_t attrBufSize,
                unsigned int options)
{
    constexpr size_t kReplySize = sizeof(uint32_t) + sizeof(off_t);
    // Any other attribute group, bitmap count or a buffer shorter than the reply is refused with
    // EINVAL.
    if (!path || !attrList || !attrBuf || attrList->bitmapcount != ATTR_BIT_MAP_COUNT ||
        attrList->commonattr || attrList->volattr || attrList->dirattr || attrList->forkattr ||
        attrList->fileattr != ATTR_FILE_RSRCLENGTH || attrBufSize < kReplySize) {
        errno = EINVAL;
        return -1;
    }
    QByteArray target(path);
    struct stat st {};
    // Without following, the path is measured as named; the lstat only refuses a path that is not
    // there.
    if (options & FSOPT_NOFOLLOW) {
        if (!forks::cachedLstat(target, st))
            return -1;
    } else {
        char resolved[PATH_MAX];
        if (!::realpath(path, resolved))
            return -1;
        target = resolved;
    }
    const int64_t length = forks::resourceForkLength(target);
    // A negative length means the companion could not be read, reported as EIO.
    if (length < 0) {
        errno = EIO;
        return -1;
    }
    const uint32_t replyLength = kReplySize;
    const off_t forkLength = off_t(length);
    auto *out = static_cast<char *>(attrBuf);
    std::memcpy(out, &replyLength, sizeof replyLength);
    std::memcpy(out + sizeof replyLength, &forkLength, sizeof forkLength);
    return 0;
}
