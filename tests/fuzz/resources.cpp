// Fuzzes the Resource Manager calls the program makes, over a file whose
// companion comes from the input: opening its fork, listing types and
// resources, reading resources by type and ID and by name, and creating a
// fork beside a companion it must keep. The first byte chooses whether the
// rest is the whole companion (even) or the resource fork inside a valid
// companion (odd).
#include "ScratchFile.h"
#include "carbon/MemoryManager.h"
#include "carbon/ResourceForkFormat.h"
#include "forks/ForkStore.h"
#include "resfork/MacResourceFork.h"
#include "resfork/ResourceChainSaver.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using ResourceForkReplacement::MacResourceFork;
using ResourceForkReplacement::ResourceChainSaver;

namespace {

// Lists and reads at most this many types, and resources of each type.
constexpr int64_t kMaxVisited = 64;

ScratchFile &scratch()
{
    static ScratchFile s;
    return s;
}

void putCompanion(const QByteArray &path, const QByteArray &bytes)
{
    const QByteArray companion = forks::companionPath(path);
    const int fd = ::open(companion.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        std::abort();
    ::close(fd);
}

// Everything the resource browser and the data-fork writer read.
void readEverything(MacResourceFork &fork, int64_t expectedTypes)
{
    const int64_t types = fork.TypeCount();
    if (expectedTypes >= 0 && types != expectedTypes)
        std::abort(); // the open fork disagrees with the parser
    for (int64_t t = 0; t < std::min(types, kMaxVisited); ++t) {
        const QString type = fork.ResourceType(t);
        const int64_t count = fork.ResourceCount(type);
        if (count <= 0)
            std::abort(); // a listed type has resources
        fork.GetResource(type, 256);
        for (int64_t i = 0; i < std::min(count, kMaxVisited); ++i) {
            const int64_t id = fork.ResourceID(type, i);
            const QByteArray name = fork.ResourceName(type, i);
            fork.GetResource(type, id);
            fork.ResourceAttributes(type, id);
            if (!name.isEmpty())
                fork.GetNamedResource(type, name);
        }
    }
    fork.ResourceType(types); // past the end
    fork.GetNamedResource(QStringLiteral("TEXT"), QByteArray(1, 'x'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QByteArray path = scratch().file;
    ::unlink(forks::companionPath(path).constData()); // the last input's
    if (data[0] % 2 == 0)
        putCompanion(path, bytes);
    else if (forks::writeResourceFork(path, bytes) != forks::Status::Ok)
        std::abort();

    QByteArray stored;
    rsrcfork::ResourceMap map;
    int64_t expectedTypes = -1;
    if (forks::readResourceFork(path, stored) == forks::Status::Ok &&
        rsrcfork::parse(stored, map) == rsrcfork::FormatError::None)
        expectedTypes = int64_t(map.types.size());

    const FolderItemPtr file = FolderItem::fromNativePath(path);
    const size_t handlesBefore = carbon::liveHandleCount();
    const int64_t currentBefore = ResourceChainSaver::CurResFile();
    {
        MacResourceFork fork(file, false);
        if (fork.IsOpen() != (expectedTypes >= 0))
            std::abort(); // opens exactly the forks that parse
        readEverything(fork, expectedTypes);
        if (!fork.Close())
            std::abort(); // nothing changed, nothing to write
    }
    {
        // Creating opens only where there is no fork, and never writes here.
        MacResourceFork created(file, true);
        if (created.IsOpen() && stored.size() > 0)
            std::abort();
        created.AddResource(bytes.left(64), QStringLiteral("TEXT"), 256, QByteArray());
        readEverything(created, -1);
        created.Discard();
    }
    if (ResourceChainSaver::CurResFile() != currentBefore ||
        carbon::liveHandleCount() != handlesBefore)
        std::abort();
    return 0;
}
