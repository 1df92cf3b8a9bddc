#include "forks/CarriedBytes.h"

#include "forks/FileIdentity.h"

#include <cerrno>
#include <sys/xattr.h>
#include <unistd.h>

namespace forks {

namespace {

thread_local CarriedBytes *tInnermost = nullptr;

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The access ACL of the open file `fd` (O_PATH will do): empty when it has
// none or its volume keeps none, nullopt when it cannot be told.
std::optional<QByteArray> accessAcl(int fd)
{
    const QByteArray self = descriptorPath(fd);
    const auto get = [&](char *buffer, size_t size) {
        const ssize_t n = ::fgetxattr(fd, kAccessAcl, buffer, size);
        return n < 0 && errno == EBADF ? ::getxattr(self.constData(), kAccessAcl, buffer, size) : n;
    };
    // A list that grows between the two calls is asked for again.
    for (int round = 0; round < 3; ++round) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS)
                return QByteArray();
            return std::nullopt;
        }
        QByteArray acl(qsizetype(size), '\0');
        const ssize_t n = get(acl.data(), size_t(acl.size()));
        if (n >= 0) {
            acl.truncate(n);
            return acl;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    return std::nullopt;
}

bool readableByEveryone(const FileAccess &file)
{
    return (file.st.st_mode & S_IROTH) && file.acl && file.acl->isEmpty();
}

} // namespace

CarryRefusal carryRefusal(const FileAccess &source, const FileAccess &destination)
{
    if (sameFile(source.st, destination.st) || readableByEveryone(source))
        return CarryRefusal::None;
    if (source.st.st_uid != destination.st.st_uid)
        return CarryRefusal::OtherOwner;
    const bool sameGroup = source.st.st_gid == destination.st.st_gid;
    if (!source.acl || !destination.acl)
        return CarryRefusal::WiderReaders;
    if (!source.acl->isEmpty() || !destination.acl->isEmpty()) {
        // A list holds every class's permissions: the same list over the
        // same owner and group lets in the same readers.
        return *source.acl == *destination.acl && sameGroup ? CarryRefusal::None
                                                            : CarryRefusal::WiderReaders;
    }
    const mode_t from = source.st.st_mode;
    const mode_t into = destination.st.st_mode;
    if ((into & S_IROTH) || ((into & S_IRGRP) && !(sameGroup && (from & S_IRGRP))))
        return CarryRefusal::WiderReaders;
    return CarryRefusal::None;
}

CarriedBytes::CarriedBytes() : mOuter(tInnermost)
{
    tInnermost = this;
}

CarriedBytes::~CarriedBytes()
{
    tInnermost = mOuter;
}

bool carryingBytes()
{
    return tInnermost != nullptr;
}

void noteCarriedFrom(int fd)
{
    CarriedBytes *scope = tInnermost;
    if (!scope)
        return;
    FileAccess source;
    if (::fstat(fd, &source.st) != 0) {
        scope->mSourceUnknown = true; // nobody's bytes may go anywhere then
        return;
    }
    source.acl = accessAcl(fd);
    scope->mSources.push_back(source);
}

int mayCarryInto(int fd, const struct stat &destination)
{
    CarriedBytes *scope = tInnermost;
    if (!scope)
        return 0;
    if (scope->mSourceUnknown) {
        scope->mRefusal = CarryRefusal::WiderReaders;
        return EACCES;
    }
    FileAccess into;
    into.st = destination;
    if (fd >= 0) {
        into.acl = accessAcl(fd);
    } else {
        // A new file: this process's, and the folder's default ACL may open it.
        into.st = {};
        into.st.st_uid = ::geteuid();
        into.st.st_gid = ::getegid();
        into.st.st_mode = S_IFREG | 0666;
    }
    for (const FileAccess &source : scope->mSources) {
        const CarryRefusal refusal = carryRefusal(source, into);
        if (refusal != CarryRefusal::None) {
            scope->mRefusal = refusal;
            return EACCES;
        }
    }
    return 0;
}

} // namespace forks
