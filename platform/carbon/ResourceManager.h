#pragma once
// The Resource Manager over AppleDouble companions.
//
// Each open reads the fork into a snapshot of its own and gets its own
// reference number, which becomes this thread's current resource file. The
// current file and the last error are per thread; the table of open files is
// shared and guarded. Changes stay in the snapshot and reach the disk when
// the file is closed (atomically, and only when something changed).
// Indexes are 1-based. Only the one-deep calls exist: each acts on the
// current file alone.
#include "carbon/MacTypes.h"

#include <QByteArray>

#include <vector>

// Opens the fork; the name must be the resource fork's name.
OSErr FSOpenResourceFile(const FSRef *ref, UniCharCount forkNameLength, const UniChar *forkName,
                         SInt8 permissions, ResFileRefNum *refNum);
// Opens the resource fork; -1 on failure (see ResError). A fork created by
// FSCreateResourceFork and not yet closed opens empty, once.
ResFileRefNum FSOpenResFile(const FSRef *ref, SInt8 permission);
// Writes the snapshot back when it changed (a fork that FSCreateResourceFork
// made is written in any case), then closes. ResError tells whether the
// write reached the disk; the file is closed either way, and a failed write
// leaves the companion as it was.
void CloseResFile(ResFileRefNum refNum);
ResFileRefNum CurResFile();
// 0 means no file. An unknown number leaves the current file unchanged
// (resFNotFound).
void UseResFile(ResFileRefNum refNum);
OSErr ResError();

// At most 32,767, however many the map holds (see carbon::get1Types).
ResourceCount Count1Types();
// Leaves *type unchanged when the index is out of range.
void Get1IndType(ResType *type, ResourceIndex index);
// At most 32,767, however many the map holds (see carbon::get1Resources).
ResourceCount Count1Resources(ResType type);
Handle Get1IndResource(ResType type, ResourceIndex index);
Handle Get1Resource(ResType type, ResID id);
// The first resource of the type whose name has exactly these bytes.
Handle Get1NamedResource(ResType type, ConstStr255Param name);
// Writes only what it is given (null pointers are skipped).
void GetResInfo(Handle resource, ResID *id, ResType *type, Str255 name);
ResAttributes GetResAttrs(Handle resource);

// Makes a handle a new resource of the current file, after every resource
// already there. addResFailed when the handle is already a resource or the
// fork would outgrow the format's limits.
void AddResource(Handle data, ResType type, ResID id, ConstStr255Param name);
// Takes the handle's current bytes into the snapshot.
void WriteResource(Handle resource);
// Frees a resource's handle; the resource stays in the file.
void ReleaseResource(Handle resource);
// Removes the resource from its file; the handle becomes an ordinary handle
// that the caller disposes of.
void RemoveResource(Handle resource);

namespace carbon {
// What the map holds of one resource, read without loading it.
struct ResourceSummary {
    ResID id = 0;
    bool hasName = false;
    QByteArray name; // raw bytes
    int64_t size = 0;
};
// Every type of the current file, in the map's order. Count1Types and
// Get1IndType answer in 16 signed bits and so reach only the first 32,767;
// a map may hold up to 65,535.
std::vector<ResType> get1Types();
// Every resource of the type in the current file, in the map's order (up to
// 65,536, past Count1Resources' 16 bits): IDs, names and sizes from the
// map, with no handle made and no data copied. Empty (resNotFound) for a
// type the file does not have.
std::vector<ResourceSummary> get1Resources(ResType type);
// The bytes of the first resource of the type with exactly this name, shared
// as get1ResourceBytes shares them. Empty (resNotFound) when there is none.
QByteArray get1NamedResourceBytes(ResType type, const QByteArray &name);
// The bytes of a resource of the current file, as Get1Resource and the
// handle would give them, but without making a handle: they are shared with
// the open file, so reading one data item that many resources name copies
// nothing. Empty (resNotFound) when there is no such resource.
QByteArray get1ResourceBytes(ResType type, ResID id);
// The same for the resource at a 0-based position in the type's list (as
// get1Resources lists them): each of two resources that share an ID gives
// its own bytes.
QByteArray get1IndResourceBytes(ResType type, int64_t index);
// Closes the file without writing anything: its changes are dropped, and a
// fork that FSCreateResourceFork made for it is never written.
void discardResFile(ResFileRefNum refNum);
// Forgets a fork FSCreateResourceFork made for `path` that no open file has
// taken: one whose open failed, so that a later creation may try again.
void forgetCreatedFork(const QByteArray &path);
// The system's error (an errno value) of this thread's last CloseResFile
// whose write failed with ioErr, ENOMEM for one that ran out of memory
// (memFullErr); 0 when it told none.
int closeErrno();
// The system's error (an errno value) of this thread's last
// FSOpenResourceFile that failed with ioErr, the fork being there but not
// read; 0 when it told none.
int openErrno();
} // namespace carbon
