#include "XattrCommand.h"

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // A write past the file-size limit fails (EFBIG) and is reported like
    // a full disk; the signal would end the helper with nothing said.
    std::signal(SIGXFSZ, SIG_IGN);
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    QByteArray out, err;
    const int status = xattrtool::run(arguments, out, err);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
    if (std::fflush(stdout) != 0)
        return xattrtool::kExitError;
    return status;
}
