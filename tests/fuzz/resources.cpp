// Fuzzes the Resource Manager calls the program makes, over a file whose
// companion comes from the input: opening its fork, listing types and
// resources, reading resources by type and ID, by place and by name,
// creating a fork beside a companion it must keep, and building a fork of
// the input's resources one by one. The first byte chooses whether the
// rest is the whole companion (even) or the resource fork inside a valid
// companion (odd).
#include "ScratchFile.h"
#include "carbon/MemoryManager.h"
#include "carbon/ResourceForkFormat.h"
#include "forks/ForkStore.h"
#include "resfork/Helpers.h"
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

// Everything the resource browser and the data-fork writer read. With the
// parsed map, each resource read by its place gives its own bytes (two
// resources may share an ID).
void readEverything(MacResourceFork &fork, int64_t expectedTypes,
                    const rsrcfork::ResourceMap *map = nullptr)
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
            if (map &&
                fork.GetIndResource(type, i) != map->types[size_t(t)].resources[size_t(i)].data)
                std::abort(); // a resource read by its place gives its own bytes
            fork.ResourceAttributes(type, id);
            if (!name.isEmpty())
                fork.GetNamedResource(type, name);
        }
    }
    fork.ResourceType(types); // past the end
    fork.GetNamedResource(QStringLiteral("TEXT"), QByteArray(1, 'x'));
}

// Rebuilds at most this many types, and resources of each type: enough to
// pass the name list's 64 KiB with long names, few enough that checking
// the map so far at each step stays quick.
constexpr size_t kMaxRebuilt = 24;

// Adds the map's resources (up to kMaxRebuilt of each type) to a new fork,
// round the types in turn, so that most land in a type before the last:
// each is added exactly when the map so far can be written, and the fork
// written reads back as that map.
void rebuild(const rsrcfork::ResourceMap &map)
{
    const QByteArray path = scratch().dir + "/rebuilt";
    ::unlink(forks::companionPath(path).constData());
    ::unlink(path.constData());
    rsrcfork::ResourceMap sofar;
    {
        MacResourceFork created(FolderItem::fromNativePath(path), true);
        if (!created.IsOpen())
            std::abort();
        for (size_t i = 0; i < kMaxRebuilt; ++i) {
            for (size_t t = 0; t < std::min(map.types.size(), kMaxRebuilt); ++t) {
                const rsrcfork::ResourceType &type = map.types[t];
                if (i >= type.resources.size())
                    continue;
                rsrcfork::Resource r = type.resources[i];
                r.hasName = !r.name.isEmpty(); // an empty name is no name
                r.attributes = 0;
                rsrcfork::ResourceType *into = sofar.findType(type.code);
                if (!into) {
                    sofar.types.push_back({type.code, {}});
                    into = &sofar.types.back();
                }
                into->resources.push_back(r);
                const bool fits = rsrcfork::checkLimits(sofar) == rsrcfork::FormatError::None;
                const bool added =
                    created.AddResource(r.data, Helpers::TypeCodeText(type.code), r.id, r.name);
                if (added != fits)
                    std::abort(); // refused exactly what the format cannot hold
                if (!added) {
                    into->resources.pop_back();
                    if (into->resources.empty())
                        sofar.types.pop_back();
                }
            }
        }
        if (!created.Close())
            std::abort();
    }
    QByteArray written;
    rsrcfork::ResourceMap back;
    if (!sofar.types.empty() && (forks::readResourceFork(path, written) != forks::Status::Ok ||
                                 rsrcfork::parse(written, back) != rsrcfork::FormatError::None ||
                                 back.types.size() != sofar.types.size()))
        std::abort(); // what is written reads back
    for (size_t t = 0; t < back.types.size(); ++t) {
        const rsrcfork::ResourceType &x = back.types[t];
        const rsrcfork::ResourceType &y = sofar.types[t];
        if (x.code != y.code || x.resources.size() != y.resources.size())
            std::abort();
        for (size_t i = 0; i < x.resources.size(); ++i)
            if (x.resources[i].id != y.resources[i].id ||
                x.resources[i].name != y.resources[i].name ||
                x.resources[i].data != y.resources[i].data)
                std::abort();
    }
    ::unlink(forks::companionPath(path).constData());
    ::unlink(path.constData());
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
        readEverything(fork, expectedTypes, expectedTypes >= 0 ? &map : nullptr);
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
    if (expectedTypes >= 0)
        rebuild(map);
    if (ResourceChainSaver::CurResFile() != currentBefore ||
        carbon::liveHandleCount() != handlesBefore)
        std::abort();
    return 0;
}
