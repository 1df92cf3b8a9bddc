#pragma once
// The items of the Window menu: the action items for the front window, one
// entry per listed window, and the separator. Each item has its own part of
// the menu-enabling pass (EnableMenu), which the Window menu runs before it
// is shown and before a shortcut is matched.
#include <QAction>
#include <QString>

class QWidget;

// A window class that declares this and answers false from ShowInMenu gets
// no entry in the Window menu.
class WindowMenuWindow {
public:
    virtual ~WindowMenuWindow() = default;
    virtual bool ShowInMenu() const = 0;
    virtual void setShowInMenu(bool show) = 0;
};

// Mark characters of a window entry.
namespace itemmark {
constexpr int None = 0;
constexpr int Check = 0x12;
constexpr int Diamond = 0x13;

// Shows the check mark, the diamond or nothing in front of the item.
void set(QAction *item, int mark);
int of(const QAction *item);
} // namespace itemmark

// An item that acts on the front window with a command of the standard
// Window menu, whose text it shows.
class MacWindowActionMenuItem : public QAction {
    Q_OBJECT
public:
    explicit MacWindowActionMenuItem(QObject *parent = nullptr);

    // This item's part of the menu-enabling pass.
    virtual void EnableMenu() {}

protected:
    // Finishes construction once the subclass can answer GetCommandID: the
    // item starts disabled, takes the standard text of its command (or the
    // default text) and raises Open.
    void open(const QString &defaultText = QString());

    virtual void Open() {}
    virtual QString GetCommandID() const { return QString(); }
    virtual void SendingCommand() {}
    virtual void CommandSent() {}

private:
    void Action();
    static QString LocalizedText(const QString &commandID);
    // Handing the command to the system: the subclasses do the work in
    // SendingCommand, so nothing is left to do here.
    static void SendCommand(const QString &) {}
};

class WindowMinimizeMenuItem final : public MacWindowActionMenuItem {
    Q_OBJECT
public:
    explicit WindowMinimizeMenuItem(const QString &defaultText, QObject *parent = nullptr);
    void EnableMenu() override;

protected:
    void Open() override;
    QString GetCommandID() const override { return QStringLiteral("mini"); }
    void SendingCommand() override;
};

class WindowZoomMenuItem final : public MacWindowActionMenuItem {
    Q_OBJECT
public:
    explicit WindowZoomMenuItem(const QString &defaultText, QObject *parent = nullptr);
    void EnableMenu() override;

protected:
    QString GetCommandID() const override { return QStringLiteral("zoom"); }
    void SendingCommand() override;
};

class WindowBringAllToFrontMenuItem final : public MacWindowActionMenuItem {
    Q_OBJECT
public:
    explicit WindowBringAllToFrontMenuItem(QObject *parent = nullptr);
    void EnableMenu() override;

protected:
    QString GetCommandID() const override { return QStringLiteral("bfrt"); }
    void SendingCommand() override;
};

// The entry of one window. It keeps the window's handle, not the window, and
// finds the window again among the open ones.
class WindowMenuItem final : public QAction {
    Q_OBJECT
public:
    explicit WindowMenuItem(QWidget *window, QObject *parent = nullptr);

    // The open window of this entry; nullptr once it has closed.
    QWidget *Window() const;
    void EnableMenu();

private:
    void Action();
};

class SeparatorMenuItem final : public QAction {
    Q_OBJECT
public:
    explicit SeparatorMenuItem(QObject *parent = nullptr);
};
