#include "browser/MainWin.h"

#include "app/Application.h"
#include "app/FileTypes1.h"
#include "app/MenuBar1.h"
#include "app/SmartPreferences.h"
#include "browser/BusyWheel.h"
#include "browser/RowCommandServices.h"
#include "framework/MenuDispatcher.h"
#include "resfork/Helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>

// The content area; reports its size changes to the window.
class MainWin::ContentArea final : public QWidget {
public:
    using QWidget::QWidget;
    // firstLayout: the deferred first size of a widget that was sized while
    // hidden, delivered when it is shown (no previous size).
    std::function<void(bool firstLayout)> resized;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (resized)
            resized(!event->oldSize().isValid());
    }
};

namespace {

constexpr int kLayoutWidth = 768;
constexpr int kLayoutHeight = 400;

// The framework's user-cancel keys: Escape, or Ctrl with a period.
bool isCancelKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Escape ||
           (event->key() == Qt::Key_Period && event->modifiers().testFlag(Qt::ControlModifier));
}

} // namespace

MainWin::AskDialog &MainWin::askDialog()
{
    static AskDialog dialog = [](QWidget *owner, const QString &icon, const QString &action,
                                 const QString &cancel, const QString &alternate,
                                 const QString &message, const QString &explanation, bool beep) {
        return static_cast<int>(Helpers::ShowMessageDialog(owner, icon, action, cancel, alternate,
                                                           message, explanation, beep));
    };
    return dialog;
}

QString MainWin::helpText()
{
    static const QString text =
        QStringList{
            QStringLiteral("To use this program, drag and drop files or folders from Finder into "
                           "this window or onto the app's icon."),
            QStringLiteral(
                "Then you'll get a list of all relevant files (textclippings, weblocs and "
                "other files that have only a resource fork) and their status."),
            QStringLiteral("Options:"),
            QStringLiteral(
                "\u2022 Update Files: When unchecked, it'll make no modifications. When "
                "checked, files that are missing either the resource or the data fork will "
                "be updated accordingly."),
            QStringLiteral(
                "\u2022 Add Missing Extensions: When checked, files without an extension in "
                "their name but with an intact classic 4-letter type code will get an "
                "appropriate extension added."),
            QStringLiteral(
                "\u2022 Ignore Updated: When checked, files that do not need updating won't "
                "be listed."),
            QStringLiteral("\u2022 Ignore Other Types: When checked, file types that cannot be "
                           "updated, such as the invisible Icon\u240D files, won't be listed."),
            QStringLiteral(
                "See the enclosed Read Me.html file for more information (also available "
                "via menu Help / Show \u201CRead Me\u201D)."),
        }
            .join(QStringLiteral("\r\r"));
    return text;
}

void MainWin::registerWithApplication()
{
    if (Application *app = Application::instance()) {
        app->setBrowserHooks({[]() -> QWidget * {
                                  auto *w = new MainWin;
                                  w->show();
                                  return w;
                              },
                              [](QWidget *window, const FolderItemPtr &item) {
                                  auto *w = qobject_cast<MainWin *>(window);
                                  if (w)
                                      w->AddFileForProcessing(item, -1, false);
                                  return w != nullptr;
                              }});
    }
}

MainWin::MainWin()
{
    setAttribute(Qt::WA_DeleteOnClose);
    MenuBar1::instance().installOn(this);
    setWindowTitle(QStringLiteral("textClipping and webloc Tarvelo"));
    buildControls();
    bindRowCommands();
    Event_Open();
}

MainWin::~MainWin()
{
    // The worker reads this window's state: it is joined before any of it
    // goes away.
    closeEngine();
}

void MainWin::buildControls()
{
    ContentArea *content = buildContentArea();
    // Creation order gives the stacking: later controls lie above earlier.
    buildResultList(content);
    buildHelpText(content);
    buildOptionsAndRunControls(content);
    setTabOrderAsStored();
    bindTimers(content);

    MenuDispatcher &d = MenuDispatcher::instance();
    d.bind(this, QStringLiteral("FileClose"), [this] { return _FileClose_Action(); });
    d.bind(this, QStringLiteral("FileUpdateNow"), [this] { return _FileUpdateNow_Action(); });
    d.setEnabler(this, [this] { Event_EnableMenuItems(); });

    setAcceptDrops(true);
    setContentSize(QSize(kLayoutWidth, kLayoutHeight));
}

MainWin::ContentArea *MainWin::buildContentArea()
{
    auto *content = new ContentArea(this);
    mContent = content;
    setCentralWidget(content);
    // The content's bounds; the menu bar, where it is in the window, comes
    // on top.
    const int barHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    setMinimumSize(64, 64 + barHeight);
    setMaximumSize(32000, 32000 + barHeight);
    return content;
}

void MainWin::buildResultList(QWidget *content)
{
    mRows = new ResultListModel(this);
    lb = new ListboxCopy(mRows, content);
    lb->hide();
    lb->keyDown = [this](QKeyEvent *e) { lb_KeyDown(e); };
    lb->dropObject = [this](const QMimeData *d) { handleDropped(d); };
}

void MainWin::buildHelpText(QWidget *content)
{
    infoTxt = new QTextEdit(content);
    infoTxt->setReadOnly(true);
    infoTxt->setEnabled(false);
    infoTxt->setFrameShape(QFrame::NoFrame);
    infoTxt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    infoTxt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Drops reach the window through it.
    infoTxt->setAcceptDrops(false);
    infoTxt->viewport()->setAcceptDrops(false);
    infoTxt->setPlainText(QString(helpText()).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    // Black on white although disabled (it only shows the text).
    QPalette p = infoTxt->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Text, Qt::black);
        p.setColor(group, QPalette::Base, Qt::white);
    }
    infoTxt->setPalette(p);
}

void MainWin::buildOptionsAndRunControls(QWidget *content)
{
    auto makeCheck = [content](const QString &text, int x, int w, bool checked) {
        auto *c = new QCheckBox(text, content);
        c->setGeometry(x, 6, w, 20);
        c->setChecked(checked);
        return c;
    };
    // Each option has a mnemonic of its own (Alt and the underlined
    // letter), apart from the menu bar's.
    updateChk = makeCheck(QStringLiteral("&Update Files"), 10, 106, false);
    ignoreOthersChk = makeCheck(QStringLiteral("Ignore &Other Types"), 466, 152, true);
    ignoreUpdatedChk = makeCheck(QStringLiteral("&Ignore Updated"), 324, 131, true);
    connect(updateChk, &QCheckBox::clicked, this, &MainWin::updateChk_Action);
    connect(ignoreOthersChk, &QCheckBox::clicked, this, &MainWin::ignoreOthersChk_Action);
    connect(ignoreUpdatedChk, &QCheckBox::clicked, this, &MainWin::ignoreUpdatedChk_Action);

    // Never focused, so its mnemonic is the keyboard's way to it.
    clearListBut = new QPushButton(QStringLiteral("C&lear List"), content);
    clearListBut->setFocusPolicy(Qt::NoFocus);
    clearListBut->resize(81, 22);
    clearListBut->setEnabled(false);
    connect(clearListBut, &QPushButton::clicked, this, &MainWin::clearListBut_Action);

    // The busy wheel and Stop start outside the content; the layout centres
    // them once they are shown.
    busyWheel = new BusyWheel(content);
    busyWheel->setGeometry(-44, 66, 32, 32);
    busyWheel->hide();
    busyWheel->keyDown = [this](QKeyEvent *e) { return busyWheel_KeyDown(e); };

    stopBut = new QPushButton(QStringLiteral("Stop"), content);
    stopBut->setGeometry(-68, 117, 80, 20);
    stopBut->setAutoDefault(false);
    stopBut->setDefault(false);
    stopBut->hide();
    connect(stopBut, &QPushButton::clicked, this, &MainWin::stopBut_Action);

    // The last control made, so it lies above all the others.
    addExtChk = makeCheck(QStringLiteral("&Add Missing Extensions"), 128, 184, false);
    connect(addExtChk, &QCheckBox::clicked, this, &MainWin::addExtChk_Action);
}

void MainWin::setTabOrderAsStored()
{
    // The list, the options and Stop in the order of their stored tab
    // indexes; Clear List takes no focus.
    setTabOrder(lb, updateChk);
    setTabOrder(updateChk, ignoreOthersChk);
    setTabOrder(ignoreOthersChk, ignoreUpdatedChk);
    setTabOrder(ignoreUpdatedChk, stopBut);
    setTabOrder(stopBut, addExtChk);
}

void MainWin::bindTimers(ContentArea *content)
{
    processingTimer.setInterval(100);
    connect(&processingTimer, &QTimer::timeout, this, &MainWin::processingTimer_Action);

    startTimer.setSingleShot(true);
    startTimer.setInterval(0);
    connect(&startTimer, &QTimer::timeout, this, &MainWin::startTimer_Action);

    // Qt reports every step of a live resize; the size is stored once the
    // steps have settled.
    mResizeSettled.setSingleShot(true);
    mResizeSettled.setInterval(250);
    connect(&mResizeSettled, &QTimer::timeout, this, &MainWin::Event_Resized);
    content->resized = [this](bool firstLayout) {
        layoutControls();
        Event_Resizing();
        // The size set by the opening sequence arrives only when the window
        // is shown; like every size change of the opening (or of fitting
        // the frame on the screen) it is not stored.
        if (mOpened && !firstLayout && !mFitting)
            mResizeSettled.start();
    };
}

void MainWin::Event_Open()
{
    if (!MainWinEngine::legacyOSTypesLoaded()) {
        MainWinEngine::setupLegacyOSTypes();
        MainWinEngine::setupFileCmdTypes();
    }
    // The queue and the path index start empty (engine and model).
    setAcceptDrops(true);
    QGuiApplication::setQuitOnLastWindowClosed(true);

    SmartPreferences &prefs = App::Prefs();
    // A stored size is taken only within the screen's available area, with
    // the window's frame: the window's buffers grow with its area, a size no
    // screen shows would cost memory at every start, and a frame past the
    // area's edge would hide the bottom edge and its resize handle. Reals
    // and huge numbers are clamped before they become ints; zero, negative,
    // NaN and other types keep the default.
    const QSize current = contentSize();
    const QSize room = roomForContent();
    const auto stored = [&prefs](const char *key, int fallback, int most) {
        const double value = prefs.Value(QLatin1String(key), qint64(fallback), false).toDouble();
        return value > 0 ? int(std::clamp(value, 64.0, double(std::max(most, 64)))) : fallback;
    };
    setContentSize(QSize(stored("MainWin.width", current.width(), room.width()),
                         stored("MainWin.height", current.height(), room.height())));

    updateChk->setChecked(
        prefs.Value(QStringLiteral("update files"), updateChk->isChecked(), false).toBool());
    addExtChk->setChecked(
        prefs.Value(QStringLiteral("add exts"), addExtChk->isChecked(), false).toBool());
    ignoreUpdatedChk->setChecked(
        prefs.Value(QStringLiteral("ignore updated"), ignoreUpdatedChk->isChecked(), false)
            .toBool());
    ignoreOthersChk->setChecked(
        prefs.Value(QStringLiteral("ignore other types"), ignoreOthersChk->isChecked(), false)
            .toBool());

    mFilenamesToIgnore.clear();
    mFilenamesToIgnore.insert(QByteArray("Icon\r"));
    for (const QByteArray &name : QByteArray(".DS_Store").split('\n'))
        if (!name.isEmpty())
            mFilenamesToIgnore.insert(name);
    mDirnamesToSkip.clear();
    for (const QByteArray &name : QByteArray(".git").split('\n'))
        if (!name.isEmpty())
            mDirnamesToSkip.insert(name);

    recenterBusyWheel();
    mOpened = true;
}

QMargins MainWin::frameMarginsNow()
{
    // Created (not shown) so that a platform that knows the frame before
    // the window is shown tells it; others tell it once the window manager
    // has framed the window.
    create();
    return windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

QSize MainWin::roomForContent()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return contentSize();
    const QMargins frame = frameMarginsNow();
    const int barHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    const QSize available = screen->availableGeometry().size();
    return QSize(available.width() - frame.left() - frame.right(),
                 available.height() - frame.top() - frame.bottom() - barHeight);
}

void MainWin::fitFrameOnScreen()
{
    const QScreen *screen = this->screen();
    if (!screen || !isVisible() || isMaximized() || isFullScreen())
        return;
    // A frame learnt only now may leave less room than the opening took.
    const QSize room = roomForContent();
    const QSize size = contentSize();
    if (size.width() > room.width() || size.height() > room.height()) {
        mFitting = true;
        setContentSize(size.boundedTo(room).expandedTo(QSize(64, 64)));
        mFitting = false;
    }
    // And the frame's edges within the area, its top-left corner first.
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint to = frame.topLeft();
    to.setX(std::max(area.left(), std::min(to.x(), area.right() + 1 - frame.width())));
    to.setY(std::max(area.top(), std::min(to.y(), area.bottom() + 1 - frame.height())));
    if (to != frame.topLeft())
        move(to);
}

void MainWin::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!mShownOnce) {
        mShownOnce = true;
        QTimer::singleShot(0, this, &MainWin::fitFrameOnScreen);
    }
}

QSize MainWin::contentSize() const
{
    return mContent->size();
}

void MainWin::setContentSize(const QSize &size)
{
    const int barHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    resize(size.width(), size.height() + barHeight);
    // A hidden window lays out only when shown; place the content now so the
    // controls are where they belong from the start.
    mContent->resize(size);
}

void MainWin::layoutControls()
{
    const int W = mContent->width();
    const int H = mContent->height();
    lb->setGeometry(0, 32, W, H - 32);
    infoTxt->setGeometry(8, 53, W - 16, H - 53 - 8);
    clearListBut->move(W - 6 - clearListBut->width(), 6);
}

void MainWin::recenterBusyWheel()
{
    const int W = mContent->width();
    const int H = mContent->height();
    // Integer division truncates toward zero, as the layout rule says.
    busyWheel->move((W - busyWheel->width()) / 2, (H - busyWheel->height()) / 2);
    stopBut->move((W - stopBut->width()) / 2, busyWheel->y() + busyWheel->height() + 20);
}

void MainWin::Event_Resizing()
{
    recenterBusyWheel();
}

void MainWin::Event_Resized()
{
    if (!mOpened)
        return;
    recenterBusyWheel();
    SmartPreferences &prefs = App::Prefs();
    prefs.Value(QStringLiteral("MainWin.width"), qint64(contentSize().width()));
    prefs.Value(QStringLiteral("MainWin.height"), qint64(contentSize().height()));
}

// ---- Engine's window side ----

bool MainWin::updateChkValue() const
{
    return updateChk->isChecked();
}

bool MainWin::addExtChkValue() const
{
    return addExtChk->isChecked();
}

bool MainWin::ignoreUpdatedChkValue() const
{
    return ignoreUpdatedChk->isChecked();
}

bool MainWin::ignoreOthersChkValue() const
{
    return ignoreOthersChk->isChecked();
}

void MainWin::armStartTimer()
{
    startTimer.start();
}

void MainWin::startTimer_Action()
{
    startTimer.stop();
    startChecking();
}

void MainWin::showResultList()
{
    infoTxt->hide();
    lb->show();
}

void MainWin::showRunControls()
{
    clearListBut->hide();
    for (QCheckBox *c : {updateChk, addExtChk, ignoreUpdatedChk, ignoreOthersChk})
        c->setEnabled(false);
    busyWheel->show();
    stopBut->show();
}

void MainWin::setTimerMode(TimerMode mode)
{
    mTimerMode = mode;
    switch (mode) {
    case TimerMode::Off:
        processingTimer.stop();
        break;
    case TimerMode::Single:
        processingTimer.setSingleShot(true);
        processingTimer.start(100);
        break;
    case TimerMode::Multiple:
        processingTimer.setSingleShot(false);
        processingTimer.start(100);
        break;
    }
}

void MainWin::runStarted()
{
    if (mTimerMode == TimerMode::Off)
        setTimerMode(TimerMode::Multiple);
}

void MainWin::runFinished()
{
    setTimerMode(TimerMode::Single);
}

// ---- Result timer ----

QString MainWin::typeTextFor(const ProcessingResult &r) const
{
    // The worker described the row as it examined the file; the file itself
    // is never looked at here.
    return r.typeText.isEmpty() ? r.describeType() : r.typeText;
}

void MainWin::processingTimer_Action()
{
    if (mClosing)
        return;
    // The finished mark is read before the results are taken, so a tick
    // that sees it has every result of the run.
    ResultBatch batch = takeResults();
    for (ProcessingResultPtr &r : batch.results)
        mBacklog.push_back(std::move(r));
    if (!batch.results.empty())
        mRows->reserveFor(static_cast<int>(mBacklog.size()));

    QElapsedTimer clock;
    clock.start();
    while (!mBacklog.empty()) {
        const ProcessingResultPtr r = std::move(mBacklog.front());
        mBacklog.pop_front();
        mRows->enter(r, typeTextFor(*r));
        if (clock.elapsed() >= kTickBudgetMs)
            break;
    }
    mRows->endBatch();

    if (!mBacklog.empty()) {
        // Come back as soon as the event loop has handled input.
        processingTimer.setSingleShot(true);
        processingTimer.start(0);
        return;
    }
    if (batch.finished && !isRunning()) {
        endOfRun();
        return;
    }
    // A run is still going, or its end is not handled yet: keep the regular
    // rhythm (also after a backlog, or after a last shot that a new run
    // overtook), so the window never stays busy.
    if (!processingTimer.isActive() || processingTimer.isSingleShot() ||
        processingTimer.interval() != 100)
        setTimerMode(TimerMode::Multiple);
}

void MainWin::endOfRun()
{
    busyWheel->hide();
    stopBut->hide();
    for (QCheckBox *c : {updateChk, addExtChk, ignoreOthersChk, ignoreUpdatedChk})
        c->setEnabled(true);
    clearListBut->show();
    clearListBut->setEnabled(lb->ListCount() > 0);
    setTimerMode(TimerMode::Off);
}

// ---- Options and run controls ----

void MainWin::ignoreOthersChk_Action()
{
    App::Prefs().Value(QStringLiteral("ignore other types"), ignoreOthersChk->isChecked());
}

void MainWin::ignoreUpdatedChk_Action()
{
    App::Prefs().Value(QStringLiteral("ignore updated"), ignoreUpdatedChk->isChecked());
}

void MainWin::clearListBut_Action()
{
    clearListBut->setEnabled(false);
    mRows->clear();
}

void MainWin::stopBut_Action()
{
    requestCancel();
}

bool MainWin::busyWheel_KeyDown(QKeyEvent *event)
{
    if (isCancelKey(event))
        requestCancel();
    return false;
}

bool MainWin::lb_KeyDown(QKeyEvent *event)
{
    if (isCancelKey(event)) {
        requestCancel();
        return false;
    }
    // Space previews the selected row; the list still handles the key.
    if (event->text().startsWith(QLatin1Char(' ')) && RowCommandServices::QuickLookAvailable() &&
        lb->ListIndex() >= 0)
        quicklookFileInRow(lb->ListIndex());
    return false;
}

void MainWin::keyPressEvent(QKeyEvent *event)
{
    // The result timer's and the worker's user-cancel test: the cancel keys
    // pressed anywhere in the window (keys its controls leave unused arrive
    // here) stop the run.
    if (isCancelKey(event))
        requestCancel();
    QMainWindow::keyPressEvent(event);
}

void MainWin::handleDropped(const QMimeData *data)
{
    for (const FolderItemPtr &f : FileTypes1::draggedItems(data))
        AddFileForProcessing(f, -1, false);
}

void MainWin::dragEnterEvent(QDragEnterEvent *event)
{
    FileTypes1::acceptAsCopy(event);
}

void MainWin::dragMoveEvent(QDragMoveEvent *event)
{
    FileTypes1::acceptAsCopy(event);
}

void MainWin::dropEvent(QDropEvent *event)
{
    if (FileTypes1::acceptAsCopy(event))
        handleDropped(event->mimeData());
}

void MainWin::closeEvent(QCloseEvent *event)
{
    // A resize that has not settled yet is complete now: its size is stored
    // before the window goes away.
    if (mResizeSettled.isActive()) {
        mResizeSettled.stop();
        Event_Resized();
    }
    // Closing is never refused; the worker stops at its next test and is
    // joined when the window is destroyed.
    mCancel = true;
    mClosing = true;
    event->accept();
}

// ---- Update questions and Update Now ----

void MainWin::askAndQueue(QCheckBox *box, bool (*qualifies)(const ProcessingResult &),
                          const QString &action, const QString &message, const QString &first,
                          const QString &second, int64_t flags)
{
    if (!box->isChecked())
        return;
    std::vector<ProcessingResultPtr> chosen;
    for (int row = 0; row < lb->ListCount(); ++row) {
        const ProcessingResultPtr r = mRows->RowTag(row);
        if (r && qualifies(*r))
            chosen.push_back(r);
    }
    if (chosen.empty())
        return;
    const QString explanation = first + QLatin1Char('\n') + QLatin1Char('\n') + second;
    const int answer = askDialog()(this, QStringLiteral("ask"), action, QStringLiteral("Not Now"),
                                   QString(), message, explanation, false);
    if (answer != 1)
        return;
    // Each in the folder it was listed in.
    for (const ProcessingResultPtr &r : chosen)
        AddFileForProcessing(r->f, flags, false, r->place);
}

void MainWin::updateChk_Action()
{
    askAndQueue(
        updateChk, [](const ProcessingResult &r) { return r.needsUpdate; },
        QStringLiteral("Update"), QStringLiteral("Update pending files?"),
        QStringLiteral("Would you like to update the listed items now?"),
        QStringLiteral("If you choose not to do so now, you can do that later by selecting single "
                       "rows and using the Update command or by dragging the folder into this "
                       "window again."),
        kFlagUpdate);
}

void MainWin::addExtChk_Action()
{
    askAndQueue(
        addExtChk, [](const ProcessingResult &r) { return !r.newExt.isEmpty(); },
        QStringLiteral("Add Ext"), QStringLiteral("Update listed file names?"),
        QStringLiteral("Would you like to add missing extensions to the listed items now?"),
        QStringLiteral("If you choose not to do so now, you can do that later by dragging the "
                       "folder or relevant files into this window again."),
        kFlagAddExt);
}

bool MainWin::_FileUpdateNow_Action()
{
    queueRowForUpdate(lb->ListIndex());
    return false;
}

bool MainWin::_FileClose_Action()
{
    close();
    return false;
}

void MainWin::Event_EnableMenuItems()
{
    if (!lb->hasSelectedRow())
        return;
    MenuDispatcher &d = MenuDispatcher::instance();
    for (const char *name :
         {"FileOpen", "FileQuickLook", "FileRevealinFinder", "FileShowResources"})
        d.enable(QLatin1String(name));
    const ProcessingResultPtr r = mRows->RowTag(lb->ListIndex());
    if (r && r->canUpdate)
        d.enable(QStringLiteral("FileUpdateNow"));
}

// ---- Test support ----

void MainWin::appendResultsForTesting(std::vector<ProcessingResultPtr> results)
{
    std::lock_guard<std::mutex> lock(mResultsMutex);
    for (ProcessingResultPtr &r : results)
        mResults.push_back(std::move(r));
}

int64_t MainWin::queuedFlags(const QString &url)
{
    std::lock_guard<std::mutex> lock(mQueueMutex);
    return mURLsToCheck.contains(url) ? mURLsToCheck.value(url) : -1;
}
