// A rename that must not replace, where the volume cannot refuse to
// replace by itself: only a name that is not there is free.
#include "forks/FileBytes.h"
#include "support/SyscallFaults.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

using syscallfaults::Call;

TEST(RenameFaults, ATargetThatCannotBeLookedAtIsNeverReplaced)
{
    const struct {
        const char *name;
        bool targetThere;
        int lookError; // 0: the look at the target does not fail
        bool renamed;
    } cases[] = {
        {"no target", false, 0, true},
        {"target there", true, 0, false},
        {"target there, look fails (EIO)", true, EIO, false},
        {"target there, look fails (ENOMEM)", true, ENOMEM, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray from = QFile::encodeName(dir.filePath("photo2"));
        const QByteArray to = QFile::encodeName(dir.filePath("photo2.jpg"));
        ASSERT_TRUE(testfiles::writeFile(from, "moved"));
        if (c.targetThere) {
            ASSERT_TRUE(testfiles::writeFile(to, "kept"));
        }
        // The volume refuses RENAME_NOREPLACE, as some FUSE volumes do.
        syscallfaults::arm({Call::Rename, 1, EINVAL},
                           {Call::Stat, c.lookError ? 1 : 0, c.lookError});
        bool renamed = false;
        int error = 0;
        std::thread([&] {
            renamed = filebytes::renameNoReplace(from, to);
            error = errno;
        }).join();
        syscallfaults::disarm();
        EXPECT_EQ(renamed, c.renamed);
        if (!renamed) {
            EXPECT_EQ(error, c.lookError ? c.lookError : EEXIST);
        }
        EXPECT_EQ(testfiles::readFile(to), QByteArray(c.renamed ? "moved" : "kept"));
        EXPECT_EQ(testfiles::exists(from), !c.renamed);
    }
}

} // namespace
