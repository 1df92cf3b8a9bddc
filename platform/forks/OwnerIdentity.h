#pragma once
// Acting on a file as its owner would. A run that may override file
// permissions (root, or a capability that bypasses them) works in folders
// that other users may change, where any name may lead, through a link or a
// swap, to anyone's file. There it takes, for each file it examines, that
// file's owner's file-system identity (uid, gid and supplementary groups)
// on its own thread, so the kernel refuses whatever that owner could not
// do, whatever name, link or swap the run meets. While it acts so, the
// thread sets down every capability that overrides file permissions or
// ownership (a runner with a non-zero uid keeps them across a change of
// its file-system uid), and takes them up again after. In a folder only the
// runner may change, the run acts as itself (files restored with owners
// that have no account here are still repaired). A run as an ordinary user
// is the kernel's to limit, as it is.
//
// Only the calling thread changes: setfsuid(2), setfsgid(2), capset(2) and
// the raw setgroups system call (the C library's setgroups changes every
// thread). A thread acting as its own user keeps its groups: it never calls
// setgroups, which needs CAP_SETGID.
#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace forks {

// True when this process may override file permissions: effective uid 0,
// or CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER or CAP_CHOWN in its
// effective capabilities.
bool mayOverridePermissions();

// True when someone other than this process's effective user may change the
// entries of the open folder `fd`: it has another owner, a group or other
// write bit, or an access ACL entry that grants writing; true when that
// cannot be told, with why (an errno value) in `lookError` when given.
bool othersMayChange(int folderFd, int *lookError = nullptr);

// Who acts on files: a file-system uid and gid, and supplementary groups.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The owner of a file with status `st`: its uid, with the primary and
// supplementary groups of its account, or with the file's group alone for
// a uid that has no account here. Nothing when the account could not be
// looked up (the directory of accounts did not answer), with why (an errno
// value) in `lookError` when given.
std::optional<Identity> ownerOf(const struct stat &st, int *lookError = nullptr);

// While alive, the accounts ownerOf() looks up on this thread are looked up
// once each (a run's): an account changed before the next run is seen
// then. A look-up that failed is never kept. Outside such a scope, each
// call looks again.
class AccountsOfRun {
public:
    AccountsOfRun();
    ~AccountsOfRun();
    AccountsOfRun(const AccountsOfRun &) = delete;
    AccountsOfRun &operator=(const AccountsOfRun &) = delete;

private:
    friend std::optional<Identity> ownerOf(const struct stat &, int *);
    std::map<uid_t, std::optional<Identity>> mAccounts; // nothing: no such account
    AccountsOfRun *mOuter = nullptr;
};

// The capabilities set down while acting as another identity: those that
// override file permissions and ownership (as a change of the file-system
// uid from 0 clears them).
uint64_t overridingCapabilities();
// This thread's effective capabilities (a bit per capability); nothing when
// they could not be read.
std::optional<uint64_t> effectiveCapabilities();

// While alive, this thread acts as `who`, with no overriding capability in
// effect (checked); its own identity and capabilities come back when it
// ends. acting() is false when the identity could not be taken (no right
// to change it): nothing is changed then, and the thread acts as itself.
class ActingAs {
public:
    explicit ActingAs(const Identity &who);
    ~ActingAs();
    ActingAs(const ActingAs &) = delete;
    ActingAs &operator=(const ActingAs &) = delete;

    bool acting() const { return mActing; }
    // The errno value of a failure to take the identity; 0 otherwise.
    int error() const { return mError; }

private:
    friend class ActingAsRunner;
    // Acts as `who` with the effective capabilities `effective`.
    ActingAs(const Identity &who, uint64_t effective);
    void enter(const Identity &who, std::optional<uint64_t> effective);
    void restore();

    bool mActing = false;
    bool mGroupsChanged = false;
    uint64_t mEffective = 0; // the thread's effective capabilities before
    bool mOutermost = false; // it keeps the runner's identity for ActingAsRunner
    int mError = 0;
    uid_t mUid = 0;
    gid_t mGid = 0;
    std::vector<gid_t> mGroups;
    std::optional<Identity> mOuter;
};

// What a privileged run does for the file with status `st` in the open
// folder `folderFd`: acts as the file's owner while alive, when this
// process may override permissions and others may change the folder (or
// that could not be told); otherwise nothing. The runner's own file is
// acted on as the runner, with its groups, its overrides set down. error()
// tells a failure to take the owner's identity, to look up its account,
// or to look at the folder: the caller then changes nothing, and gives
// that reason.
class ActAsOwner {
public:
    ActAsOwner(int folderFd, const struct stat &st);
    // The same for a run that may override permissions, in a folder looked
    // at before (once per listing): `othersMayChange` and `lookError` as
    // othersMayChange() told them then.
    ActAsOwner(const struct stat &st, bool othersMayChange, int lookError);
    ActAsOwner(const ActAsOwner &) = delete;
    ActAsOwner &operator=(const ActAsOwner &) = delete;

    bool acting() const { return mActing && mActing->acting(); }
    int error() const
    {
        const int taking = mActing ? mActing->error() : 0;
        return taking ? taking : mLookError;
    }

private:
    // Takes the identity the file with status `st` is acted on as.
    void actFor(const struct stat &st);

    std::optional<ActingAs> mActing;
    int mLookError = 0; // why the folder could not be looked at
};

// While alive, this thread acts as itself again, with its capabilities,
// whatever ActingAs scope is around it (for the program's own files: its
// log; for the places of folders the runner opened).
class ActingAsRunner {
public:
    ActingAsRunner();
    ~ActingAsRunner();
    ActingAsRunner(const ActingAsRunner &) = delete;
    ActingAsRunner &operator=(const ActingAsRunner &) = delete;

private:
    std::unique_ptr<ActingAs> mRunner;
};

// The identity this thread acts as now (for the child processes it starts,
// which take it wholly); none when it acts as itself.
std::optional<Identity> actingIdentity();
// True while this thread acts for files in a folder others may change: as
// their owner, or as the runner with its overrides set down (ActAsOwner).
bool actingForFiles();
// The uid whose files this thread acts on as their owner: its file-system
// uid (the owner's while acting as one, the runner's otherwise).
uid_t actingUid();
// True when this thread acts on each file of the open folder `folderFd` as
// that file's owner (see ActAsOwner): this process may override
// permissions and others may change the folder, or that could not be told.
bool actsAsOwnersIn(int folderFd);

// Tests only: decide as if this process could, or could not, override
// permissions (nullopt: as it can).
void setMayOverridePermissionsForTesting(std::optional<bool> may);

} // namespace forks
