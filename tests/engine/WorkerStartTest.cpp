// A worker thread that cannot be made (the user's process limit, a
// container's pids.max): the run ends at once, each queued item is listed
// with the system's reason, nothing is changed or logged, and the next run
// works. This executable makes pthread_create fail on request.
#include "EngineHarness.h"
#include "fixtures/ClassicFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>

namespace {

// The errno value the next pthread_create fails with; 0 for none.
std::atomic<int> gFailNextThread{0};

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*body)(void *), void *argument)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (const int err = gFailNextThread.exchange(0))
        return err;
    return real(thread, attributes, body, argument);
}

namespace {

TEST(WorkerStart, AWorkerThatCannotStartListsEveryQueuedItemWithWhy)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const std::vector<rsrcfixture::Type> text = {{"TEXT", {{256, std::nullopt, "Hi"}}}};
    ASSERT_TRUE(classic::build(root, {{"a/Note.textClipping", "", text}, {"b", "plain\n"}}));
    const QList<QByteArray> names = testfiles::namesIn(root + "/a");
    const ScopedLog log;
    HeadlessWindow window;
    window.updateChk = true;
    window.queue(root + "/a");
    window.queue(root + "/b");
    gFailNextThread = EAGAIN;
    window.startChecking();
    EXPECT_EQ(gFailNextThread.load(), 0) << "no thread was asked for";
    ASSERT_TRUE(window.waitForEnd());
    EXPECT_EQ(window.started, 1);
    EXPECT_EQ(window.finished, 1);
    const QString why = QStringLiteral("failed (cannot start the worker: %1)")
                            .arg(QString::fromLocal8Bit(std::strerror(EAGAIN)));
    ASSERT_EQ(window.listed.size(), 2u);
    EXPECT_EQ(window.listed[0]->path, root + "/a");
    EXPECT_EQ(window.listed[1]->path, root + "/b");
    for (const ProcessingResultPtr &r : window.listed)
        EXPECT_EQ(r->status, why);
    EXPECT_EQ(testfiles::namesIn(root + "/a"), names);
    EXPECT_EQ(log.lines(), QList<QByteArray>{});

    // Nothing stays queued or running: the next run repairs.
    window.listed.clear();
    window.ticksThatSawFinished = 0;
    window.queue(root + "/a");
    ASSERT_TRUE(window.runToEnd());
    ASSERT_EQ(window.listed.size(), 1u);
    EXPECT_EQ(window.listed[0]->status, QStringLiteral("√ (updated)"));
    EXPECT_EQ(log.lines().size(), 1);
}

} // namespace
