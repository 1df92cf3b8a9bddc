#include "engine/DescriptionBatch.h"

#include "forks/ExaminationCache.h"
#include "forks/FileIdentity.h"
#include "forks/FolderRef.h"
#include "forks/UniqueFd.h"
#include "framework/ProcessRunner.h"

#include <algorithm>
#include <fcntl.h>

const QByteArray DescriptionBatch::kProgram = "/usr/bin/file";

namespace {

// A name the engine may ask the command about: no extension (as
// FolderItem::NameExtension() tells one), not hidden.
bool mayNeedDescription(const QByteArray &name)
{
    if (name.isEmpty() || name.startsWith('.'))
        return false;
    const qsizetype dot = name.lastIndexOf('.');
    return dot <= 0 || dot == name.size() - 1;
}

bool sameTimes(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file with the same bytes, as far as a look can tell.
bool unchanged(const struct stat &then, const struct stat &now)
{
    return forks::sameFile(then, now) && then.st_size == now.st_size &&
           then.st_mode == now.st_mode && sameTimes(then.st_mtim, now.st_mtim) &&
           sameTimes(then.st_ctim, now.st_ctim);
}

bool sameIdentity(const std::optional<forks::Identity> &a, const std::optional<forks::Identity> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->uid == b->uid && a->gid == b->gid && a->groups == b->groups;
}

// Words the command writes for a name it could not open, look at or read
// (and, from its own magic, for an error): such a file is described on its
// own, where its failure is told as the command tells it there.
bool isTrouble(const QByteArray &words)
{
    return words.startsWith("cannot ") || words.startsWith("ERROR:");
}

} // namespace

DescriptionBatch::DescriptionBatch(FolderItemPtr dir, const QSet<QByteArray> &ignored,
                                   const forks::StopFlag *stop)
    : mDir(std::move(dir)), mIgnored(ignored), mStop(stop)
{
}

std::optional<QByteArray> DescriptionBatch::description(const FolderItem &f)
{
    const forks::FolderRefPtr folder = f.ListedIn();
    if (mFailed || mIndex == mAsked || !folder || !forks::procFdAvailable() ||
        mDir->ListingFolder() != folder)
        return std::nullopt;
    mAsked = mIndex;
    const QByteArray name = f.Name();
    if (mDir->ItemName(mIndex) != name)
        return std::nullopt; // renamed since it was listed
    struct stat now {};
    if (!forks::cachedLstat(f.ReadPath(), now) || !S_ISREG(now.st_mode))
        return std::nullopt;
    auto it = mDescribed.find(name);
    if (it == mDescribed.end() || it->index != mIndex) {
        if (!run(*folder, name, now))
            return std::nullopt;
        it = mDescribed.find(name);
        if (it == mDescribed.end())
            return std::nullopt;
    }
    const Described described = std::move(*it);
    mDescribed.erase(it);
    if (!unchanged(described.seen, now) ||
        !sameIdentity(described.runAs, forks::actingIdentity()) || isTrouble(described.words))
        return std::nullopt;
    return described.words;
}

bool DescriptionBatch::run(const forks::FolderRef &folder, const QByteArray &first,
                           const struct stat &seen)
{
    // Words for entries the walk has passed serve no one.
    for (auto it = mDescribed.begin(); it != mDescribed.end();)
        it = it->index <= mIndex ? mDescribed.erase(it) : std::next(it);
    const std::optional<forks::Identity> runAs = forks::actingIdentity();
    std::vector<Described> taken;
    QList<QByteArray> names;
    // Each file is opened here, under the identity the walk acts as: the
    // command, which runs as the runner, reads only what this identity
    // could open, through the descriptor it inherits. Separated output
    // (-00): each name's words end with a NUL. -L: the name is the
    // descriptor's link, the file is what it leads to. No -E: it would stop
    // at the first name it cannot read; each such name gets its own
    // "cannot ..." line instead.
    std::vector<UniqueFd> opened;
    QList<QByteArray> arguments{"-L", "-b", "-00", "--"};
    const auto take = [&](int index, const QByteArray &name, const struct stat &st) {
        UniqueFd fd(::openat(folder.fd(), name.constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat now {};
        if (!fd.valid() || ::fstat(fd.get(), &now) != 0 || !unchanged(st, now))
            return; // described on its own, with why
        arguments.append(ProcessRunner::passedPath(int(opened.size())));
        opened.push_back(std::move(fd));
        names.append(name);
        taken.push_back({index, now, QByteArray(), runAs});
    };
    take(mIndex, first, seen);
    const auto sameOwner = [&seen](const struct stat &st) {
        return st.st_uid == seen.st_uid && st.st_gid == seen.st_gid;
    };
    // First the files passed over earlier for another owner: this batch may
    // be theirs.
    for (auto it = mOtherOwners.begin(); it != mOtherOwners.end();) {
        if (it->index <= mIndex) {
            it = mOtherOwners.erase(it);
        } else if (sameOwner(it->seen) && names.size() < kMaxNames) {
            take(it->index, it->name, it->seen);
            it = mOtherOwners.erase(it);
        } else {
            ++it;
        }
    }
    const int count = mDir->Count();
    int next = std::max(mIndex, mScannedTo) + 1;
    for (; next <= count && names.size() < kMaxNames; ++next) {
        const QByteArray candidate = mDir->ItemName(next);
        if (!mayNeedDescription(candidate) || mIgnored.contains(candidate) ||
            mDescribed.contains(candidate))
            continue;
        struct stat st {};
        if (::fstatat(folder.fd(), candidate.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_size == 0)
            continue;
        if (!sameOwner(st)) {
            // Kept for a batch of its owner's, up to a bound; past it, the
            // file starts a batch of its own when the walk reaches it.
            if (mOtherOwners.size() < size_t(kMaxOtherOwners))
                mOtherOwners.push_back({next, candidate, st});
            continue;
        }
        take(next, candidate, st);
    }
    mScannedTo = next - 1;
    ProcessOptions options;
    options.timeoutMs = 30000;
    options.outputLimit = 4 * 1024 * 1024;
    options.stop = mStop;
    for (const UniqueFd &fd : opened)
        options.passed.push_back(fd.get());
    if (names.isEmpty())
        return true;
    const ProcessResult result = ProcessRunner::current()->run(kProgram, arguments, options);
    const QList<QByteArray> words = result.standardOutput.split('\0');
    // Words of a run that warned on standard error are not trusted: the
    // command may have described by its built-in tests alone.
    if (!result.succeeded() || !result.standardError.isEmpty() ||
        result.standardOutput.size() >= options.outputLimit || words.size() != names.size() + 1 ||
        !words.last().isEmpty()) {
        // Whatever went wrong, each file of the folder is described on its
        // own from here on, this one too.
        mFailed = true;
        mDescribed.clear();
        return false;
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        taken[size_t(i)].words = words[i];
        mDescribed.insert(names[i], std::move(taken[size_t(i)]));
    }
    return true;
}
