#pragma once
// One open resource fork of one file. Types and resources are addressed by
// 0-based position, type code (four characters) and resource ID (signed
// 16-bit); data and names are raw bytes.
//
// Every operation makes the fork's own file current and puts the caller's
// current file back before returning. A fork that could not be opened, or
// has been closed, touches no resource file: every read answers empty and
// every change is refused.
//
// Changes reach the disk only through Close, called on the success path;
// AddResource and Close report whether they succeeded. A fork made with
// create reaches the disk only then, in one write: until the close, the
// file's companion is as it was, and a failed close leaves it so. A fork
// destroyed without being closed (an early return, an exception) is
// discarded: nothing is written from the destructor.
#include "framework/FolderItem.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace ResourceForkReplacement {

class MacResourceFork {
public:
    // What the map holds of one resource: its ID, name (raw bytes) and data
    // size.
    struct ResourceSummary {
        int64_t id = 0;
        QByteArray name;
        int64_t size = 0;
    };

    // Opens the file's resource fork. With create, first makes an empty file
    // when there is none and an empty fork, and opens only a fork it created
    // itself. Failures leave the object closed (see IsOpen); a nil file
    // raises NilObjectException, a failure to create the empty file
    // IOException.
    MacResourceFork(const FolderItemPtr &file, bool create);
    // Discards the fork when it is still open.
    virtual ~MacResourceFork();
    MacResourceFork(const MacResourceFork &) = delete;
    MacResourceFork &operator=(const MacResourceFork &) = delete;

    // Adds a resource after every other one and takes its data in. False
    // when the fork is closed, the name is longer than 255 bytes, or the
    // fork would outgrow its format.
    virtual bool AddResource(const QByteArray &data, const QString &type, int64_t id,
                             const QByteArray &name);
    // Closes the fork, writing it back when it changed: the one call that
    // writes. False when that write failed (CloseError tells why); true on
    // a fork already closed.
    virtual bool Close();
    // The result code of the last Close: 0, or -47 when another writer kept
    // the folder locked, or another Resource Manager error.
    int64_t CloseError() const { return mCloseError; }
    // Why the last Close failed, as an errno value; 0 when the system told
    // no reason (or it did not fail).
    int CloseErrno() const { return mCloseErrno; }
    // Closes the fork without writing its changes; a fork this object
    // created is never written.
    void Discard();
    virtual QByteArray GetNamedResource(const QString &type, const QByteArray &name);
    virtual QByteArray GetResource(const QString &type, int64_t id);
    // The bytes of the resource at a 0-based position in the type's list
    // (as Resources lists them): two resources with one ID each give their
    // own.
    virtual QByteArray GetIndResource(const QString &type, int64_t index);
    virtual void RemoveResource(const QString &type, int64_t id);
    virtual int64_t ResourceAttributes(const QString &type, int64_t id);
    // Counts and positions reach every type and resource the map holds (up
    // to 65,535 types of up to 65,536 resources), past the 16 bits of the
    // classic calls. Each positional call looks at the type's whole list:
    // listing goes through Resources and ResourceTypes.
    virtual int64_t ResourceCount(const QString &type);
    virtual int64_t ResourceID(const QString &type, int64_t index);
    virtual bool ResourceLocked(const QString &type, int64_t id);
    virtual QByteArray ResourceName(const QString &type, int64_t index);
    virtual bool ResourcePreload(const QString &type, int64_t id);
    virtual bool ResourceProtected(const QString &type, int64_t id);
    virtual bool ResourcePurgeable(const QString &type, int64_t id);
    virtual bool ResourceSysHeap(const QString &type, int64_t id);
    virtual QString ResourceType(int64_t index);
    virtual int64_t TypeCount();
    // Every type, in the map's order.
    virtual std::vector<QString> ResourceTypes();
    // Every resource of the type, in the map's order, from the map alone: no
    // resource's data is loaded or copied.
    virtual std::vector<ResourceSummary> Resources(const QString &type);
    virtual bool IsOpen() const;
    // Why the fork could not be opened, as an errno value: the system's
    // error of looking at the file or reading its fork; 0 when it opened,
    // or when the system told no reason (no fork, a damaged one, one
    // another writer made meanwhile).
    int OpenErrno() const { return mOpenErrno; }

private:
    // A pointer offset bytes into a buffer.
    static char *addPtr(QByteArray &buffer, int64_t offset);

    int64_t mFileHandle = 0;
    int64_t mResHandle = 0;
    int64_t mCloseError = 0;
    int mCloseErrno = 0;
    int mOpenErrno = 0;
};

} // namespace ResourceForkReplacement
