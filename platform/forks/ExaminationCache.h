#pragma once
// A short-lived, per-thread memory of one file, so the many small queries
// of one examination (is it a folder, an alias, how long is it, has it a
// resource fork, a type code, a type identifier) cost one lstat and at most
// one companion read instead of one of each per query.
//
// Nothing is remembered outside an ExaminationScope, and only about the
// scope's own path. Every change this process makes to files (companion
// writes, renames, data-fork and permission changes, and any command it
// runs, which may write anything) moves a process-wide change count, and
// whatever was remembered before that change is read again.
#include "forks/ForkStore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <sys/stat.h>

namespace forks {

// The process-wide change count; it only grows.
uint64_t changeCount();
// Records that this process changed (or may have changed) some file.
void noteFileChange();

// Moves the change count when it goes out of scope: for functions that
// change files on several paths of return.
class FileChangeNote {
public:
    FileChangeNote() = default;
    FileChangeNote(const FileChangeNote &) = delete;
    FileChangeNote &operator=(const FileChangeNote &) = delete;
    ~FileChangeNote() { noteFileChange(); }
};

// While alive, lstat and companion reads of `path` on this thread are
// answered from the first answer, as long as the change count has not
// moved. Scopes nest; the innermost one is asked.
class ExaminationScope {
public:
    explicit ExaminationScope(const QByteArray &path);
    // `companionAbsentSince`: the change count at which a folder listing
    // showed no "._name" entry beside the file (0: not known). While the
    // count stays there, the file has no companion without asking the disk.
    ExaminationScope(const QByteArray &path, uint64_t companionAbsentSince);
    ~ExaminationScope();
    ExaminationScope(const ExaminationScope &) = delete;
    ExaminationScope &operator=(const ExaminationScope &) = delete;

private:
    friend bool cachedLstat(const QByteArray &path, struct stat &st);
    friend bool examinedLstat(const QByteArray &path, struct stat &st);
    friend void examinedFileRenamed(const QByteArray &from, const QByteArray &to);
    friend bool examinedWithCompanion(const QByteArray &path);
    friend void forgetCompanionRead(const QByteArray &path);
    friend Status readCompanion(const QByteArray &path, appledouble::Companion &companion,
                                QString *error);

    // The innermost scope of this thread when it is about `path`.
    static ExaminationScope *about(const QByteArray &path);

    static constexpr uint64_t kNever = 0; // the count starts at 1

    QByteArray mPath;
    ExaminationScope *mOuter;

    uint64_t mStatAt = kNever;
    int mStatErrno = 0; // 0 when lstat succeeded
    struct stat mStat {};
    bool mExamined = false; // mFirst holds the scope's first answer
    struct stat mFirst {};

    uint64_t mCompanionAt = kNever;
    Status mCompanionStatus = Status::Absent;
    appledouble::Companion mCompanion;
    QString mCompanionError;
    int mCompanionErrno = 0; // errno of a read that failed, given again with it
};

// lstat(2) of `path`, from the current scope when it is about that path.
// False with errno set when the path cannot be inspected.
bool cachedLstat(const QByteArray &path, struct stat &st);
// The first answer lstat gave in the current scope about `path`: the file
// as the examination found it, kept when later changes are read afresh, so
// a change can tell whether the entry now at the name is still that file.
// False when no scope about `path` has seen the file.
bool examinedLstat(const QByteArray &path, struct stat &st);
// The file examined in the current scope was renamed by this process from
// `from` to `to`: the scope is about `to` from now on, and still knows the
// file as it was examined.
void examinedFileRenamed(const QByteArray &from, const QByteArray &to);

// True when the current scope about `path` found a companion beside it
// (readable or not): a name "._name" that holds less than a companion's
// first bytes now is one being written.
bool examinedWithCompanion(const QByteArray &path);

// The companion of the file the current scope is about is read again at
// the next query, under the identity the thread acts as by then: bytes read
// under another identity (the runner's, before it took the file's owner's)
// decide nothing. A companion found absent stays so.
void forgetCompanionRead(const QByteArray &path);

} // namespace forks
