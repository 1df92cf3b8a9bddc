// Fuzzes reading the preferences as the program starts: the input is the
// preferences file; the store reads it, the browser window's keys are made
// into objects as CFPreferences makes them, and the window's first change is
// written through the store (which reads the file again under its lock).
// Each input's CPU time and heap are held to limits that grow with its size
// (ScaledLimits.h).
#include "ScaledLimits.h"
#include "corefoundation/CoreFoundation.h"
#include "corefoundation/PlistBridge.h"
#include "corefoundation/PreferencesStore.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Folder {
    Folder()
    {
        char folder[] = "/tmp/tarvelo-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        dir = folder;
        file = dir + "/com.corvane.tarvelo.plist";
    }
    ~Folder()
    {
        for (const char *suffix : {"", ".lock", ".bad"})
            ::unlink((file + suffix).constData());
        ::rmdir(dir.constData());
    }
    QByteArray dir;
    QByteArray file;
};

Folder &folder()
{
    static Folder f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Folder &f = folder();
    ::unlink((f.file + ".bad").constData());
    const int fd = ::open(f.file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size))
        std::abort();
    ::close(fd);

    // The tree and the objects are held to the parse's budget (64 MiB and
    // 8 bytes a byte); the limit leaves room for the store's own copies.
    const fuzzlimits::ScaledLimits limits(size, 0.5, 20e-6, size_t(160) << 20, 64);
    prefs::DomainStore store(f.file);
    for (const char *key : {"MainWin.width", "MainWin.height", "update files", "add exts",
                            "ignore updated", "ignore other types"}) {
        const CFTypeRef value = cfrt::fromNode(store.value(QString::fromLatin1(key)), 0);
        if (value)
            CFRelease(value);
    }
    store.setValue(QStringLiteral("ignore updated"), plist::Node::makeBoolean(true));
    if (!store.value(QStringLiteral("ignore updated")))
        std::abort(); // the change is kept
    return 0;
}
