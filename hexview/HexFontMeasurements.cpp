#include "hexview/HexFontMeasurements.h"

#include "framework/MacRoman.h"

#include <QFontMetricsF>
#include <QHash>

#include <cmath>

namespace {

// The text pane's encoding is always Mac Roman; the name keys the cache so
// that another encoding would get measurements of its own.
constexpr char kEncodingName[] = "macintosh";

HexFontMeasurements measure(const QFont &font)
{
    const QFontMetricsF fm(font);
    HexFontMeasurements m;
    m.xHeight = static_cast<qint64>(std::trunc(fm.height()));
    m.mWidth = fm.horizontalAdvance(QString(32, QLatin1Char('M'))) / 32.0;
    m.textBaseOffset =
        static_cast<qint64>(std::trunc(static_cast<double>(m.xHeight) - fm.ascent()));

    // A byte is shown as itself only when the font has a printable glyph for
    // its character exactly as wide as "M"; NUL, line feed and carriage
    // return never are. (Qt draws a missing glyph as a box of full width, so
    // the width alone would let control characters through.)
    m.badBytes[0] = m.badBytes[10] = m.badBytes[13] = true;
    const double reference = fm.horizontalAdvance(QString(10, QLatin1Char('M'))) / 10.0;
    for (int b = 1; b < 256; ++b) {
        if (b == 10 || b == 13)
            continue;
        const QChar ch(macroman::toUnicode(static_cast<unsigned char>(b)));
        const QString text(10, ch);
        if (!ch.isPrint() || !fm.inFont(ch) || fm.horizontalAdvance(text) / 10.0 != reference)
            m.badBytes[b] = true;
    }
    return m;
}

} // namespace

const HexFontMeasurements &MeasureHexFont(const QFont &font)
{
    static QHash<QString, HexFontMeasurements> cache;
    const QString key = font.key() + QLatin1Char('|') + QLatin1String(kEncodingName);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, measure(font));
    return *it;
}
