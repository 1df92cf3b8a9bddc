#pragma once
// Bytes that one change carries from a file into another: a clipping's
// text from its companion into its data file, or from its data file into
// its companion. The two need not share an owner: a hard link puts any
// user's file at a name beside anyone's, so a companion or a data file in
// one user's folder may be another user's private file. Carried bytes go
// only where nobody may read them who may not read the file they came from.
//
// While a CarriedBytes scope is alive on a thread, every fork this thread
// reads (a resource fork, read from its companion then and there, never
// from an examination's memory, and a data file read whole) is noted as a
// source, as the file it was read from: owner, group, mode and access ACL.
// The writers of data files and companions then refuse (EACCES) to replace
// a file that someone could read who could not read every source; the
// scope tells why.
#include <QByteArray>

#include <optional>
#include <sys/stat.h>
#include <vector>

namespace forks {

// Who may read a file: its status and its access ACL (empty when it has
// none; nullopt when that could not be told).
struct FileAccess {
    struct stat st {};
    std::optional<QByteArray> acl;
};

enum class CarryRefusal {
    None,
    OtherOwner,   // the two files have different owners
    WiderReaders, // one owner, but the destination lets in readers the source keeps out
};

// The rule: bytes of `source` may go into a file like `destination` (which
// keeps its owner, group, mode and ACL) when it is the same file, when the
// source is readable by everyone (its mode says so and no ACL says
// otherwise: the destination lies in the folder that holds the source's
// name), or when both have one owner and the destination lets in no reader
// the source keeps out (its group read only for the same group, which may
// read the source too; an ACL only where both have the same one).
CarryRefusal carryRefusal(const FileAccess &source, const FileAccess &destination);

class CarriedBytes {
public:
    CarriedBytes();
    ~CarriedBytes();
    CarriedBytes(const CarriedBytes &) = delete;
    CarriedBytes &operator=(const CarriedBytes &) = delete;

    // Why a writer refused a destination in this scope; None when none did.
    CarryRefusal refusal() const { return mRefusal; }

private:
    friend void noteCarriedFrom(int fd);
    friend int mayCarryInto(int fd, const struct stat &destination);
    friend bool carryingBytes();

    CarriedBytes *mOuter;
    std::vector<FileAccess> mSources;
    bool mSourceUnknown = false; // a source whose status could not be read
    CarryRefusal mRefusal = CarryRefusal::None;
};

// True while a CarriedBytes scope is alive on this thread.
bool carryingBytes();
// The open file `fd` is a source of the bytes carried (nothing outside a
// scope).
void noteCarriedFrom(int fd);
// 0 when the file `fd` (status `destination`) may be replaced by one like
// it that holds the bytes carried, or when no scope is alive; EACCES
// otherwise, and the scope keeps why. `fd` -1 stands for a new file this
// process makes, whose readers are not known.
int mayCarryInto(int fd, const struct stat &destination);

} // namespace forks
