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
#include <mutex>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace forks {

namespace {

thread_local std::optional<Identity> tActing; // whom this thread acts as
thread_local std::optional<Identity> tRunner; // who it is, while it acts as another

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

// Sets this thread's file-system identity to `who`; 0 or an errno value.
int take(const Identity &who)
{
    if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0)
        return errno;
    ::setfsgid(who.gid);
    if (gid_t(::setfsgid(gid_t(-1))) != who.gid)
        return EPERM;
    ::setfsuid(who.uid);
    if (uid_t(::setfsuid(uid_t(-1))) != who.uid)
        return EPERM;
    return 0;
}

std::mutex &accountsMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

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
    return (data[0].effective & overriding) != 0;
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

Identity ownerOf(const struct stat &st)
{
    // Accounts are looked up once per owner and process.
    static std::map<uid_t, std::optional<Identity>> accounts;
    std::optional<Identity> account;
    {
        const std::lock_guard lock(accountsMutex());
        if (const auto it = accounts.find(st.st_uid); it != accounts.end()) {
            account = it->second;
        } else {
            passwd entry{};
            passwd *found = nullptr;
            std::vector<char> buffer(16384);
            if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
                found) {
                Identity who;
                who.uid = st.st_uid;
                who.gid = found->pw_gid;
                int count = 64;
                who.groups.resize(size_t(count));
                if (::getgrouplist(found->pw_name, found->pw_gid, who.groups.data(), &count) < 0) {
                    who.groups.resize(size_t(count));
                    ::getgrouplist(found->pw_name, found->pw_gid, who.groups.data(), &count);
                }
                who.groups.resize(size_t(std::max(count, 0)));
                account = who;
            }
            accounts[st.st_uid] = account;
        }
    }
    if (account)
        return *account;
    Identity who;
    who.uid = st.st_uid;
    who.gid = st.st_gid;
    who.groups = {st.st_gid};
    return who;
}

ActingAs::ActingAs(const Identity &who) : mOuter(tActing)
{
    mUid = uid_t(::setfsuid(uid_t(-1)));
    mGid = gid_t(::setfsgid(gid_t(-1)));
    mGroups = threadGroups();
    if (!tRunner) {
        Identity runner;
        runner.uid = mUid;
        runner.gid = mGid;
        runner.groups = mGroups;
        tRunner = runner;
        mOutermost = true;
    }
    if (const int err = take(who)) {
        mError = err;
        restore();
        return;
    }
    mActing = true;
    tActing = who;
}

ActingAs::~ActingAs()
{
    restore();
}

void ActingAs::restore()
{
    ::setfsuid(mUid);
    ::setfsgid(mGid);
    ::syscall(SYS_setgroups, mGroups.size(), mGroups.data());
    tActing = mOuter;
    if (mOutermost)
        tRunner.reset();
    mOutermost = false;
}

ActAsOwner::ActAsOwner(int folderFd, const struct stat &st)
{
    if (mayOverridePermissions() && othersMayChange(folderFd, &mLookError))
        mActing.emplace(ownerOf(st));
}

ActAsOwner::ActAsOwner(const struct stat &st, bool othersMayChange, int lookError)
    : mLookError(lookError)
{
    if (othersMayChange)
        mActing.emplace(ownerOf(st));
}

ActingAsRunner::ActingAsRunner()
{
    if (!tActing || !tRunner)
        return;
    mRunner.emplace(*tRunner);
    tActing.reset();
}

ActingAsRunner::~ActingAsRunner()
{
    mRunner.reset(); // acts as the identity it suspended again
}

std::optional<Identity> actingIdentity()
{
    return tActing;
}

void setMayOverridePermissionsForTesting(std::optional<bool> may)
{
    gMayOverride = may ? int(*may) : -1;
}

} // namespace forks
