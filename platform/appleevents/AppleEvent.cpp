/*
 * Keeps an Apple event's class, ID, target and keyword-keyed lists of native paths, and hands each
 * send to one process-wide transport. The transport is made as a FileManagerTransport on first use
 * and can be swapped with setTransport; the mutex guards only the shared pointer. Each send holds
 * its own copy of the pointer, so a replacement cannot destroy a transport that is still sending.
 */
#include "AppleEvent.h"

#include "FileManagerTransport.h"
#include "framework/FolderItem.h"

#include <mutex>

void AppleEventDescList::AppendFolderItem(const FolderItem &item)
{
    mItems.push_back(item.NativePath());
}

AppleEvent::AppleEvent(QString eventClass, QString eventID, QString target)
    : mClass(std::move(eventClass)), mID(std::move(eventID)), mTarget(std::move(target))
{
}

void AppleEvent::setDescListParam(const QString &keyword, const AppleEventDescList &list)
{
    // A second list under the same keyword replaces the first.
    mParams[keyword] = list;
}

const AppleEventDescList *AppleEvent::DescListParam(const QString &keyword) const
{
    const auto it = mParams.find(keyword);
    return it == mParams.end() ? nullptr : &it->second;
}

bool AppleEvent::Send()
{
    // The transport is fetched on each send, so a replacement applies from the next event on.
    return appleevents::transport()->send(*this);
}

void AppleEvent::Send(QObject *context, std::function<void(bool)> done)
{
    appleevents::transport()->sendAsync(*this, context, std::move(done));
}

std::unique_ptr<AppleEvent> NewAppleEvent(const QString &eventClass, const QString &eventID,
                                          const QString &target)
{
    // Sizes are counted in UTF-16 units: "aevt" passes, while "abc" yields nullptr.
    if (eventClass.size() != 4 || eventID.size() != 4 || target.size() != 4)
        return nullptr;
    return std::make_unique<AppleEvent>(eventClass, eventID, target);
}

namespace appleevents {

namespace {

std::mutex gLock;
std::shared_ptr<Transport> gTransport; // guarded by gLock

} // namespace

void Transport::sendAsync(const AppleEvent &event, QObject * /*context*/,
                          std::function<void(bool)> done)
{
    // The callback runs before this returns, so context is not needed here.
    done(send(event));
}

std::shared_ptr<Transport> transport()
{
    const std::lock_guard guard(gLock);
    // After setTransport(nullptr), the next call makes the default transport again.
    if (!gTransport)
        gTransport = std::make_shared<FileManagerTransport>();
    return gTransport;
}

void setTransport(std::shared_ptr<Transport> replacement)
{
    const std::lock_guard guard(gLock);
    gTransport = std::move(replacement);
}

} // namespace appleevents
