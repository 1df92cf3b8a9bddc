#pragma once
// What a row says of its file, as a value: every step of an examination
// hands one back, and rowText() alone turns it into the Status column's
// words, through the one function that puts a reason into words
// (enginefiles::reasonText).
#include <QString>

struct RowStatus {
    enum class Kind : unsigned char {
        None,             // ""
        Complete,         // "√"
        Updated,          // "√ (updated)"
        NeedsUpdate,      // "needs update"
        BrokenAlias,      // "broken alias"
        RsrcForkOnly,     // "rsrc fork only"
        PossiblyWrongExt, // "possibly wrong ext"
        UnknownType,      // "unknown type '<words>'"
        MissingExtension, // "missing extension"
        AddedExt,         // "added ext"
        FolderBusy,       // "folder busy"
        FolderChanged,    // "folder changed"
        FolderUnlockable, // "folder cannot be locked"
        Failed,           // "failed (<reason>)", or "failed" when none is known
        NotWritable,      // "not writable"
        WriteError,       // "error: <reason>"
        NotChanged,       // "not changed (<reason>)"
        WorkerNotStarted, // "failed (cannot start the worker: <reason>)"
        LogNotWritten,    // "failed (change log not written: <reason>)"
    };

    Kind kind = Kind::None;
    // The reason: an errno value, or one of the engine's own (rowreason::).
    int err = 0;
    // A reason that only another program has words for (file(1), the
    // property-list writer), used when `err` is 0; the type code of
    // UnknownType.
    QString words;

    static RowStatus of(Kind kind, int err = 0) { return {kind, err, QString()}; }
    static RowStatus failed(int err) { return {Kind::Failed, err, QString()}; }
    static RowStatus saying(Kind kind, QString words) { return {kind, 0, std::move(words)}; }

    bool isNone() const { return kind == Kind::None; }
    // A status that says a change was asked for and not made.
    bool isFailure() const;
    bool operator==(const RowStatus &) const = default;
};

// The engine's own reasons, beside the errno values: negative, so they
// never meet one.
namespace rowreason {
constexpr int kTooLarge = -1001;            // "too large"
constexpr int kFolderTooDeep = -1002;       // "folder too deep"
constexpr int kDamagedCompanion = -1003;    // "damaged companion"
constexpr int kOtherOwner = -1004;          // "companion has another owner"
constexpr int kFileChanged = -1007;         // "file changed"
constexpr int kNoPermission = -1008;        // "no permission"
constexpr int kProcNotMounted = -1009;      // "/proc is not mounted"
constexpr int kCompanionUnreadable = -1010; // "companion unreadable"
constexpr int kHelperTimedOut = -1013;      // "xattr command timed out"
constexpr int kHelperFailed = -1014;        // "xattr command failed"
constexpr int kStopped = -1015;             // "stopped"
constexpr int kFileCommandTimedOut = -1016; // "file type command timed out"
constexpr int kFileCommandFailed = -1017;   // "file type command failed"
constexpr int kOtherLinks = -1018;          // "file has other links"
// A name taken already: the classic code of a rename that would replace
// a file, as the Finder gave it.
constexpr int kNameTaken = -48; // "-48"
// The xattr helper was ended by signal n: kHelperSignalled - n.
constexpr int kHelperSignalled = -2000;
constexpr int helperSignalled(int signal)
{
    return kHelperSignalled - signal;
}
} // namespace rowreason

// The Status column's text for `status`.
QString rowText(const RowStatus &status);
