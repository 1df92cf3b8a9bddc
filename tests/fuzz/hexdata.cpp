// Clipboard content from other programs: the hex view's private type and
// pasted hex text. Neither may read past its input or return more bytes
// than it holds.
#include "hexview/HexEditCanvasStatics.h"

#include <QMimeData>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QMimeData mime;
    mime.setData(QString::fromLatin1(HexEditCanvasStatics::kHexDataType), input);
    if (const auto block = HexEditCanvasStatics::HexData(mime);
        block && block->size() + 4 > input.size())
        std::abort();
    const QByteArray bytes = HexEditCanvasStatics::ConvertTextToBinary(input);
    if (bytes.size() * 2 > input.size())
        std::abort();
    return 0;
}
