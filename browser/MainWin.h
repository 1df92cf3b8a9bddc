#pragma once
// The browser window: drop target for files and folders, the list of
// examined files, the four options, Stop and Clear List, and the help text
// shown before the first run. The file update engine lives in the base
// class; this class is its window side.
#include "browser/ListboxCopy.h"
#include "browser/QuickLookPanel.h"
#include "browser/ResultListModel.h"
#include "engine/MainWinEngine.h"

#include <QMainWindow>
#include <QTimer>

#include <deque>
#include <functional>

class BusyWheel;
class QAction;
class QCheckBox;
class QMenu;
class QPushButton;
class QTextEdit;

class MainWin final : public QMainWindow, public MainWinEngine, public QuickLookOwner {
    Q_OBJECT
public:
    // Builds the window and runs its opening sequence; show() it next.
    MainWin();
    ~MainWin() override;

    // The usage text, paragraphs separated by two carriage returns.
    static QString helpText();

    // Makes the application open and feed browser windows of this class.
    static void registerWithApplication();

    // The modal question of the update options: owner, icon word, action,
    // cancel and alternate captions, message, explanation, beep; answers 1
    // for the action button, 2 for cancel, 3 for the alternate, else 0.
    using AskDialog =
        std::function<int(QWidget *, const QString &, const QString &, const QString &,
                          const QString &, const QString &, const QString &, bool)>;
    // Tests replace it; applies to every window.
    static AskDialog &askDialog();

    // Longest time one result tick spends entering rows; the rest waits for
    // the next tick, which then comes at once.
    static constexpr int kTickBudgetMs = 20;

    // Content area size (the window without its menu bar).
    QSize contentSize() const;
    void setContentSize(const QSize &size);

    // Queues every file and folder of a drop (flags from the check boxes).
    void handleDropped(const QMimeData *data);

    // Controls, named by role.
    ListboxCopy *lb = nullptr;
    QTextEdit *infoTxt = nullptr;
    QCheckBox *updateChk = nullptr;
    QCheckBox *addExtChk = nullptr;
    QCheckBox *ignoreUpdatedChk = nullptr;
    QCheckBox *ignoreOthersChk = nullptr;
    QPushButton *clearListBut = nullptr;
    BusyWheel *busyWheel = nullptr;
    QPushButton *stopBut = nullptr;
    QTimer processingTimer;
    QTimer startTimer;

    // Handlers (public for the menu dispatcher and tests).
    void processingTimer_Action();
    void startTimer_Action();
    void updateChk_Action();
    void addExtChk_Action();
    void ignoreOthersChk_Action();
    void ignoreUpdatedChk_Action();
    void clearListBut_Action();
    void stopBut_Action();
    bool busyWheel_KeyDown(QKeyEvent *event);
    bool lb_KeyDown(QKeyEvent *event);
    void Event_Resizing();
    void Event_Resized();
    void Event_EnableMenuItems();
    bool _FileClose_Action();
    bool _FileUpdateNow_Action();

    // Update Now: queues the file of a listed row with every change the row
    // waits for; says so when the file is gone, and beeps for an index that
    // names no row or a row that cannot be updated.
    void queueRowForUpdate(int64_t row);

    // List events and row commands (MainWinRowCommands.cpp). Alt stands for
    // Option and Ctrl for Command.
    void lb_DoubleClick(Qt::KeyboardModifiers modifiers);
    // x and y in the list's viewport; true when the menu is to be shown.
    bool lb_ConstructContextualMenu(QMenu *base, int x, int y);
    bool lb_ContextualMenuAction(QAction *item);
    int64_t contextMenuTarget() const { return mContextMenuTarget; }
    bool _FileOpen_Action();
    bool _FileRevealinFinder_Action();
    bool _FileQuickLook_Action();
    bool _FileShowResources_Action();
    // For the Quick Look panel: steps the selection by an arrow's virtual
    // key code (123 left, 124 right, 125 down, 126 up) and answers the
    // newly selected row's file, or nil when the selection stayed.
    FolderItemPtr MoveSelectionForQuickLook(int64_t keyCode) override;
    void OpenSelected() override;
    void RestoreFocus() override;

    // The result timer's modes, as the window drives them.
    enum class TimerMode { Off, Single, Multiple };
    TimerMode processingTimerMode() const { return mTimerMode; }
    int backlogSize() const { return static_cast<int>(mBacklog.size()); }
    bool isOpened() const { return mOpened; }
    // Whether a size change waits to settle before it is stored.
    bool resizeSettling() const { return mResizeSettled.isActive(); }

    // Test and benchmark support: hands results over as the worker does,
    // and reads the stop request and the queue.
    void appendResultsForTesting(std::vector<ProcessingResultPtr> results);
    bool cancelRequested() const { return mCancel; }
    // The flag word queued for a file URL, or -1.
    int64_t queuedFlags(const QString &url);

protected:
    // The engine's window side.
    bool updateChkValue() const override;
    bool addExtChkValue() const override;
    bool ignoreUpdatedChkValue() const override;
    bool ignoreOthersChkValue() const override;
    void armStartTimer() override;
    void showResultList() override;
    void showRunControls() override;
    void runStarted() override;
    void runFinished() override;

    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    class ContentArea;
    // The window's controls, in the order that stacks them.
    void buildControls();
    ContentArea *buildContentArea();
    void buildResultList(QWidget *content);
    void buildHelpText(QWidget *content);
    void buildOptionsAndRunControls(QWidget *content);
    void setTabOrderAsStored();
    // The result, start and resize timers, and what a size change does.
    void bindTimers(ContentArea *content);
    void bindRowCommands();
    void Event_Open();
    void layoutControls();
    // The window's frame as the platform knows it now (none before the
    // window manager has framed it, where the platform tells it only then).
    QMargins frameMarginsNow();
    // The largest content the screen's available area takes with the
    // window's frame and menu bar.
    QSize roomForContent();
    // Once shown: shrinks the content and moves the window so that its
    // frame lies within the available area (no size stored).
    void fitFrameOnScreen();
    void recenterBusyWheel();
    void setTimerMode(TimerMode mode);
    void endOfRun();
    QString typeTextFor(const ProcessingResult &r) const;
    // The row commands: each beeps and does nothing else for an index that
    // names no listed row.
    ProcessingResultPtr resultOfRow(int64_t row) const;
    void openFileInRow(int64_t row);
    void revealFileInRow(int64_t row);
    void showResourceContentsOfRow(int64_t row);
    void quicklookFileInRow(int64_t row);
    void askAndQueue(QCheckBox *box, bool (*qualifies)(const ProcessingResult &),
                     const QString &action, const QString &message, const QString &first,
                     const QString &second, int64_t flags);

    ResultListModel *mRows = nullptr;
    QWidget *mContent = nullptr;
    QTimer mResizeSettled;
    std::deque<ProcessingResultPtr> mBacklog;
    TimerMode mTimerMode = TimerMode::Off;
    bool mOpened = false;
    bool mShownOnce = false;
    bool mFitting = false;
    int64_t mContextMenuTarget = 0;
};
