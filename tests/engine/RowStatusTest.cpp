// A row's text is made in one place, from the status value its steps
// handed back: every kind gives its words, and every reason is words
// (the system's, or the engine's own), never a number, but for the
// classic code of a name that is taken.
#include "engine/RowStatus.h"
#include "forks/ForkStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {

using Kind = RowStatus::Kind;

// Each case pairs a status value with the exact row text rowText must give for it, kept as UTF-8
// bytes because some texts hold the non-ASCII check mark.
struct Case {
    RowStatus status;
    const char *text;
};

TEST(RowStatus, EveryStatusHasItsWords)
{
    // The table covers each Kind at least once; the default status gives empty text. A reason
    // passed as an errno value comes out as the system's words, except ETXTBSY, which gets the
    // engine's own phrase; kNameTaken is the one reason still shown as a number, -48. A WriteError
    // with no reason keeps its "error: " prefix with nothing after it.
    const Case cases[] = {
        {{}, ""},
        {RowStatus::of(Kind::Complete), "√"},
        {RowStatus::of(Kind::Updated), "√ (updated)"},
        {RowStatus::of(Kind::NeedsUpdate), "needs update"},
        {RowStatus::of(Kind::BrokenAlias), "broken alias"},
        {RowStatus::of(Kind::RsrcForkOnly), "rsrc fork only"},
        {RowStatus::of(Kind::PossiblyWrongExt), "possibly wrong ext"},
        {RowStatus::saying(Kind::UnknownType, QStringLiteral("ABCD")), "unknown type 'ABCD'"},
        {RowStatus::of(Kind::MissingExtension), "missing extension"},
        {RowStatus::of(Kind::AddedExt), "added ext"},
        {RowStatus::of(Kind::FolderBusy), "folder busy"},
        {RowStatus::of(Kind::FolderChanged), "folder changed"},
        {RowStatus::of(Kind::FolderUnlockable), "folder cannot be locked"},
        {RowStatus::of(Kind::Failed), "failed"},
        {RowStatus::failed(EACCES), "failed (Permission denied)"},
        {RowStatus::failed(ENOENT), "failed (No such file or directory)"},
        {RowStatus::failed(ENAMETOOLONG), "failed (File name too long)"},
        {RowStatus::failed(ETXTBSY), "failed (file in use by another program)"},
        {RowStatus::failed(forks::kCompanionFull), "failed (companion full)"},
        {RowStatus::failed(rowreason::kNameTaken), "failed (-48)"},
        {RowStatus::failed(rowreason::kNoPermission), "failed (no permission)"},
        {RowStatus::failed(rowreason::kTooLarge), "failed (too large)"},
        {RowStatus::failed(rowreason::kFolderTooDeep), "failed (folder too deep)"},
        {RowStatus::failed(rowreason::kDamagedCompanion), "failed (damaged companion)"},
        {RowStatus::failed(rowreason::kOtherOwner), "failed (companion has another owner)"},
        {RowStatus::failed(rowreason::kFileChanged), "failed (file changed)"},
        {RowStatus::failed(rowreason::helperSignalled(SIGKILL)),
         "failed (xattr command ended by signal 9)"},
        {RowStatus::saying(Kind::Failed, QStringLiteral("said so")), "failed (said so)"},
        {RowStatus::of(Kind::NotWritable), "not writable"},
        {RowStatus::of(Kind::WriteError, ENOSPC), "error: No space left on device"},
        {RowStatus::of(Kind::WriteError, EFBIG), "error: File too large"},
        {RowStatus::of(Kind::WriteError), "error: "},
        {RowStatus::of(Kind::NotChanged, EACCES), "not changed (Permission denied)"},
        {RowStatus::of(Kind::NotChanged, rowreason::kProcNotMounted),
         "not changed (/proc is not mounted)"},
        {RowStatus::of(Kind::WorkerNotStarted, EAGAIN),
         "failed (cannot start the worker: Resource temporarily unavailable)"},
        {RowStatus::saying(Kind::LogNotWritten, QStringLiteral("Disk quota exceeded")),
         "failed (change log not written: Disk quota exceeded)"},
    };
    for (const Case &c : cases) {
        // Tracing with the expected text names the failing case, since every case runs through the
        // same assertion.
        SCOPED_TRACE(c.text);
        // The expected bytes are decoded as UTF-8 before comparing, so the check mark matches the
        // QString that rowText returns.
        EXPECT_EQ(rowText(c.status), QString::fromUtf8(c.text));
    }
}

// Only a change asked for and not made is a failure.
TEST(RowStatus, FailuresAreTheChangesNotMade)
{
    // These kinds report what was found or a change that was made, so none of them is a failure;
    // each status is built with of(kind) and no reason, and the streamed row text names the kind
    // when a check fails.
    for (const Kind kind : {Kind::None, Kind::Complete, Kind::Updated, Kind::NeedsUpdate,
                            Kind::BrokenAlias, Kind::RsrcForkOnly, Kind::PossiblyWrongExt,
                            Kind::UnknownType, Kind::MissingExtension, Kind::AddedExt})
        EXPECT_FALSE(RowStatus::of(kind).isFailure()) << rowText(RowStatus::of(kind)).toStdString();
    // The folder kinds and the write and start errors each mean a change that was asked for and
    // not made, so isFailure must hold even when no reason is attached, as with of(kind) here.
    for (const Kind kind : {Kind::FolderBusy, Kind::FolderChanged, Kind::FolderUnlockable,
                            Kind::Failed, Kind::NotWritable, Kind::WriteError, Kind::NotChanged,
                            Kind::WorkerNotStarted, Kind::LogNotWritten})
        EXPECT_TRUE(RowStatus::of(kind).isFailure()) << rowText(RowStatus::of(kind)).toStdString();
}

} // namespace
