/*
 * Keeps one thread's cached answers about a single path, for as long as a stack of
 * ExaminationScope objects lives on that thread. Each new scope links to the previous innermost
 * one through mOuter. Queries consult only the innermost scope, and only when it is about their
 * path. A cached answer is reused until the process-wide change count moves past the count stamped
 * on it.
 */
#include "forks/ExaminationCache.h"
#include "forks/FileIdentity.h"

#include <atomic>
#include <cerrno>

namespace forks {

namespace {

// Starts at 1 so that kNever (0) can never equal a current count, and a stamp of kNever always
// forces a fresh look.
std::atomic<uint64_t> gChangeCount{1};

thread_local ExaminationScope *tInnermost = nullptr;

} // namespace

uint64_t changeCount()
{
    return gChangeCount.load();
}

void noteFileChange()
{
    gChangeCount.fetch_add(1);
}

ExaminationScope::ExaminationScope(const QByteArray &path) : ExaminationScope(path, kNever) {}

ExaminationScope::ExaminationScope(const QByteArray &path, uint64_t companionAbsentSince)
    : mPath(path), mOuter(tInnermost)
{
    if (companionAbsentSince != kNever) {
        mCompanionAt = companionAbsentSince;
        mCompanionStatus = Status::Absent;
    }
    // Scopes must end in reverse order of creation, since each destructor restores its own mOuter.
    tInnermost = this;
}

ExaminationScope::~ExaminationScope()
{
    tInnermost = mOuter;
}

ExaminationScope *ExaminationScope::about(const QByteArray &path)
{
    ExaminationScope *scope = tInnermost;
    // An outer scope about `path` is not consulted when the innermost scope is about another path.
    return scope && scope->mPath == path ? scope : nullptr;
}

bool cachedLstat(const QByteArray &path, struct stat &st)
{
    ExaminationScope *scope = ExaminationScope::about(path);
    if (!scope)
        return lstatEntry(path, st) == 0;
    const uint64_t now = changeCount();
    // A stat stamped at count 5 is taken again once a change moves the count to 6; a failed lstat
    // is cached too, along with its errno.
    if (scope->mStatAt != now) {
        scope->mStatErrno = lstatEntry(path, scope->mStat) == 0 ? 0 : errno;
        scope->mStatAt = now;
        // mFirst is set only once, on the first successful lstat, and later refreshes leave it
        // unchanged.
        if (scope->mStatErrno == 0 && !scope->mExamined) {
            scope->mFirst = scope->mStat;
            scope->mExamined = true;
        }
    }
    if (scope->mStatErrno != 0) {
        errno = scope->mStatErrno;
        return false;
    }
    st = scope->mStat;
    return true;
}

bool examinedLstat(const QByteArray &path, struct stat &st)
{
    const ExaminationScope *scope = ExaminationScope::about(path);
    if (!scope || !scope->mExamined)
        return false;
    st = scope->mFirst;
    return true;
}

void examinedFileRenamed(const QByteArray &from, const QByteArray &to)
{
    if (ExaminationScope *scope = ExaminationScope::about(from)) {
        scope->mPath = to;
        // Both stamps go back to kNever, so the next query looks under the new name.
        scope->mStatAt = ExaminationScope::kNever;
        scope->mCompanionAt = ExaminationScope::kNever;
    }
}

bool examinedWithCompanion(const QByteArray &path)
{
    const ExaminationScope *scope = ExaminationScope::about(path);
    return scope && scope->mCompanionStatus != Status::Absent;
}

void forgetCompanionRead(const QByteArray &path)
{
    // A companion recorded as absent keeps its stamp; only a companion that was found is read
    // again.
    if (ExaminationScope *scope = ExaminationScope::about(path);
        scope && scope->mCompanionStatus != Status::Absent)
        scope->mCompanionAt = ExaminationScope::kNever;
}

} // namespace forks
