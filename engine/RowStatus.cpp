/*
 * Turns a RowStatus into the Status column's text, and tells which kinds count as a change asked
 * for and not made. rowText gives each kind fixed words; kinds that carry a reason get it from
 * reasonOf, which prefers the engine's words for `err` and otherwise uses the status's own words.
 * UnknownType instead quotes its words, the type code.
 */
#include "engine/RowStatus.h"

#include "engine/EngineFiles.h"

// Kinds that only report what could be done, such as NeedsUpdate or MissingExtension, are not
// failures here.
bool RowStatus::isFailure() const
{
    switch (kind) {
    case Kind::Failed:
    case Kind::NotWritable:
    case Kind::WriteError:
    case Kind::NotChanged:
    case Kind::FolderBusy:
    case Kind::FolderChanged:
    case Kind::FolderUnlockable:
    case Kind::WorkerNotStarted:
    case Kind::LogNotWritten:
        return true;
    default:
        return false;
    }
}

namespace {

// The reason of a status: the system's or the engine's words for `err`,
// or else the words the status carries.
QString reasonOf(const RowStatus &status)
{
    // A nonzero err wins over words: failed(ENOENT) shows reasonText(ENOENT), while
    // saying(Kind::Failed, text) shows text.
    return status.err ? enginefiles::reasonText(status.err) : status.words;
}

} // namespace

QString rowText(const RowStatus &status)
{
    using Kind = RowStatus::Kind;
    switch (status.kind) {
    case Kind::None:
        return QString();
    case Kind::Complete:
        return QStringLiteral("√");
    case Kind::Updated:
        return QStringLiteral("√ (updated)");
    case Kind::NeedsUpdate:
        return QStringLiteral("needs update");
    case Kind::BrokenAlias:
        return QStringLiteral("broken alias");
    case Kind::RsrcForkOnly:
        return QStringLiteral("rsrc fork only");
    case Kind::PossiblyWrongExt:
        return QStringLiteral("possibly wrong ext");
    case Kind::UnknownType:
        return QStringLiteral("unknown type '") + status.words + QLatin1Char('\'');
    case Kind::MissingExtension:
        return QStringLiteral("missing extension");
    case Kind::AddedExt:
        return QStringLiteral("added ext");
    case Kind::FolderBusy:
        return QStringLiteral("folder busy");
    case Kind::FolderChanged:
        return QStringLiteral("folder changed");
    case Kind::FolderUnlockable:
        return QStringLiteral("folder cannot be locked");
    case Kind::Failed: {
        const QString reason = reasonOf(status);
        // With err 0 and no words, as in listAsFailed's default RowStatus::of(Kind::Failed), the
        // row reads plain "failed".
        return reason.isEmpty() ? QStringLiteral("failed")
                                : QStringLiteral("failed (%1)").arg(reason);
    }
    case Kind::NotWritable:
        return QStringLiteral("not writable");
    case Kind::WriteError:
        return QStringLiteral("error: ") + reasonOf(status);
    case Kind::NotChanged:
        // An empty reason still keeps the parentheses here: "not changed ()".
        return QStringLiteral("not changed (%1)").arg(reasonOf(status));
    case Kind::WorkerNotStarted:
        return QStringLiteral("failed (cannot start the worker: %1)").arg(reasonOf(status));
    case Kind::LogNotWritten:
        return QStringLiteral("failed (change log not written: %1)").arg(reasonOf(status));
    }
    // Reached only for a value outside the enum's named kinds.
    return QString();
}
