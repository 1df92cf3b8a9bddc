// A private folder with one small data file for a fuzz target, removed with
// the file's companion when the object goes.
#pragma once

#include "forks/ForkStore.h"

#include <QByteArray>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

struct ScratchFile {
    ScratchFile()
    {
        char folder[] = "/tmp/tarvelo-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        dir = folder;
        file = dir + "/file";
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "data", 4) != 4)
            std::abort();
        ::close(fd);
    }
    ~ScratchFile()
    {
        ::unlink(forks::companionPath(file).constData());
        ::unlink(file.constData());
        ::rmdir(dir.constData());
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    QByteArray dir;
    QByteArray file;
};
