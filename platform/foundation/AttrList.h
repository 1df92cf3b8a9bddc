#pragma once
// getattrlist(2) for the one attribute asked of it here: the length of a
// file's resource fork (kept in its AppleDouble companion).
#include <cstddef>
#include <cstdint>

using attrgroup_t = uint32_t;

struct attrlist {
    uint16_t bitmapcount;
    uint16_t reserved;
    attrgroup_t commonattr;
    attrgroup_t volattr;
    attrgroup_t dirattr;
    attrgroup_t fileattr;
    attrgroup_t forkattr;
};
static_assert(sizeof(attrlist) == 24);

constexpr uint16_t ATTR_BIT_MAP_COUNT = 5;
constexpr attrgroup_t ATTR_FILE_RSRCLENGTH = 0x1000;
constexpr unsigned int FSOPT_NOFOLLOW = 1;

// Fills attrBuf with a u32 length (12) and the fork's off_t length at byte 4,
// in native byte order. 0 on success; -1 with errno set: ENOENT (no such
// path), EINVAL (other attributes, a short buffer), EIO (unreadable
// companion). With FSOPT_NOFOLLOW a symlink is measured itself.
int getattrlist(const char *path, struct attrlist *attrList, void *attrBuf, size_t attrBufSize,
                unsigned int options);
