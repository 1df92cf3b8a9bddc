// A rename that must not replace, where the volume cannot refuse to
// replace by itself: only a name that is not there is free.
#include "forks/FileBytes.h"
#include "framework/CompanionNames.h"
#include "support/SyscallFaults.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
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

// Where the volume has no hard links, a rename stages its companion's new
// name as a copy: a copy that cannot read the companion fails with the
// system's reason for it.
TEST(RenameFaults, ACompanionCopyThatFailsSaysWhy)
{
    companionnames::setHardLinksDisabledForTesting(true);
    for (const int error : {EMFILE, EACCES, ENOMEM}) {
        SCOPED_TRACE(std::strerror(error));
        QTemporaryDir dir;
        const QByteArray from = QFile::encodeName(dir.filePath("._photo2"));
        const QByteArray to = QFile::encodeName(dir.filePath("._photo2.jpg"));
        ASSERT_TRUE(testfiles::writeFile(from, "companion"));
        syscallfaults::arm({Call::Open, 1, error, "/._photo2"});
        bool made = true;
        int staged = 0;
        std::thread([&] { staged = companionnames::stage(from, to, made); }).join();
        const bool fired = syscallfaults::fired();
        syscallfaults::disarm();
        EXPECT_TRUE(fired);
        EXPECT_EQ(staged, error);
        EXPECT_FALSE(made);
        EXPECT_EQ(testfiles::namesIn(QFile::encodeName(dir.path())), QList<QByteArray>{"._photo2"});
    }
    companionnames::setHardLinksDisabledForTesting(false);
}

} // namespace
