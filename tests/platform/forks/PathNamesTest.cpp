// The one answer every writer gets for the folder of a path.
#include "forks/PathNames.h"
#include "forks/FolderRef.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

TEST(PathNames, FolderOfAPathIsWhatDirnameGives)
{
    const std::pair<const char *, const char *> cases[] = {
        {"name", "."},          {"dir/name", "dir"}, {"/name", "/"},    {"/a/b/name", "/a/b"},
        {"/a/b/name/", "/a/b"}, {"/a//name", "/a"},  {"//name", "/"},   {"/", "/"},
        {"name/", "."},         {"./name", "."},     {"../name", ".."},
    };
    for (const auto &[path, folder] : cases)
        EXPECT_EQ(forks::folderOf(path), folder) << path;
}

// Start-up takes the hard limit of open files as its soft one: a walk holds
// a descriptor per folder level.
TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardOne)
{
    const int status = childprocess::run([] {
        const struct rlimit low = {64, 512};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0 || !forks::raiseOpenFileLimit())
            return 1;
        struct rlimit now {};
        return ::getrlimit(RLIMIT_NOFILE, &now) == 0 && now.rlim_cur == 512 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}
