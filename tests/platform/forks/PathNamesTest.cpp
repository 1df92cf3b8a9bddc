// The one answer every writer gets for the folder of a path.
#include "forks/PathNames.h"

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
