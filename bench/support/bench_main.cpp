// Entry point of every benchmark program: like the tests, a benchmark never
// touches the user's data, preferences or resources folders.
#include "support/TemporaryEnvironment.h"

#include <QApplication>
#include <QTemporaryDir>

int benchMain(int argc, char **argv);

int main(int argc, char **argv)
{
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    testenv::pointFoldersAt(root.path(), QStringLiteral(TARVELO_SOURCE_RESOURCES));
    QApplication app(argc, argv);
    return benchMain(argc, argv);
}
