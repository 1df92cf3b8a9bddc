// Fuzzes the AppleDouble companion parser: any input either fails with a
// message or parses into entries that serialize and parse back unchanged.
#include "forks/AppleDouble.h"
#include "forks/ForkStore.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    std::optional<forks::appledouble::Companion> companion =
        forks::appledouble::parse(bytes, &error);
    if (!companion) {
        if (error.isEmpty())
            std::abort(); // every rejection names its reason
        return 0;
    }

    // Rewriting the Finder info and the fork, as the store does, must give a
    // companion that parses again with the same entries.
    companion->set(forks::kEntryFinderInfo, QByteArray(32, 'i') + bytes.left(40));
    companion->set(forks::kEntryResourceFork, bytes.right(16));
    const QByteArray written = forks::appledouble::serialize(*companion);
    const auto again = forks::appledouble::parse(written, &error);
    if (!again || again->entries().size() != companion->entries().size())
        std::abort();
    for (const auto &entry : companion->entries()) {
        const auto *reread = again->find(entry.id);
        if (!reread || (entry.id != forks::kEntryFinderInfo && reread->data != entry.data))
            std::abort();
    }
    if (forks::appledouble::serialize(*again) != written)
        std::abort();
    return 0;
}
