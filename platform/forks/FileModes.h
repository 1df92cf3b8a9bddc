#pragma once
// Changing a file's mode and owner where volumes differ: some keep neither
// (FAT and exFAT through FUSE refuse chmod/chown, or accept chmod and
// ignore it). Every writer that sets a mode or an owner goes through here,
// so a test can stand in for such a volume.
#include <QByteArray>

#include <sys/types.h>

namespace forks::filemodes {

// True when `err`, from a mode or owner change of the open file `fd`, is
// how its volume says it keeps no modes or owners: only on a volume known
// to keep none (FAT or exFAT, in the kernel or through FUSE). Elsewhere a
// refusal is a failure.
bool refusedByVolume(int err, int fd);

// The metadata calls of a replacement whose failure may be harmless.
enum class Step {
    GiveAway,      // fchown to the replaced file's owner and group
    KeepGroup,     // fchown of the group alone, once giving away failed
    ChangeMode,    // fchmod
    CopyAttribute, // an extended attribute (or the list of them) read or written
};

// The one table of failures a replacement may pass over; any other fails
// the change. Giving a file away fails with EPERM without CAP_CHOWN (only
// the group is kept then, where this user is its member, and otherwise the
// mode narrowed), keeping the group with EPERM where this user is not its
// member; a volume that keeps no owners or modes refuses both, and modes
// (refusedByVolume); a volume without attributes, or an attribute gone
// meanwhile, passes (ENOTSUP, ENODATA), and in the namespaces a process
// may be refused (security.*, trusted.*: `attribute`) a refusal.
bool mayPass(Step step, int err, int fd, const char *attribute = nullptr);

// fchmod (of a descriptor opened with O_PATH too) / fchown / chmod of a
// path without following a symlink: 0 or an errno value.
int changeMode(int fd, mode_t mode);
int changeOwner(int fd, uid_t owner, gid_t group);
int changeModeOf(const QByteArray &path, mode_t mode);

// Tests only: volumes the process's mode and owner changes behave like.
enum class Volume {
    KeepsModes,   // the real file system decides
    RefusesModes, // chmod and chown fail with the given errno
    IgnoresModes, // chmod and chown succeed and change nothing
};
void setVolumeForTesting(Volume volume, int refusal = 0);

} // namespace forks::filemodes
