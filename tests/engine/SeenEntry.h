#pragma once
// What a test saw of an entry (its inode, owner, group and mode, and a
// file's bytes or a folder's names), to check that a run left it alone.
#include "support/TestFiles.h"

#include <QByteArray>
#include <QList>
#include <gtest/gtest.h>

#include <sys/stat.h>

struct SeenEntry {
    struct stat st {};
    QList<QByteArray> content; // a file's bytes, or a folder's names
    QByteArray bytes() const { return content.value(0); }
};

inline SeenEntry look(const QByteArray &path)
{
    SeenEntry seen;
    ::lstat(path.constData(), &seen.st);
    seen.content = S_ISDIR(seen.st.st_mode) ? testfiles::namesIn(path)
                                            : QList<QByteArray>{testfiles::readFile(path)};
    return seen;
}

inline void expectUnchanged(const SeenEntry &before, const QByteArray &path)
{
    const SeenEntry now = look(path);
    EXPECT_EQ(now.st.st_ino, before.st.st_ino) << path.constData();
    EXPECT_EQ(now.st.st_mode, before.st.st_mode) << path.constData();
    EXPECT_EQ(now.st.st_uid, before.st.st_uid) << path.constData();
    EXPECT_EQ(now.st.st_gid, before.st.st_gid) << path.constData();
    EXPECT_EQ(now.content, before.content) << path.constData();
}
