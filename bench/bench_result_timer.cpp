// Feeds 100,000 results through a browser window's result timer and prints
// the total time of the ticks, the longest tick and the time until every
// row is listed. Targets: no tick longer than 50 ms, all rows within 2 s.
#include "browser/MainWin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Data, preferences and resources in a temporary folder.
    QTemporaryDir root;
    const QByteArray base = QFile::encodeName(root.path());
    setenv("HOME", base.constData(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("TARVELO_RESOURCES_DIR", (base + "/Resources").constData(), 1);

    QApplication app(argc, argv);
    constexpr int kResults = 100000;

    auto *w = new MainWin;
    w->show();
    std::vector<ProcessingResultPtr> results;
    results.reserve(kResults);
    for (int i = 0; i < kResults; ++i) {
        const QByteArray path =
            "/bench/folder " + QByteArray::number(i / 1000) + "/file " + QByteArray::number(i);
        auto r = std::make_shared<ProcessingResult>(FolderItem::fromNativePath(path),
                                                    QStringLiteral("public.data"));
        r->status = QStringLiteral("needs update");
        r->typeFromFileCmd = QStringLiteral("ASCII text");
        results.push_back(std::move(r));
    }
    w->appendResultsForTesting(std::move(results));

    QElapsedTimer wall, tick;
    qint64 tickTotal = 0, longest = 0;
    int ticks = 0;
    wall.start();
    while (w->lb->ListCount() < kResults) {
        tick.start();
        w->processingTimer_Action();
        const qint64 ns = tick.nsecsElapsed();
        tickTotal += ns;
        longest = qMax(longest, ns);
        if (std::getenv("BENCH_VERBOSE"))
            std::printf("tick %d: %.1f ms, %d rows\n", ticks, ns / 1e6, w->lb->ListCount());
        ++ticks;
        // The view lays out and paints between ticks, as in the event loop.
        QApplication::processEvents();
    }
    const double allMs = wall.nsecsElapsed() / 1e6;
    std::printf("result timer: %d rows in %d ticks; ticks total %.1f ms, longest tick %.1f ms, "
                "all rows listed after %.1f ms (targets: tick <= 50 ms, all <= 2000 ms)\n",
                w->lb->ListCount(), ticks, tickTotal / 1e6, longest / 1e6, allMs);
    const bool ok = longest <= 50'000'000 && allMs <= 2000.0;
    delete w;
    return ok ? 0 : 1;
}
