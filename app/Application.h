#pragma once
// The application object: start-up, the two document events and the menu
// commands that need no window. Browser windows live in a higher layer, so
// they reach this object through hooks that the browser registers.
#include "framework/DesktopOpener.h"
#include "framework/FolderItem.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

class CFBundle;
class QWidget;

class Application final : public QObject {
    Q_OBJECT
public:
    // Version data of the application.
    static constexpr int MajorVersion = 1;
    static constexpr int MinorVersion = 0;
    static constexpr int BugVersion = 0;
    static constexpr int StageCode = 3; // final release
    static constexpr int NonReleaseVersion = 5;
    static QString ShortVersion() { return QStringLiteral("1.0"); }
    static QString LongVersion() { return QString(); }
    static QString PackageInfo() { return QString(); }

    // The maker's web site, opened by Help > Visit Web Site.
    static QUrl WebSite();

    // How the application makes and feeds browser windows.
    struct BrowserHooks {
        // Creates a browser window and shows it.
        std::function<QWidget *()> newBrowser;
        // Queues the item on the window when it is a browser window (flags
        // from its check boxes, aliases not resolved); false otherwise.
        std::function<bool(QWidget *window, const FolderItemPtr &item)> addFile;
    };

    // Makes the application object, declares the menu bar and binds the
    // application's menu handlers; writes past the file-size limit fail
    // with EFBIG from then on (SIGXFSZ is ignored). One per process.
    explicit Application(QObject *parent = nullptr);
    ~Application() override;
    static Application *instance(); // nullptr before start-up and after

    void setBrowserHooks(BrowserHooks hooks);
    // Seam for opening URLs (the user's browser, the default application):
    // answers at once whether the URL was opened; tests replace it. Unset,
    // the desktop's opener is started and its outcome heard later.
    void setUrlOpener(std::function<bool(const QUrl &)> opener);
    // Opens the URL through that seam, telling nobody of the outcome.
    bool ShowURL(const QUrl &url) const;
    // Tells the user in a stop message box that `what` (as "The document
    // “name”") could not be opened, and why: by default that no application
    // could be started to open it. Show "Read Me", Visit Web Site and the
    // browser window's Open report a failed opening this one way.
    static void ReportNotOpened(QWidget *owner, const QString &what,
                                const QString &reason = QString());
    // Opens the document file at `path` (bytes), shown as `name`, through
    // `open`, and tells the user through ReportNotOpened when it could not
    // be: at once when nothing is at the path any more, links followed as
    // the opener follows them (the desktop's opener would say nothing
    // then), and when `open` reports that the opener failed (unless the
    // owner window has gone since). Show "Read Me" and the browser window's
    // Open both open files this way.
    static void OpenDocumentFile(QWidget *owner, const QByteArray &path, const QString &name,
                                 const std::function<void(desktopopener::Done)> &open);

    // The name the program is known by, shown in message box titles: the
    // bundle's CFBundleName (the executable is "tarvelo"), or "Tarvelo"
    // when the bundle names none.
    static QString BundleDisplayName(const CFBundle &bundle);

    // Open-document event: queues the item on the frontmost browser window,
    // or on a new one when none is open.
    void OpenDocument(const FolderItemPtr &item);
    // New-document event: opens a new browser window.
    void NewDocument();
    // The documents given at launch, delivered in one callback once the event
    // loop runs (so they form one run); without any, a new-document event.
    void deliverLaunchDocuments(std::vector<FolderItemPtr> items);
    // Turns command-line arguments (bytes) into items; relative paths are
    // taken from the current folder and missing items are left out. One
    // that cannot be looked at for another reason is left out too, and the
    // user told why through ReportNotOpened.
    static std::vector<FolderItemPtr> documentsFromArguments(const std::vector<QByteArray> &args);

    // Menu handlers; each answers true.
    bool AppAbout();
    bool FileNewBrowser();
    bool HelpVisitWebSite();
    bool HelpShowReadMe();
    // Quits: closes every window (their workers are told to stop) and ends
    // the event loop.
    bool FileQuit();

    // Closes and destroys every top-level window, so each browser window's
    // worker is joined before the application object goes away.
    static void destroyAllWindows();

    // The bundle's Resources folder (TARVELO_RESOURCES_DIR overrides it).
    static QByteArray resourcesFolder();

private:
    // Opens the URL through the seam, or else the desktop's opener.
    void openUrl(const QUrl &url, desktopopener::Done done) const;

    BrowserHooks mHooks;
    std::function<bool(const QUrl &)> mOpenUrl;
};
