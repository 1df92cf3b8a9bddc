// Fuzzes the resource map parser. A fork that parses must write back within
// the format's limits and read back to the same map; located items are the
// bytes copied ones hold.
#include "carbon/ResourceForkFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool sameMap(const rsrcfork::ResourceMap &a, const rsrcfork::ResourceMap &b)
{
    if (a.types.size() != b.types.size())
        return false;
    for (size_t t = 0; t < a.types.size(); ++t) {
        const auto &x = a.types[t];
        const auto &y = b.types[t];
        if (x.code != y.code || x.resources.size() != y.resources.size())
            return false;
        for (size_t i = 0; i < x.resources.size(); ++i) {
            const auto &r = x.resources[i];
            const auto &s = y.resources[i];
            if (r.id != s.id || r.hasName != s.hasName || r.name != s.name || r.data != s.data ||
                (r.attributes & ~0x02) != s.attributes)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    rsrcfork::ResourceMap map;
    const rsrcfork::FormatError error = rsrcfork::parse(bytes, map);
    // Locating the items decides as copying them does, and finds each
    // item's bytes where they were copied from.
    rsrcfork::ResourceMap located;
    if (rsrcfork::parse(bytes, located, rsrcfork::ItemBytes::Locate) != error)
        std::abort();
    if (error != rsrcfork::FormatError::None)
        return 0;
    for (size_t t = 0; t < map.types.size(); ++t)
        for (size_t i = 0; i < map.types[t].resources.size(); ++i) {
            const rsrcfork::Resource &r = located.types[t].resources[i];
            if (!r.data.isEmpty() || r.dataOffset < 0 ||
                bytes.mid(r.dataOffset, r.dataLength) != map.types[t].resources[i].data)
                std::abort();
        }
    QByteArray written;
    // A parsed map can always be written unless it exceeds a limit (a
    // reference list past 64 KiB, say); what is written must read back.
    if (rsrcfork::serialize(map, written) != rsrcfork::FormatError::None)
        return 0;
    rsrcfork::ResourceMap back;
    if (rsrcfork::parse(written, back) != rsrcfork::FormatError::None || !sameMap(map, back))
        std::abort();
    return 0;
}
