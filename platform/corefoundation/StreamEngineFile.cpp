// File streams: reading a file, appending to one in place, and replacing
// one through a temporary file that is renamed over it only when complete.
#include "corefoundation/StreamEngine.h"
#include "forks/WritePoints.h"

#include "forks/CarriedBytes.h"
#include "forks/ExaminationCache.h"
#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"
#include "forks/FolderLock.h"
#include "forks/Lookup.h"
#include "forks/PathNames.h"
#include "forks/UniqueFd.h"
#include "forks/WriteTemporaries.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cfstream {

namespace {

int64_t writeSome(int fd, const uint8_t *buffer, int64_t length)
{
    const ssize_t n = filebytes::writeSome(fd, buffer, size_t(length));
    return n >= 0 ? n : -errno;
}

// Why a path may not be written: only regular files are.
int refusal(mode_t mode)
{
    if (S_ISREG(mode))
        return 0;
    if (S_ISLNK(mode))
        return ELOOP;
    return S_ISDIR(mode) ? EISDIR : ENXIO;
}

using forks::sameFile;

bool unchanged(const struct stat &before, const struct stat &now)
{
    return sameFile(before, now) && before.st_size == now.st_size &&
           before.st_mtim.tv_sec == now.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

class FileReader : public Engine {
public:
    explicit FileReader(QByteArray path) : mPath(std::move(path)) {}

    int open() override
    {
        // Non-blocking only while opening: a FIFO without a peer must not
        // hang the caller.
        mFd.reset(filebytes::openFile(mPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!mFd.valid())
            return filebytes::openFailure(errno);
        ::fcntl(mFd.get(), F_SETFL, ::fcntl(mFd.get(), F_GETFL) & ~O_NONBLOCK);
        if (mStartOffset > 0 && ::lseek(mFd.get(), mStartOffset, SEEK_SET) < 0) {
            const int saved = errno;
            mFd.reset();
            return saved;
        }
        return 0;
    }

    int close() override
    {
        mFd.reset();
        return 0;
    }
    void discard() override { mFd.reset(); }

    int64_t read(uint8_t *buffer, int64_t length) override
    {
        return readRetrying(mFd.get(), buffer, length);
    }

    std::optional<int64_t> offset() const override
    {
        if (!mFd.valid())
            return mStartOffset;
        const off_t at = ::lseek(mFd.get(), 0, SEEK_CUR);
        return at < 0 ? std::nullopt : std::optional<int64_t>(at);
    }

    bool setOffset(int64_t offset) override
    {
        if (offset < 0)
            return false;
        if (!mFd.valid()) {
            mStartOffset = offset;
            return true;
        }
        return ::lseek(mFd.get(), offset, SEEK_SET) >= 0;
    }

private:
    QByteArray mPath;
    int64_t mStartOffset = 0;
    UniqueFd mFd;
};

class FileWriter : public Engine {
public:
    explicit FileWriter(QByteArray path) : mPath(std::move(path)) {}
    ~FileWriter() override { discard(); }

    int open() override
    {
        const int error = mAppend ? openInPlace() : openReplacement();
        if (error != 0) {
            discard();
            return error;
        }
        if (mStartOffset > 0 && ::lseek(output(), mStartOffset, SEEK_SET) < 0) {
            const int saved = errno;
            discard();
            return saved;
        }
        return 0;
    }

    int close() override
    {
        // After a failed write the temporary is unfinished: it never
        // replaces the file, whatever the caller does next.
        const int error = mWriteError ? mWriteError : mAppend ? closeInPlace() : commit();
        discard();
        return error;
    }

    bool placesAtClose() const override { return !mAppend; }

    // Leaves the file as it was: the temporary file goes.
    void discard() override
    {
        mWriteError = 0;
        mTarget.reset();
        if (mTemp.exists()) {
            mTemp.discard();
            forks::noteFileChange();
        }
    }

    int64_t write(const uint8_t *buffer, int64_t length) override
    {
        int64_t written = writeSome(output(), buffer, length);
        // A regular file that takes nothing has no room or no health: it
        // is no end of the stream.
        if (written == 0 && length > 0)
            written = -EIO;
        if (written < 0 && !mWriteError)
            mWriteError = int(-written);
        if (mAppend)
            forks::noteFileChange();
        else if (written >= 0)
            forks::reachWritePoint(kReplacementWritten);
        return written;
    }

    std::optional<int64_t> offset() const override
    {
        if (output() < 0)
            return mStartOffset;
        const off_t at = ::lseek(output(), 0, SEEK_CUR);
        return at < 0 ? std::nullopt : std::optional<int64_t>(at);
    }

    bool setOffset(int64_t offset) override
    {
        if (offset < 0)
            return false;
        if (output() < 0) {
            mStartOffset = offset;
            return true;
        }
        return ::lseek(output(), offset, SEEK_SET) >= 0;
    }

    bool setAppend(bool append) override
    {
        if (output() >= 0)
            return false;
        mAppend = append;
        return true;
    }

    bool setReplaceEmptyOnly(bool emptyOnly) override
    {
        if (output() >= 0)
            return false;
        mEmptyOnly = emptyOnly;
        return true;
    }

private:
    int output() const { return mAppend ? mTarget.get() : mTemp.fd(); }

    // Opens the existing file at the path without blocking and without
    // following a symlink, and checks on the open descriptor that it is
    // the regular file lstat saw (a FIFO or device swapped in between is
    // caught here). ENOENT when there is none.
    int openTarget(int flags)
    {
        struct stat seen {};
        if (::lstat(mPath.constData(), &seen) != 0)
            return errno;
        if (const int refused = refusal(seen.st_mode))
            return refused;
        mTarget.reset(filebytes::openFile(mPath.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW |
                                                                 O_NOCTTY | O_CLOEXEC | flags));
        if (!mTarget.valid())
            return filebytes::openFailure(errno);
        if (::fstat(mTarget.get(), &mBefore) != 0)
            return errno;
        if (const int refused = refusal(mBefore.st_mode))
            return refused;
        // Only the file examined is written, never another that took its
        // name meanwhile.
        struct stat examined {};
        if (!sameFile(seen, mBefore) ||
            (forks::examinedLstat(mPath, examined) && !sameFile(examined, mBefore)))
            return EBUSY;
        ::fcntl(mTarget.get(), F_SETFL, ::fcntl(mTarget.get(), F_GETFL) & ~O_NONBLOCK);
        return 0;
    }

    int openInPlace()
    {
        int error = openTarget(O_APPEND);
        if (error == ENOENT) {
            mTarget.reset(filebytes::openFile(
                mPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0666));
            error = mTarget.valid() ? 0 : errno;
            forks::noteFileChange();
        }
        return error;
    }

    int openReplacement()
    {
        const int error = openTarget(0);
        if (mEmptyOnly && error == 0 && mBefore.st_size != 0)
            return EBUSY; // written meanwhile: it is no longer the file to replace
        if (error != 0 && (error != ENOENT || mEmptyOnly))
            return error;
        mReplacing = error == 0;
        // Bytes carried from another file go only where nobody may read
        // them who may not read that file (forks/CarriedBytes.h).
        if (const int refused = forks::mayCarryInto(mReplacing ? mTarget.get() : -1, mBefore))
            return refused;
        // The replacement keeps the file's mode, owner (or at least group),
        // extended attributes and ACL; a new file is made as any other.
        forks::writetemp::Likeness like;
        if (mReplacing) {
            // Set-id bits never go to new content.
            like.replaced = mTarget.get();
            like.mode = mBefore.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
        } else {
            like.mode = 0666;
            like.narrowedByUmask = true;
        }
        if (const int tempError = mTemp.create(forks::folderOf(mPath), kTempPrefix, like))
            return tempError;
        forks::noteFileChange();
        forks::reachWritePoint(kReplacementCreated);
        return 0;
    }

    int closeInPlace()
    {
        const bool closed = mTarget.close();
        forks::noteFileChange();
        return closed ? 0 : errno;
    }

    // Puts the complete temporary file in the file's place.
    int commit()
    {
        if (const int flushError = mTemp.flush())
            return flushError;
        forks::reachWritePoint(kReplacementSynced);
        int error = 0;
        if (mReplacing) {
            // Checked and renamed under the folder's lock, which every
            // replacing writer of this program takes: of two writers that
            // opened the same file, only one replaces it.
            const forks::FolderLock lock(forks::folderOf(mPath));
            struct stat atPath {
            }, now{};
            // Another writer kept the folder locked, or it could not be
            // opened to be locked.
            if (!lock.mayWrite())
                error = lock.error() ? lock.error() : EWOULDBLOCK;
            else if (::lstat(mPath.constData(), &atPath) != 0)
                // Removed meanwhile: kept so. A look that failed otherwise
                // tells nothing of the file, and the change fails with why.
                error = forks::lookupOf(errno) == forks::Lookup::Absent ? EBUSY : errno;
            else if (::fstat(mTarget.get(), &now) != 0)
                error = errno;
            else if (!sameFile(mBefore, atPath) || !unchanged(mBefore, now))
                error = EBUSY; // changed or replaced meanwhile: keep it
            if (error == 0) {
                forks::reachWritePoint(kReplacementChecked);
                error = mTemp.commit(mPath, false);
            }
        } else {
            error = mTemp.commit(mPath, true);
        }
        if (error != 0)
            return error;
        forks::noteFileChange();
        // The rename itself lasts only once the folder is on disk too.
        const UniqueFd folder(filebytes::openFile(forks::folderOf(mPath).constData(),
                                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.valid())
            ::fsync(folder.get());
        return 0;
    }

    QByteArray mPath;
    bool mAppend = false;
    bool mEmptyOnly = false; // replace only the file there, while it is empty
    int64_t mStartOffset = 0;
    int mWriteError = 0; // the first failed write's, until closed
    UniqueFd mTarget;    // the file at the path when it was opened
    struct stat mBefore {};
    bool mReplacing = false; // a file was there to replace
    forks::writetemp::Temporary mTemp;
};

} // namespace

std::unique_ptr<Engine> fileReader(const QByteArray &path)
{
    return std::make_unique<FileReader>(path);
}

std::unique_ptr<Engine> fileWriter(const QByteArray &path)
{
    return std::make_unique<FileWriter>(path);
}

} // namespace cfstream
