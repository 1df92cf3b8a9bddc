// Entry point of every test executable: the application data, preferences
// and resources folders point at a temporary folder before anything runs.
#include "support/TemporaryEnvironment.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    const char *source = std::getenv("TARVELO_SOURCE_DIR");
    testenv::pointFoldersAt(root.path(),
                            source ? QFile::decodeName(source) + "/resources" : QString());

    // NULL reaching the CoreFoundation stand-in's object calls stops the
    // test, as it would crash the real platform.
    qputenv("TARVELO_CF_STRICT", "1");

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
