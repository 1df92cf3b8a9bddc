// Start-up: the application object with its menu bar and handlers, then the
// event loop. The files named on the command line arrive as one batch of
// open-document events once the loop runs; without any, a new browser
// window opens. At quit every window is destroyed, which joins its worker,
// before the application object goes away.
#include "app/AppLog.h"
#include "app/Application.h"
#include "browser/MainWin.h"
#include "forks/FolderRef.h"

#include <QApplication>

#include <vector>

int main(int argc, char *argv[])
{
    // Deep trees need a descriptor per level.
    forks::raiseOpenFileLimit();
    QApplication qapp(argc, argv);
    // The first browser window turns quitting on its last window on.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationVersion(Application::ShortVersion());

    int status = 0;
    {
        Application app;
        MainWin::registerWithApplication();
        // QApplication has taken its own options out of argv; the rest are
        // documents, kept as bytes.
        std::vector<QByteArray> args;
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        app.deliverLaunchDocuments(Application::documentsFromArguments(args));
        status = QApplication::exec();
        Application::destroyAllWindows();
    }
    // Log lines a failed write kept are written before the process ends.
    AppLog::flush();
    return status;
}
