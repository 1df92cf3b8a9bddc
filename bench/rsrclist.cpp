// Lists every type and resource (ID, name, size) of one file's resource fork
// through MacResourceFork, as the Resource Browser lists them, then times
// that listing.
//
//   bench_rsrclist [FILE [RUNS]]
//
// FILE is a file whose companion ("._FILE") holds the fork, the companion
// itself, or a ".rsrc" file that holds a fork as its data. Without FILE a
// generated fork of 64 types with 32 resources each is used.
#include "carbon/ResourceForkFormat.h"
#include "forks/ForkStore.h"
#include "framework/MacRoman.h"
#include "resfork/MacResourceFork.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using ResourceForkReplacement::MacResourceFork;

namespace {

struct Totals {
    int64_t types = 0;
    int64_t resources = 0;
    int64_t bytes = 0;
};

Totals listFork(const FolderItemPtr &file, bool print)
{
    Totals t;
    MacResourceFork fork(file, false);
    const std::vector<QString> types = fork.ResourceTypes();
    t.types = int64_t(types.size());
    for (int64_t i = 0; i < t.types; ++i) {
        const QString type = types[size_t(i)];
        const std::vector<MacResourceFork::ResourceSummary> resources = fork.Resources(type);
        if (print)
            std::printf("'%s' %lld\n", type.toUtf8().constData(),
                        static_cast<long long>(resources.size()));
        for (const MacResourceFork::ResourceSummary &r : resources) {
            ++t.resources;
            t.bytes += r.size;
            if (print)
                std::printf("  %6lld %-32s %lld\n", static_cast<long long>(r.id),
                            macroman::decode(r.name).toUtf8().constData(),
                            static_cast<long long>(r.size));
        }
    }
    fork.Close();
    return t;
}

QByteArray generatedFork()
{
    rsrcfork::ResourceMap map;
    for (int t = 0; t < 64; ++t) {
        rsrcfork::ResourceType type;
        type.code = 0x41410000u + uint32_t(t);
        for (int r = 0; r < 32; ++r)
            type.resources.push_back({int16_t(r - 16), 0, r % 2 == 0,
                                      QByteArray("resource ") + QByteArray::number(r),
                                      QByteArray(64 + r * 8, char(r))});
        map.types.push_back(std::move(type));
    }
    QByteArray out;
    rsrcfork::serialize(map, out);
    return out;
}

} // namespace

int benchMain(int argc, char **argv)
{
    QTemporaryDir scratch;
    QByteArray path = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;

    // A fork kept as data (or generated) is placed in a scratch companion.
    QByteArray forkAsData;
    if (path.isEmpty()) {
        forkAsData = generatedFork();
    } else if (path.endsWith(".rsrc")) {
        QFile in(QFile::decodeName(path));
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", path.constData());
            return 1;
        }
        forkAsData = in.readAll();
    } else {
        const int slash = int(path.lastIndexOf('/'));
        if (path.mid(slash + 1).startsWith("._"))
            path = path.left(slash + 1) + path.mid(slash + 3);
    }
    if (!forkAsData.isNull()) {
        path = QFile::encodeName(scratch.path()) + "/fork";
        QFile(QFile::decodeName(path)).open(QIODevice::WriteOnly);
        if (forks::writeResourceFork(path, forkAsData) != forks::Status::Ok) {
            std::fprintf(stderr, "cannot write the scratch companion\n");
            return 1;
        }
    }

    const FolderItemPtr file = FolderItem::fromNativePath(path);
    const Totals totals = listFork(file, argc > 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        listFork(file, false);
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("bench_rsrclist: %lld types, %lld resources, %lld bytes: %.1f us per listing "
                "(%d runs)\n",
                static_cast<long long>(totals.types), static_cast<long long>(totals.resources),
                static_cast<long long>(totals.bytes), elapsed.count() / runs, runs);
    return 0;
}
