// Paints the hex view over a 16 MB block while scrolling through it, and the
// same view over a 1 KB block, and prints the time of one paint for each.
// A paint fetches and formats only the visible rows, so both should cost the
// same (target: within 20%).
#include "hexview/HexBlockViewer.h"
#include "hexview/HexEditCanvas.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Median time of one paint in microseconds; the scroll bar moves through
// the whole block between paints.
double paintMicros(qint64 size, int paints)
{
    auto block = std::make_shared<QByteArray>(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        (*block)[i] = static_cast<char>(i * 31);
    HexBlockViewer viewer;
    viewer.resize(560, 400);
    viewer.ShowData(block, false, false);
    HexEditCanvas *canvas = viewer.hexCanvas();
    QPixmap target(canvas->size());
    canvas->render(&target); // lays out and measures the font once
    QScrollBar *bar = viewer.vScroll();

    std::vector<double> times;
    times.reserve(paints);
    for (int i = 0; i < paints; ++i) {
        if (bar->maximum() > 0)
            bar->setValue(static_cast<int>((static_cast<qint64>(bar->maximum()) * i) / paints));
        QElapsedTimer timer;
        timer.start();
        canvas->render(&target);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int benchMain(int, char **)
{
    const int paints = 300;
    paintMicros(1024, paints); // warms the glyph and pixmap caches
    const double small = paintMicros(1024, paints);
    const double large = paintMicros(16 * 1024 * 1024, paints);
    std::printf("hex view paint, 560x400: 1 KB %.1f us   16 MB (scrolling) %.1f us   ratio %.2f\n",
                small, large, large / small);
    return 0;
}
