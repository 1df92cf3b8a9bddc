#pragma once
// Bytes that one change carries from a file into another: a clipping's
// text from its companion into its data file, or from its data file into
// its companion. One owner holds a file and its companion: the owner set
// who may read each, as a file's forks share its permissions, so bytes go
// between two files of one owner without comparing their readers. Between
// two owners they never go: a hard link puts any user's file at a name
// beside anyone's, so a companion or a data file in one user's folder may
// be another user's private file.
//
// While a CarriedBytes scope is alive on a thread, every fork this thread
// reads (a resource fork, read from its companion then and there, never
// from an examination's memory, and a data file read whole) is noted as a
// source, as the file it was read from. The writers of data files and
// companions then refuse (EACCES) to replace a file of another owner than
// every source; the scope tells why.
#include <QByteArray>

#include <sys/stat.h>
#include <vector>

namespace forks {

// The file a source was read from, or a destination.
struct FileAccess {
    struct stat st {};
};

enum class CarryRefusal {
    None,
    OtherOwner,    // the two files have different owners
    SourceUnknown, // a source could not be looked at (sourceError()): whose it is is not known
};

// The rule: bytes of `source` may go into `destination` when it is the same
// file or both have one owner.
CarryRefusal carryRefusal(const FileAccess &source, const FileAccess &destination);

class CarriedBytes {
public:
    CarriedBytes();
    ~CarriedBytes();
    CarriedBytes(const CarriedBytes &) = delete;
    CarriedBytes &operator=(const CarriedBytes &) = delete;

    // Why a writer refused a destination in this scope; None when none did.
    CarryRefusal refusal() const { return mRefusal; }
    // For SourceUnknown: the errno value of the failed look at the source.
    int sourceError() const { return mSourceError; }

private:
    friend void noteCarriedFrom(int fd);
    friend int mayCarryInto(int fd, const struct stat &destination);
    friend bool carryingBytes();

    CarriedBytes *mOuter;
    std::vector<FileAccess> mSources;
    int mSourceError = 0; // of a source whose status could not be read
    CarryRefusal mRefusal = CarryRefusal::None;
};

// True while a CarriedBytes scope is alive on this thread.
bool carryingBytes();
// The open file `fd` is a source of the bytes carried (nothing outside a
// scope).
void noteCarriedFrom(int fd);
// 0 when the file `fd` (status `destination`) may be replaced by one like
// it that holds the bytes carried, or when no scope is alive; EACCES for
// another owner, the errno value of the failed look at a source whose
// owner is not known, and the scope keeps why. `fd` -1 stands for a new file this
// process makes, whose readers are not known.
int mayCarryInto(int fd, const struct stat &destination);

} // namespace forks
