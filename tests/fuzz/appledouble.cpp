// Fuzzes the AppleDouble companion parser: any input either fails with a
// message or parses into entries that serialize and parse back unchanged.
// A rewrite never makes a companion the parser refuses (a 33rd entry), and
// one planned from the file's head alone, with the rest of the Finder-info
// entry and the large entries copied from the old file by range, is the
// same companion as one made from the whole file in memory.
#include "forks/AppleDouble.h"
#include "forks/ForkStore.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace forks::appledouble;

// The bytes `planned` writes, its ranges copied from `old`.
QByteArray materialize(const Layout &planned, const QByteArray &old)
{
    QByteArray out;
    for (const Piece &piece : planned.pieces) {
        if (piece.copyFrom < 0) {
            out.append(piece.bytes);
            continue;
        }
        if (piece.copyFrom + piece.copyLength > old.size())
            std::abort(); // a range outside the file it is copied from
        out.append(old.mid(qsizetype(piece.copyFrom), qsizetype(piece.copyLength)));
    }
    if (out.size() != planned.size)
        std::abort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    std::optional<Companion> companion = parse(bytes, &error);
    if (!companion) {
        if (error.isEmpty())
            std::abort(); // every rejection names its reason
        return 0;
    }

    // The companion as the store reads it: from its header and entry table,
    // with only what a real Finder-info entry holds of that entry.
    const QByteArray head = bytes.left(qsizetype(headerAndDescriptorsSize(bytes)));
    std::optional<Companion> byRange = parseHead(head, bytes.size(), &error);
    if (!byRange)
        std::abort(); // the head refused what the whole file passed
    QByteArray oldInfo;
    int64_t held = 0;
    if (const Entry *entry = companion->find(forks::kEntryFinderInfo)) {
        oldInfo = entry->data;
        const QByteArray start = oldInfo.left(kMaxFinderInfoHeadSize);
        held = finderInfoHeadLength(start, entry->originalOffset, entry->length());
        if (held < 0 || held > start.size())
            std::abort();
        byRange->loadStart(forks::kEntryFinderInfo, start.left(qsizetype(held)));
    }

    // Rewriting the Finder info and the fork, as the store does, must give a
    // companion that parses again with the same entries, or, past the
    // entries a companion may hold, nothing at all.
    const QByteArray info = QByteArray(32, 'i');
    const QByteArray fork = bytes.right(16);
    for (Companion *rewritten : {&*companion, &*byRange}) {
        rewritten->setStart(forks::kEntryFinderInfo, info);
        rewritten->set(forks::kEntryResourceFork, fork);
        const std::optional<Layout> planned = layout(*rewritten);
        if (rewritten->entries().size() > size_t(kMaxEntries)) {
            if (planned)
                std::abort(); // a companion the parser would refuse
            continue;
        }
        if (!planned)
            continue; // offsets past 32 bits: nothing written
        const QByteArray written = materialize(*planned, bytes);
        const auto again = parse(written, &error);
        if (!again || again->entries().size() != rewritten->entries().size())
            std::abort();
        for (const auto &entry : rewritten->entries()) {
            const auto *reread = again->find(entry.id);
            if (!reread)
                std::abort();
            if (entry.id != forks::kEntryFinderInfo) {
                const QByteArray expected =
                    entry.id == forks::kEntryResourceFork ? fork : companion->find(entry.id)->data;
                if (reread->data != expected)
                    std::abort();
                continue;
            }
            // The Finder info: the new 32 bytes, then the old entry's bytes,
            // those carried by range unchanged.
            if (!reread->data.startsWith(info) ||
                reread->data.size() != std::max<qsizetype>(oldInfo.size(), info.size()) ||
                (rewritten == &*byRange && oldInfo.size() > held &&
                 reread->data.mid(qsizetype(held)) != oldInfo.mid(qsizetype(held))))
                std::abort();
        }
        if (rewritten == &*companion && serialize(*again) != written)
            std::abort();
    }
    return 0;
}
