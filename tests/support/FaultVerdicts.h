#pragma once
// What a fault the interposer injected must lead to, the same for every
// table that injects them: seen through, or failing the step it hits.
#include "support/SyscallFaults.h"

#include <cerrno>
#include <string>

namespace syscallfaults {

// True for the calls a signal may interrupt (those that may wait: an
// open, a read or write, a lock). A look at a file's status or at a link
// does not wait for a signal: should one fail with EINTR all the same (a
// network or FUSE volume), that is an error like any other.
inline bool mayBeInterrupted(Call call)
{
    switch (call) {
    case Call::Open:
    case Call::Read:
    case Call::Write:
    case Call::Flock:
        return true;
    default:
        return false;
    }
}

// A fault the code must see through: an interrupted call is made again, and
// a short count is followed by the rest.
inline bool seenThrough(Call call, int result)
{
    return (result == kShort && (call == Call::Read || call == Call::Write)) ||
           (result == EINTR && mayBeInterrupted(call));
}

// A fault that must fail the step it hits (`firedOn` names the call and its
// file): the file stays as it was and its row claims nothing. Bytes not
// written, or not flushed or closed before the temporary is renamed into
// place, a rename or mode change refused (these volumes keep modes), a user
// attribute or the ACL not kept.
inline bool failsTheStep(Call call, int result, const std::string &firedOn)
{
    if (seenThrough(call, result))
        return false;
    switch (call) {
    case Call::Write:
    case Call::Fsync:
    case Call::Rename:
    case Call::Chmod:
        return true;
    case Call::Close: // before the temporary is renamed into place
        return firedOn.find("/.tarvelo-") != std::string::npos;
    case Call::SetXattr:
        return firedOn.find(" user.") != std::string::npos ||
               firedOn.find(" system.posix_acl") != std::string::npos;
    default:
        return false;
    }
}

// "write #3 of 7: EIO", for a test's trace.
inline std::string describeFault(Call call, int result, int occurrence, int count)
{
    return std::string(nameOf(call)) + " #" + std::to_string(occurrence) + " of " +
           std::to_string(count) + ": " + resultName(result);
}

} // namespace syscallfaults
