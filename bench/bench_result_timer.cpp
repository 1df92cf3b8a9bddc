// Feeds results through a browser window's result timer as a walk delivers
// them: a few hundred between two ticks. For 25,000 and 200,000 rows it
// prints the CPU time per 1,000 rows and the longest tick, both as CPU
// time of the window's thread. Target: the CPU per 1,000 rows is the same
// at both sizes (within 2x), and no tick takes more than 50 ms.
#include "browser/MainWin.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kPerTick = 400;

double threadCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Figures {
    double cpuMs = 0;
    double longestTickMs = 0;
    int ticks = 0;
};

Figures feed(int rows)
{
    auto *w = new MainWin;
    w->show();
    std::vector<ProcessingResultPtr> all;
    all.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
        const QByteArray path =
            "/bench/folder " + QByteArray::number(i / 1000) + "/file " + QByteArray::number(i);
        auto r = std::make_shared<ProcessingResult>(FolderItem::fromNativePath(path),
                                                    QStringLiteral("public.data"));
        r->status = QStringLiteral("needs update");
        r->typeFromFileCmd = QStringLiteral("ASCII text");
        all.push_back(std::move(r));
    }
    Figures figures;
    size_t handed = 0;
    while (w->lb->ListCount() < rows) {
        if (handed < all.size()) {
            const size_t end = std::min(all.size(), handed + kPerTick);
            w->appendResultsForTesting(std::vector<ProcessingResultPtr>(
                all.begin() + qsizetype(handed), all.begin() + qsizetype(end)));
            handed = end;
        }
        const double before = threadCpuMs();
        w->processingTimer_Action();
        // The view lays out and paints between ticks, as in the event loop.
        QApplication::processEvents();
        const double spent = threadCpuMs() - before;
        figures.cpuMs += spent;
        figures.longestTickMs = std::max(figures.longestTickMs, spent);
        if (std::getenv("BENCH_VERBOSE"))
            std::printf("tick %d: %.2f ms, %d rows\n", figures.ticks, spent, w->lb->ListCount());
        ++figures.ticks;
    }
    delete w;
    return figures;
}

} // namespace

int benchMain(int, char **)
{
    bool ok = true;
    double perThousandSmall = 0;
    for (const int rows : {25000, 200000}) {
        const Figures f = feed(rows);
        const double perThousand = f.cpuMs / (rows / 1000.0);
        std::printf("result timer: %d rows, %d per tick, %d ticks: CPU %.1f ms, %.2f ms per "
                    "1,000 rows, longest tick %.1f ms\n",
                    rows, kPerTick, f.ticks, f.cpuMs, perThousand, f.longestTickMs);
        if (rows == 25000)
            perThousandSmall = perThousand;
        else
            ok = ok && perThousand <= 2 * perThousandSmall;
        ok = ok && f.longestTickMs <= 50;
    }
    std::printf("targets: the same CPU per 1,000 rows at both sizes (within 2x), every tick "
                "<= 50 ms: %s\n",
                ok ? "met" : "missed");
    return ok ? 0 : 1;
}
