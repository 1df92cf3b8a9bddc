/*
 * Starts the application: it registers itself as the process's instance, ignores SIGXFSZ, names
 * the message boxes and binds the five application menu commands, which the destructor unbinds.
 * Launch arguments become items through documentsFromArguments; deliverLaunchDocuments hands them
 * to OpenDocument once the event loop runs, and OpenDocument passes them to browser windows
 * through the hooks given by setBrowserHooks. Every URL or file opening goes through openUrl,
 * which uses the test seam when set and the desktop's opener otherwise. Failures reach the user
 * through ReportNotOpened.
 */
#include "app/Application.h"

#include "app/AboutWin.h"
#include "app/MenuBar1.h"
#include "cf/CFBundle.h"
#include "cf/CFString.h"
#include "framework/MenuDispatcher.h"
#include "framework/WindowRegistry.h"
#include "resfork/Helpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by the constructor and cleared by the destructor; instance() returns it.
Application *gApplication = nullptr;

// Why a file named by the user could not be looked at: only a missing one
// does not exist; any other failure is told in the system's words.
QString lookFailure(int err)
{
    // EACCES, for example, yields the system's text for it followed by a period.
    return err == ENOENT ? QStringLiteral("The file does not exist.")
                         : QString::fromLocal8Bit(std::strerror(err)) + '.';
}

QByteArray currentFolder()
{
    QByteArray buffer(4096, '\0');
    // ERANGE means the buffer was too short, so it doubles (4096, 8192, …) until the path fits;
    // any other error gives an empty result.
    while (!::getcwd(buffer.data(), static_cast<size_t>(buffer.size()))) {
        if (errno != ERANGE)
            return QByteArray();
        buffer.resize(buffer.size() * 2);
    }
    // Built from constData, so it stops at the first NUL and drops the unused padding.
    return QByteArray(buffer.constData());
}

} // namespace

QUrl Application::WebSite()
{
    return QUrl(QStringLiteral("https://www.corvane.com/tarvelo/"));
}

Application::Application(QObject *parent) : QObject(parent)
{
    gApplication = this;
    // A write past the file-size limit (ulimit -f) must fail like a write
    // to a full disk (EFBIG), so that the file is listed with the reason and
    // its temporary removed, instead of ending the process mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
    // Message boxes name the program as the user knows it, not by its
    // executable's name. No application display name is set for it: Qt
    // would append that to every window's title.
    Helpers::setMessageDialogTitle(BundleDisplayName(*CFBundle::Application()));
    MenuBar1::instance();
    WindowRegistry::instance();
    MenuDispatcher &d = MenuDispatcher::instance();
    // Each handler captures this; the destructor binds every one of these names to an empty
    // function again, so no handler outlives the object.
    d.bindApplication(QStringLiteral("AppAbout"), [this] { return AppAbout(); });
    d.bindApplication(QStringLiteral("FileNewBrowser"), [this] { return FileNewBrowser(); });
    d.bindApplication(QStringLiteral("HelpVisitWebSite"), [this] { return HelpVisitWebSite(); });
    d.bindApplication(QStringLiteral("HelpShowReadMe"), [this] { return HelpShowReadMe(); });
    d.bindApplication(QStringLiteral("FileQuit"), [this] { return FileQuit(); });
}

Application::~Application()
{
    MenuDispatcher &d = MenuDispatcher::instance();
    d.bindApplication(QStringLiteral("AppAbout"), {});
    for (const char *name : {"FileNewBrowser", "HelpVisitWebSite", "HelpShowReadMe", "FileQuit"})
        d.bindApplication(QString::fromLatin1(name), {});
    // Cleared only when it still names this object.
    if (gApplication == this)
        gApplication = nullptr;
}

Application *Application::instance()
{
    return gApplication;
}

void Application::setBrowserHooks(BrowserHooks hooks)
{
    mHooks = std::move(hooks);
}

void Application::setUrlOpener(std::function<bool(const QUrl &)> opener)
{
    mOpenUrl = std::move(opener);
}

void Application::OpenDocument(const FolderItemPtr &item)
{
    // Without both hooks an open-document event is dropped without a word.
    if (!mHooks.addFile || !mHooks.newBrowser)
        return;
    // The window list is read again on every pass: queuing may change it.
    for (int i = 0; i < WindowRegistry::instance().count(); ++i) {
        if (QWidget *w = WindowRegistry::instance().at(i); w && mHooks.addFile(w, item))
            return;
    }
    // No window took the item, so a new browser gets it; a null window from newBrowser drops it.
    if (QWidget *w = mHooks.newBrowser())
        mHooks.addFile(w, item);
}

void Application::NewDocument()
{
    if (mHooks.newBrowser)
        mHooks.newBrowser();
}

void Application::deliverLaunchDocuments(std::vector<FolderItemPtr> items)
{
    // The zero-delay timer runs the lambda once the event loop runs, so every launch item arrives
    // in one callback.
    QPointer<Application> self(this);
    QTimer::singleShot(0, this, [self, items = std::move(items)] {
        if (!self)
            return;
        // No items means a plain launch: one new browser window.
        if (items.empty()) {
            self->NewDocument();
            return;
        }
        for (const FolderItemPtr &item : items)
            self->OpenDocument(item);
    });
}

std::vector<FolderItemPtr> Application::documentsFromArguments(const std::vector<QByteArray> &args)
{
    std::vector<FolderItemPtr> items;
    const QByteArray cwd = currentFolder();
    for (const QByteArray &arg : args) {
        if (arg.isEmpty())
            continue;
        // "docs/a.txt/" with the current folder "/home/u" becomes "/home/u/docs/a.txt"; a lone "/"
        // is kept.
        QByteArray path = arg.startsWith('/') ? arg : cwd + '/' + arg;
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        struct stat st;
        // lstat does not follow a final link, so a dangling link still becomes an item; a missing
        // path is skipped silently, and any other failure is reported in the words the user typed.
        if (::lstat(path.constData(), &st) != 0) {
            const int err = errno;
            if (err != ENOENT)
                ReportNotOpened(
                    nullptr,
                    QStringLiteral("The document \u201C%1\u201D").arg(QFile::decodeName(arg)),
                    lookFailure(err));
            continue;
        }
        // A null item from fromNativePath leaves the argument out with no message.
        if (FolderItemPtr f = FolderItem::fromNativePath(path))
            items.push_back(std::move(f));
    }
    return items;
}

bool Application::ShowURL(const QUrl &url) const
{
    // The outcome is thrown away, so ShowURL answers true whatever happens.
    openUrl(url, [](bool) {});
    return true;
}

void Application::openUrl(const QUrl &url, desktopopener::Done done) const
{
    // The seam answers at once; the desktop opener calls done later.
    if (mOpenUrl)
        done(mOpenUrl(url));
    else
        desktopopener::open(url, nullptr, std::move(done));
}

bool Application::AppAbout()
{
    AboutWin::showAbout();
    return true;
}

bool Application::FileNewBrowser()
{
    NewDocument();
    return true;
}

bool Application::HelpVisitWebSite()
{
    const QUrl site = WebSite();
    // The URL is copied into the callback so that the message can still name it after this
    // returns.
    openUrl(site, [site](bool opened) {
        if (!opened)
            ReportNotOpened(
                nullptr, QStringLiteral("The web site \u201C%1\u201D").arg(site.toDisplayString()));
    });
    return true;
}

bool Application::HelpShowReadMe()
{
    // The Resources folder is reached through "MacOS/.."; the opener gets
    // the clean path.
    const QString path = QDir::cleanPath(QFile::decodeName(resourcesFolder() + "/Read Me.html"));
    // OpenDocumentFile checks the path first and only then runs the lambda, which opens the file
    // URL through openUrl.
    OpenDocumentFile(nullptr, QFile::encodeName(path), QFileInfo(path).fileName(),
                     [this, path](desktopopener::Done done) {
                         openUrl(QUrl::fromLocalFile(path), std::move(done));
                     });
    return true;
}

void Application::OpenDocumentFile(QWidget *owner, const QByteArray &path, const QString &name,
                                   const std::function<void(desktopopener::Done)> &open)
{
    const QString what = QStringLiteral("The document \u201C%1\u201D").arg(name);
    struct stat st {};
    // stat follows links, so a link to a missing file fails here and is reported with lookFailure.
    if (::stat(path.constData(), &st) != 0) {
        ReportNotOpened(owner, what, lookFailure(errno));
        return;
    }
    // The window that asked may be gone when the opener ends; then nobody
    // is told.
    open([window = QPointer<QWidget>(owner), hadOwner = owner != nullptr, what](bool opened) {
        // A null owner always gets the report, without a parent; an owner that has closed since
        // gets none.
        if (!opened && (!hadOwner || window))
            ReportNotOpened(window, what);
    });
}

void Application::ReportNotOpened(QWidget *owner, const QString &what, const QString &reason)
{
    Helpers::ShowMessageDialog(
        owner, QStringLiteral("stop"), QString(), QString(), QString(),
        what + QStringLiteral(" could not be opened."),
        reason.isEmpty() ? QStringLiteral("No application could be started to open it.") : reason,
        false);
}

QString Application::BundleDisplayName(const CFBundle &bundle)
{
    // The cast gives null when the value is missing or is not a string; that, like an empty name,
    // falls back to the fixed name.
    const auto name = std::dynamic_pointer_cast<CFString>(
        bundle.InfoDictionaryValue(QStringLiteral("CFBundleName")));
    const QString text = name ? name->StringValue() : QString();
    return text.isEmpty() ? QStringLiteral("Tarvelo") : text;
}

bool Application::FileQuit()
{
    QApplication::closeAllWindows();
    QCoreApplication::quit();
    return true;
}

void Application::destroyAllWindows()
{
    // Guarded pointers, since closing one window may delete it or others; those are skipped, and
    // delete removes windows that refused to close.
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!w->parentWidget())
            windows << w;
    for (const QPointer<QWidget> &w : windows) {
        if (!w)
            continue;
        w->close();
        delete w.data();
    }
}

QByteArray Application::resourcesFolder()
{
    // A non-empty variable replaces the folder wholly, unchecked.
    const QByteArray env = qgetenv("TARVELO_RESOURCES_DIR");
    if (!env.isEmpty())
        return env;
    return QFile::encodeName(QCoreApplication::applicationDirPath()) + "/../Resources";
}
