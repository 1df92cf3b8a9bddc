#pragma once
// The preview panel: a small tool window that previews a list of files one
// at a time (text files as text, text clippings as their text, internet
// locations as their URL, images as images, anything else as its name, kind
// and size). It never opens a file with another program and shows at most
// kMaxPreviewBytes of one (PreviewContent.h tells what it reads).
//
// A subclass answers as the panel's own data source and key handler:
// numberOfPreviewItems and previewItemAtIndex give the items, handleEvent
// sees each key and mouse press first. The panel asks for items again on
// reloadData. Everything runs on the main thread but the preparing of a
// preview (reading and decoding the file), which a worker does
// (PreviewLoader.h): the panel shows the item's name and a placeholder at
// once, and its preview when it is ready. Another item cancels the
// preview being prepared.
#include "framework/FolderItem.h"
#include "quicklook/PreviewContent.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class QLPreviewWindow;
class QWidget;

// One key or mouse event as the panel hands it to handleEvent.
struct QLEvent {
    // Event types.
    static constexpr int kLeftMouseDown = 1;
    static constexpr int kRightMouseDown = 3;
    static constexpr int kKeyDown = 10;
    static constexpr int kFlagsChanged = 12; // a modifier key alone
    // Modifier flags (Command is Ctrl here, Option is Alt).
    static constexpr uint64_t kShiftKeyMask = 0x20000;
    static constexpr uint64_t kControlKeyMask = 0x40000;
    static constexpr uint64_t kAlternateKeyMask = 0x80000;
    static constexpr uint64_t kCommandKeyMask = 0x100000;
    // Virtual key codes of the keys the panel tells apart; other keys are
    // kUnknownKey.
    static constexpr int kKeyO = 31;
    static constexpr int kKeyReturn = 36;
    static constexpr int kKeyTab = 48;
    static constexpr int kKeySpace = 49;
    static constexpr int kKeyEscape = 53;
    static constexpr int kKeyLeftArrow = 123;
    static constexpr int kKeyRightArrow = 124;
    static constexpr int kKeyDownArrow = 125;
    static constexpr int kKeyUpArrow = 126;
    static constexpr int kUnknownKey = 0xFFFF;

    int type = 0;
    int keyCode = kUnknownKey;
    uint64_t modifierFlags = 0;
    QString characters; // the key's text; empty for mouse events
};

class QLPreviewPanel : public QObject {
    Q_OBJECT
public:
    // Bytes of a file (of its text, for a clipping) previewed at most.
    static constexpr qint64 kMaxPreviewBytes = 4 * 1024 * 1024;
    static constexpr int kActivationGraceMs = 1000;

    // Whether a panel can be shown (a widget application is running).
    static bool Available();
    // The panel made last, while it exists; else nullptr.
    static QLPreviewPanel *sharedPreviewPanel();

    QLPreviewPanel();
    ~QLPreviewPanel() override;
    QLPreviewPanel(const QLPreviewPanel &) = delete;
    QLPreviewPanel &operator=(const QLPreviewPanel &) = delete;

    // Asks the data source again and previews the current item anew.
    void reloadData();
    int currentPreviewItemIndex() const { return mCurrent; }
    void setCurrentPreviewItemIndex(int index);
    FolderItemPtr currentPreviewItem() const { return mCurrentItem; }

    // Window: Show brings the panel to the front as the key (active) window;
    // update refreshes what it shows; performClose closes it as its close
    // control does. A window manager may activate a newly shown window a
    // little later: until the panel has first been active, it counts as key
    // already until it has been painted and for kActivationGraceMs after its
    // first paint (a long first paint cannot use the grace up).
    virtual void Show();
    void update();
    void performClose();
    bool isVisible() const;
    bool isKeyWindow() const;
    // The grace, in ms (kActivationGraceMs unless a test changes it).
    void setActivationGraceMs(int ms) { mActivationGraceMs = ms; }
    bool hidesOnDeactivate() const { return mHidesOnDeactivate; }
    void setHidesOnDeactivate(bool hides) { mHidesOnDeactivate = hides; }

    // The panel's window (for tests and window ordering).
    QWidget *window() const;

    // What the panel shows for the current item.
    // Pending: the preview is being prepared, the placeholder is shown.
    enum class PreviewKind { None, Pending, Text, Image, Info };
    PreviewKind previewKind() const { return mKind; }
    QString previewText() const; // text, or the info lines (the placeholder's)

protected:
    // Data source and key handler; the defaults have no items and handle
    // nothing.
    virtual int numberOfPreviewItems();
    virtual FolderItemPtr previewItemAtIndex(int index);
    // The item's name as the panel's title and placeholder show it; the
    // default is its display name.
    virtual QString previewItemTitle(const FolderItem &item);
    // True when the event was consumed; else the panel's own handling runs
    // (Escape and Space close, Left and Right step through the items).
    virtual bool handleEvent(const QLEvent &event);

private:
    friend class QLPreviewWindow;
    void dispatchEvent(const QLEvent &event);
    void showCurrent();
    void showPrepared(const quicklook::PreviewContent &content);
    void noteFirstPaint();

    QPointer<QLPreviewWindow> mWindow; // owned: deleted with the panel
    FolderItemPtr mCurrentItem;
    int mCurrent = 0;
    int mCount = 0;
    PreviewKind mKind = PreviewKind::None;
    QString mText;
    bool mHidesOnDeactivate = false;
    QElapsedTimer mPaintedAt; // since the first paint after the last Show
    bool mShowing = false;    // shown, and not painted yet since
    bool mWasActive = false;  // activated since the last Show
    int mActivationGraceMs = kActivationGraceMs;
    quint64 mRequest = 0; // the loader's number of the preview asked for
};
