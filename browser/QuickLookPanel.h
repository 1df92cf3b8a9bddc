#pragma once
// The application's Quick Look panel: previews the file of a browser
// window's selected row. There is at most one panel at a time. While it is
// the key window the arrow keys step through the owner window's list and
// Command-O opens the selected file; the moment it stops being the key
// window it closes itself (checked every 100 ms and after each event it does
// not consume).
//
// The browser window calls ShowFiles with its row's file and itself as the
// owner, and Close when it closes (every browser window, owner or not).
#include "quicklook/QLPreviewPanel.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <vector>

class DelegatingTimer;

// What the panel asks of the window that owns it (the browser window).
class QuickLookOwner {
public:
    virtual ~QuickLookOwner() = default;
    // Given an arrow key code (123 to 126), moves the list selection by one
    // row and answers the newly selected row's file, or nullptr when the
    // selection did not move.
    virtual FolderItemPtr MoveSelectionForQuickLook(int64_t keyCode) = 0;
    // Opens the selected row's file (beeps with no row selected).
    virtual void OpenSelected() = 0;
    // Called on the frontmost owner-kind window when the panel closes itself.
    virtual void RestoreFocus() = 0;
};

class QuickLookPanel final : public QLPreviewPanel {
    Q_OBJECT
public:
    // Whether the preview panel can be used at all.
    static bool IsAvailable();
    // Replaces any current panel by a new one showing the files; owner is
    // the window that asked (held weakly; a QuickLookOwner to be of use).
    // Does nothing when Quick Look is not available.
    static void ShowFiles(std::vector<FolderItemPtr> files, QWidget *owner);
    // True when there is a panel and it is the key window.
    static bool IsVisible();
    // Closes and forgets the current panel, if any.
    static void Close();
    static void CloseIt();
    // The current panel (gViewer), or nullptr.
    static QuickLookPanel *current();

    QuickLookPanel();
    ~QuickLookPanel() override;

    // Brings the panel to the front as the key window, hides it when the
    // application is deactivated and starts the close check.
    void Show() override;

    // Data source and key handler.
    int numberOfPreviewItems() override;
    // The name escaped as the list shows it: a line feed or a byte that is
    // not UTF-8 is seen, not obeyed or lost.
    QString previewItemTitle(const FolderItem &item) override;
    FolderItemPtr previewItemAtIndex(int index) override;
    bool handleEvent(const QLEvent &event) override;

    // The owner window, or nullptr once it no longer exists.
    QWidget *ownerWindow() const { return mWindow.data(); }
    const DelegatingTimer &closeCheckTimer() const { return *mCloseCheckTimer; }

private:
    void checkClose();
    QuickLookOwner *owner() const;

    std::vector<FolderItemPtr> mFiles;
    DelegatingTimer *mCloseCheckTimer = nullptr; // child of the panel
    QPointer<QWidget> mWindow;                   // weak: the owner window
};
