#pragma once
// Measurements of the hex view's font, cached per font and text encoding:
// the line height, the character width and the bytes the text pane cannot
// show as themselves. Measuring 254 texts on every paint would dominate the
// paint, so each font is measured once per process (main thread only).
#include <QFont>

#include <array>

struct HexFontMeasurements {
    qint64 xHeight = 0;        // line height, whole pixels
    double mWidth = 0;         // width of one character, fractional
    qint64 textBaseOffset = 0; // line height minus ascent
    // Bytes that the text pane shows as "." (Mac Roman text encoding).
    std::array<bool, 256> badBytes{};
};

const HexFontMeasurements &MeasureHexFont(const QFont &font);
