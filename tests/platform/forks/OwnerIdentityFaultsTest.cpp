// A folder whose status or access ACL cannot be read may be anyone's to
// change: a privileged run then changes nothing there, and says why.
#include "forks/OwnerIdentity.h"
#include "forks/UniqueFd.h"
#include "support/OtherUser.h"
#include "support/SyscallFaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using syscallfaults::Call;

namespace {

// Each row makes one call fail with one error, first while asking whether others may change the
// folder and then while ActAsOwner sets up; both must report that error and treat the folder as
// open to others.
TEST(OwnerIdentityFaults, AFolderThatCannotBeLookedAtMayBeChangedByOthers)
{
    TARVELO_NEEDS_OTHER_USER();
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + "/mine";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    const UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    struct stat st {};
    // The status is read before any fault is armed, so ActAsOwner gets a valid stat and meets the
    // failure only in its own look.
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    struct Row {
        const char *label;
        Call call;
        int error;
    };
    const Row rows[] = {
        {"status", Call::Fstat, EIO},
        {"access ACL", Call::GetXattr, EIO},
        {"access ACL, no permission", Call::GetXattr, EACCES},
    };
    // Nothing failing: only the runner may change its own 0755 folder.
    EXPECT_FALSE(forks::othersMayChange(fd.get()));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        bool others = false;
        int lookError = 0;
        int ownerError = 0;
        // It starts true, so the last check rests on what ActAsOwner reports rather than on this
        // default.
        bool acting = true;
        // The fault is armed again before each of the two looks, so each look runs on its own
        // thread and meets the failure itself.
        syscallfaults::arm({r.call, 1, r.error});
        std::thread([&] { others = forks::othersMayChange(fd.get(), &lookError); }).join();
        syscallfaults::arm({r.call, 1, r.error});
        std::thread([&] {
            const forks::ActAsOwner owner(fd.get(), st);
            ownerError = owner.error();
            acting = owner.acting();
        }).join();
        // Disarmed before the checks, so no leftover fault reaches a later row or test.
        syscallfaults::disarm();
        EXPECT_TRUE(others);
        EXPECT_EQ(lookError, r.error);
        EXPECT_EQ(ownerError, r.error);
        // Either no owner identity was taken or a reason was given; acting with no error is the
        // one outcome refused.
        EXPECT_FALSE(acting && ownerError == 0);
    }
}

} // namespace
