#include "forks/CarriedBytes.h"

#include "forks/FileIdentity.h"

#include <cerrno>
#include <sys/fsuid.h>
#include <unistd.h>

namespace forks {

namespace {

thread_local CarriedBytes *tInnermost = nullptr;

} // namespace

CarryRefusal carryRefusal(const FileAccess &source, const FileAccess &destination)
{
    // The owner of both set who may read each, as a file's forks share its
    // permissions: the bytes go through. Between two owners they never do.
    if (sameFile(source.st, destination.st) || source.st.st_uid == destination.st.st_uid)
        return CarryRefusal::None;
    return CarryRefusal::OtherOwner;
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
        scope->mSourceError = errno; // nobody's bytes may go anywhere then
        return;
    }
    scope->mSources.push_back(source);
}

int mayCarryInto(int fd, const struct stat &destination)
{
    CarriedBytes *scope = tInnermost;
    if (!scope)
        return 0;
    if (scope->mSourceError) {
        scope->mRefusal = CarryRefusal::SourceUnknown;
        return scope->mSourceError;
    }
    FileAccess into;
    into.st = destination;
    if (fd < 0) {
        // A new file: owned by whom this thread makes files as.
        into.st = {};
        into.st.st_uid = uid_t(::setfsuid(uid_t(-1)));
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
