#pragma once
// The file-type command describes the files of one folder in batches, not
// one run per file: each run loads the command's whole magic database,
// which costs far more than describing a file.
//
// A batch is the file being examined and the next files of the folder's
// listing that may need a description (regular, not empty, no extension,
// the same owner and group), up to kMaxNames names. A file takes its words
// from a batch only when they are the ones a run on it alone would give:
// the same file at the name (device, inode, size and times as the batch
// found them), described under the identity it is examined under now, and
// a description rather than a line saying the command could not read it.
// Any other file (one that this thread could not open, too), and every
// file of a folder whose batch failed, is described on its own.
//
// The command is /usr/bin/file with an argument list (never a shell), its
// output separated (-00), so a description holding a newline cannot shift
// the words; without -E, which would stop at the first file it cannot read.
// It runs as the runner, on descriptors this thread opened under the
// identity it acts as (a privileged run acts as the owner of the file being
// examined, whose owner and group the batch's files share), passed to it
// and named "/proc/self/fd/N". Kept by the walk, one per folder; one thread
// only.
#include "forks/OwnerIdentity.h"
#include "forks/StopFlag.h"
#include "framework/FolderItem.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <atomic>
#include <optional>
#include <sys/stat.h>
#include <vector>

class DescriptionBatch {
public:
    static constexpr int kMaxNames = 100;
    // Files of other owners met while a batch was made, kept for a batch
    // of their owner's.
    static constexpr int kMaxOtherOwners = 4 * kMaxNames;
    // The file-type command, for a batch and for a file on its own.
    static const QByteArray kProgram;

    // For the files of `dir` as it is listed; names in `ignored` are never
    // described; `stop` ends a run.
    DescriptionBatch(FolderItemPtr dir, const QSet<QByteArray> &ignored,
                     const forks::StopFlag *stop);

    // The walk is at `dir`'s entry `index` (1-based) now.
    void at(int index) { mIndex = index; }
    // The command's description of `f`, the entry the walk is at, running a
    // batch when it is not in one yet; nullopt when it is to be described
    // on its own (see above). Asked once per entry: a second look at the
    // file (changed meanwhile) describes it on its own.
    std::optional<QByteArray> description(const FolderItem &f);

private:
    struct Described {
        int index = 0;                        // the entry's place in the listing
        struct stat seen {};                  // the file as the batch found it
        QByteArray words;                     // what the command said of it
        std::optional<forks::Identity> runAs; // whom the command ran as
    };
    // Runs a batch beginning with the entry at mIndex, `first`, seen as
    // `seen`. False when the batch failed.
    bool run(const forks::FolderRef &folder, const QByteArray &first, const struct stat &seen);

    FolderItemPtr mDir;
    const QSet<QByteArray> &mIgnored;
    const forks::StopFlag *mStop;
    int mIndex = 0;
    int mAsked = 0;     // the last entry that asked
    int mScannedTo = 0; // entries up to here were taken into a batch or passed over
    bool mFailed = false;
    QHash<QByteArray, Described> mDescribed;
    struct Passed {
        int index = 0;
        QByteArray name;
        struct stat seen {};
    };
    std::vector<Passed> mOtherOwners; // in listing order
};
