#include "forks/OwnerIdentity.h"

#include "forks/FileAttributes.h"
#include "forks/FileIdentity.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <map>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace forks {

namespace {

thread_local std::optional<Identity> tActing;    // whom this thread acts as
thread_local std::optional<Identity> tRunner;    // who it is, while it acts as another
thread_local uint64_t tRunnerEffective = 0;      // and its effective capabilities then
thread_local AccountsOfRun *tAccounts = nullptr; // the accounts of this thread's run

std::atomic<int> gMayOverride{-1}; // tests: -1 as the process can, 0 no, 1 yes

constexpr char kAccessAcl[] = "system.posix_acl_access";
// The access ACL's layout (little-endian): a 4-byte version, then entries
// of a 2-byte tag, a 2-byte permission set and a 4-byte id.
constexpr size_t kAclHeaderSize = 4;
constexpr size_t kAclEntrySize = 8;
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclWrite = 0x02;

uint16_t littleEndian16(const unsigned char *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// True when the access ACL of the open file `fd` has a named user or group
// entry that grants writing; true when it cannot be read (`lookError` then
// has why).
bool aclGrantsWriting(int fd, int *lookError)
{
    QByteArray acl;
    const ssize_t n = readAttribute(fd, kAccessAcl, acl);
    if (n < 0) {
        if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS)
            return false;
        if (lookError)
            *lookError = errno;
        return true;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(acl.constData());
    for (size_t at = kAclHeaderSize; at + kAclEntrySize <= size_t(n); at += kAclEntrySize) {
        const uint16_t tag = littleEndian16(bytes + at);
        const uint16_t perm = littleEndian16(bytes + at + 2);
        if ((tag == kAclUser || tag == kAclGroup) && (perm & kAclWrite))
            return true;
    }
    return false;
}

std::vector<gid_t> threadGroups()
{
    // The raw call: the thread's own groups.
    const long n = ::syscall(SYS_getgroups, 0, nullptr);
    std::vector<gid_t> groups(size_t(n > 0 ? n : 0));
    if (n > 0 && ::syscall(SYS_getgroups, n, groups.data()) != n)
        groups.clear();
    return groups;
}

constexpr uint64_t bit(int capability)
{
    return uint64_t(1) << capability;
}

// The capabilities a change of the file-system uid from 0 clears.
constexpr uint64_t kOverriding = bit(CAP_CHOWN) | bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH) |
                                 bit(CAP_FOWNER) | bit(CAP_FSETID) | bit(CAP_LINUX_IMMUTABLE) |
                                 bit(CAP_MKNOD) | bit(CAP_MAC_OVERRIDE);

// Sets this thread's effective capabilities to `effective` (within those it
// is permitted); 0 or an errno value.
int setEffective(uint64_t effective)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return errno;
    data[0].effective = uint32_t(effective);
    data[1].effective = uint32_t(effective >> 32);
    if (::syscall(SYS_capset, &header, data) != 0)
        return errno;
    return 0;
}

std::vector<gid_t> sorted(std::vector<gid_t> groups)
{
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

// Sets this thread's file-system identity to `who` (its groups only when
// they are not the thread's already: `groupsChanged` tells), then its
// effective capabilities to `effective`, or else sets down the overriding
// ones and checks that none is left; 0 or an errno value.
int take(const Identity &who, const std::vector<gid_t> &groupsNow, uint64_t effectiveNow,
         std::optional<uint64_t> effective, bool &groupsChanged)
{
    groupsChanged = sorted(who.groups) != sorted(groupsNow);
    if (groupsChanged && ::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0)
        return errno;
    ::setfsgid(who.gid);
    if (gid_t(::setfsgid(gid_t(-1))) != who.gid)
        return EPERM;
    ::setfsuid(who.uid);
    if (uid_t(::setfsuid(uid_t(-1))) != who.uid)
        return EPERM;
    if (effective)
        return setEffective(*effective);
    if (const int err = setEffective(effectiveNow & ~kOverriding))
        return err;
    const std::optional<uint64_t> now = effectiveCapabilities();
    return now && (*now & kOverriding) == 0 ? 0 : EPERM;
}

// Looks up the account of `uid`: its identity, or nothing when there is no
// such account; false, with why in `lookError`, when it could not be told.
bool lookUpAccount(uid_t uid, std::optional<Identity> &account, int &lookError)
{
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    int err = 0;
    while ((err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t(1) << 24))
        buffer.resize(buffer.size() * 4);
    if (err != 0) {
        lookError = err;
        return false;
    }
    account.reset();
    if (!found)
        return true;
    Identity who;
    who.uid = uid;
    who.gid = found->pw_gid;
    int count = 64;
    who.groups.resize(size_t(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, who.groups.data(), &count) < 0) {
        who.groups.resize(size_t(count));
        ::getgrouplist(found->pw_name, found->pw_gid, who.groups.data(), &count);
    }
    who.groups.resize(size_t(std::max(count, 0)));
    account = who;
    return true;
}

} // namespace

AccountsOfRun::AccountsOfRun() : mOuter(tAccounts)
{
    tAccounts = this;
}

AccountsOfRun::~AccountsOfRun()
{
    tAccounts = mOuter;
}

uint64_t overridingCapabilities()
{
    return kOverriding;
}

std::optional<uint64_t> effectiveCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return std::nullopt;
    return uint64_t(data[0].effective) | uint64_t(data[1].effective) << 32;
}

bool mayOverridePermissions()
{
    if (const int forced = gMayOverride.load(); forced >= 0)
        return forced == 1;
    if (::geteuid() == 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const uint32_t overriding =
        1u << CAP_CHOWN | 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER;
    // While acting as an owner the thread has set them down: the runner's
    // count.
    const uint32_t effective = tRunner ? uint32_t(tRunnerEffective) : data[0].effective;
    return (effective & overriding) != 0;
}

bool othersMayChange(int folderFd, int *lookError)
{
    struct stat st {};
    if (::fstat(folderFd, &st) != 0) {
        if (lookError)
            *lookError = errno;
        return true;
    }
    const uid_t runner = tRunner ? tRunner->uid : ::geteuid();
    return st.st_uid != runner || (st.st_mode & (S_IWGRP | S_IWOTH)) ||
           aclGrantsWriting(folderFd, lookError);
}

std::optional<Identity> ownerOf(const struct stat &st, int *lookError)
{
    std::optional<Identity> account;
    const auto known = tAccounts ? tAccounts->mAccounts.find(st.st_uid)
                                 : std::map<uid_t, std::optional<Identity>>::iterator();
    if (tAccounts && known != tAccounts->mAccounts.end()) {
        account = known->second;
    } else {
        int err = 0;
        if (!lookUpAccount(st.st_uid, account, err)) {
            if (lookError)
                *lookError = err;
            return std::nullopt;
        }
        if (tAccounts)
            tAccounts->mAccounts[st.st_uid] = account;
    }
    if (account)
        return account;
    Identity who;
    who.uid = st.st_uid;
    who.gid = st.st_gid;
    who.groups = {st.st_gid};
    return who;
}

ActingAs::ActingAs(const Identity &who) : mOuter(tActing)
{
    enter(who, std::nullopt);
}

ActingAs::ActingAs(const Identity &who, uint64_t effective) : mOuter(tActing)
{
    enter(who, effective);
}

void ActingAs::enter(const Identity &who, std::optional<uint64_t> effective)
{
    mUid = uid_t(::setfsuid(uid_t(-1)));
    mGid = gid_t(::setfsgid(gid_t(-1)));
    mGroups = threadGroups();
    const std::optional<uint64_t> effectiveNow = effectiveCapabilities();
    if (!effectiveNow) {
        mError = errno ? errno : EPERM;
        return;
    }
    mEffective = *effectiveNow;
    if (!tRunner) {
        Identity runner;
        runner.uid = mUid;
        runner.gid = mGid;
        runner.groups = mGroups;
        tRunner = runner;
        tRunnerEffective = mEffective;
        mOutermost = true;
    }
    if (const int err = take(who, mGroups, mEffective, effective, mGroupsChanged)) {
        mError = err;
        restore();
        return;
    }
    mActing = true;
    tActing = who;
}

ActingAs::~ActingAs()
{
    if (mActing || mOutermost)
        restore();
}

void ActingAs::restore()
{
    ::setfsuid(mUid);
    ::setfsgid(mGid);
    if (mGroupsChanged)
        ::syscall(SYS_setgroups, mGroups.size(), mGroups.data());
    mGroupsChanged = false;
    setEffective(mEffective);
    tActing = mOuter;
    if (mOutermost)
        tRunner.reset();
    mOutermost = false;
    mActing = false;
}

bool actsAsOwnersIn(int folderFd)
{
    return mayOverridePermissions() && othersMayChange(folderFd);
}

ActAsOwner::ActAsOwner(int folderFd, const struct stat &st)
{
    if (!mayOverridePermissions() || !othersMayChange(folderFd, &mLookError))
        return;
    actFor(st);
}

ActAsOwner::ActAsOwner(const struct stat &st, bool othersMayChange, int lookError)
    : mLookError(lookError)
{
    if (othersMayChange)
        actFor(st);
}

void ActAsOwner::actFor(const struct stat &st)
{
    // The runner's own file: as itself, with its groups, no override.
    const uid_t runner = tRunner ? tRunner->uid : uid_t(::setfsuid(uid_t(-1)));
    if (st.st_uid == runner) {
        Identity self;
        self.uid = runner;
        self.gid = tRunner ? tRunner->gid : gid_t(::setfsgid(gid_t(-1)));
        self.groups = tRunner ? tRunner->groups : threadGroups();
        mActing.emplace(self);
        return;
    }
    int lookError = 0;
    if (const std::optional<Identity> owner = ownerOf(st, &lookError))
        mActing.emplace(*owner);
    else if (!mLookError)
        mLookError = lookError;
}

ActingAsRunner::ActingAsRunner()
{
    if (!tActing || !tRunner)
        return;
    mRunner.reset(new ActingAs(*tRunner, tRunnerEffective));
    tActing.reset();
}

ActingAsRunner::~ActingAsRunner()
{
    mRunner.reset(); // acts as the identity it suspended again
}

std::optional<Identity> actingIdentity()
{
    // A thread acting as the runner (its overrides set down) is itself.
    if (tActing && tRunner && tActing->uid == tRunner->uid && tActing->gid == tRunner->gid &&
        sorted(tActing->groups) == sorted(tRunner->groups))
        return std::nullopt;
    return tActing;
}

bool actingForFiles()
{
    return tActing.has_value();
}

uid_t actingUid()
{
    return uid_t(::setfsuid(uid_t(-1)));
}

void setMayOverridePermissionsForTesting(std::optional<bool> may)
{
    gMayOverride = may ? int(*may) : -1;
}

} // namespace forks
