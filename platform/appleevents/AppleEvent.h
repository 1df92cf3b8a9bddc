#pragma once
// The framework's Apple-event classes, reduced to what sending Finder events
// needs. An event is carried out by the current transport: by default the
// Finder's events go to the desktop's file manager over D-Bus; tests put a
// recording transport in its place.
#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class FolderItem;
class QObject;

class AppleEventDescList {
public:
    void AppendFolderItem(const FolderItem &item);
    // The native paths of the appended items, in order.
    const std::vector<QByteArray> &items() const { return mItems; }

private:
    std::vector<QByteArray> mItems;
};

class AppleEvent {
public:
    AppleEvent(QString eventClass, QString eventID, QString target);

    QString EventClass() const { return mClass; }
    QString EventID() const { return mID; }
    QString Target() const { return mTarget; }

    // Stores a list under a keyword ("----" is the direct object).
    void setDescListParam(const QString &keyword, const AppleEventDescList &list);
    const AppleEventDescList *DescListParam(const QString &keyword) const;

    // Seconds to wait for the answer; 0 sends without waiting.
    int Timeout = 0;

    // True when the event was delivered and carried out.
    bool Send();
    // Sends without waiting: `done` runs once with Send's answer, from the
    // calling thread's event loop (or at once when the transport knows the
    // answer at once), and not at all when `context` is destroyed first.
    void Send(QObject *context, std::function<void(bool)> done);

private:
    QString mClass;
    QString mID;
    QString mTarget;
    std::map<QString, AppleEventDescList> mParams;
};

// A new event; nil unless class, ID and target are four characters each.
std::unique_ptr<AppleEvent> NewAppleEvent(const QString &eventClass, const QString &eventID,
                                          const QString &target);

namespace appleevents {

// Carries events out. Send calls arrive on the thread that sends.
class Transport {
public:
    virtual ~Transport() = default;
    virtual bool send(const AppleEvent &event) = 0;
    // Sends and answers later through `done` (see AppleEvent::Send); the
    // event need not outlive the call. By default: send's answer at once.
    virtual void sendAsync(const AppleEvent &event, QObject *context,
                           std::function<void(bool)> done);
};

// The transport in use (the file manager one unless replaced).
std::shared_ptr<Transport> transport();
// Replaces the transport; nullptr puts the file manager one back.
void setTransport(std::shared_ptr<Transport> replacement);

} // namespace appleevents
