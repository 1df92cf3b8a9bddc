// Files of other types that have only a data fork: broken alias files are
// repaired, files without an extension are classified by the file-type
// command.
#include "engine/MainWinEngine.h"

#include "app/AppLog.h"
#include "bookmarks/Bookmarks.h"
#include "engine/DescriptionBatch.h"
#include "engine/EngineFiles.h"
#include "forks/ExaminationCache.h"
#include "forks/FileBytes.h"
#include "forks/FileIdentity.h"
#include "forks/FolderLock.h"
#include "forks/FolderRef.h"
#include "forks/ForkStore.h"
#include "forks/Lookup.h"
#include "forks/OwnerIdentity.h"
#include "forks/UniqueFd.h"
#include "forks/WritePoints.h"
#include "framework/ProcessRunner.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

const QByteArray &kFileCommand = DescriptionBatch::kProgram;
const QByteArray kFinderInfoAttribute = "com.apple.FinderInfo";
// Type 'fdrp', creator 'MACS', the is-alias Finder flag, the rest zero.
const QByteArray kAliasFinderInfoHex =
    "666472704D414353800000000000000000000000000000000000000000000000";
constexpr int kXattrPresent = 3; // with -n: present already, nothing written
constexpr int kXattrBusy = 4;    // the folder's lock was kept by another writer

ProcessOptions commandOptions(const forks::StopFlag *stop = nullptr)
{
    ProcessOptions options;
    options.timeoutMs = 30000;
    options.outputLimit = 64 * 1024; // a description is one short line
    options.stop = stop;
    return options;
}

std::mutex &xattrToolMutex()
{
    static std::mutex mutex;
    return mutex;
}

QByteArray &xattrToolOverride()
{
    static QByteArray path;
    return path;
}

QByteArray xattrTool()
{
    {
        const std::lock_guard lock(xattrToolMutex());
        if (!xattrToolOverride().isEmpty())
            return xattrToolOverride();
    }
    // The bundle's helper lives beside the executable (Tarvelo/MacOS).
    return QFile::encodeName(QCoreApplication::applicationDirPath()) + "/xattr";
}

// The identity the thread acts as, for the xattr helper ("-a UID:GID:G1,G2"),
// which takes it itself; nothing when the thread acts as itself.
QList<QByteArray> actingArguments()
{
    const std::optional<forks::Identity> who = forks::actingIdentity();
    if (!who)
        return {};
    QByteArray groups;
    for (const gid_t group : who->groups)
        groups += (groups.isEmpty() ? "" : ",") + QByteArray::number(group);
    return {"-a", QByteArray::number(who->uid) + ':' + QByteArray::number(who->gid) + ':' + groups};
}

// The xattr helper, asked `arguments` and then the file `f`, which it
// reaches through the descriptor of the folder the file was listed in
// (passed to it) where there is one, as every change here does; it acts as
// the identity this thread acts as. `stop` ends a helper that may wait for
// a folder lock: the others are quick, and the file under examination is
// finished when a run stops. `target` is the file's name as the helper saw
// it.
ProcessResult runHelper(const FolderItem &f, const QList<QByteArray> &arguments, QByteArray &target,
                        const forks::StopFlag *stop = nullptr)
{
    ProcessOptions options = commandOptions(stop);
    const forks::FolderRefPtr folder = f.ListedIn();
    if (folder && forks::procFdAvailable()) {
        options.passed.push_back(folder->fd());
        target = ProcessRunner::passedPath(0) + '/' + f.Name();
    } else {
        target = f.NativePath();
    }
    return ProcessRunner::current()->run(xattrTool(), actingArguments() + arguments + QList{target},
                                         options);
}

// The file-type command's description of the file at `path` on its own:
// the file is opened here, under the identity this thread acts as, and the
// command, which runs as the runner, reads it from its standard input.
// With -E a file that cannot be read makes the command fail instead of
// describing the error as the file's type. Not run when the file could not
// be opened: `openError` then has why.
ProcessResult describeAlone(const QByteArray &path, int &openError)
{
    openError = 0;
    const UniqueFd fd(filebytes::openFile(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK |
                                                                O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        openError = filebytes::openFailure(errno);
        return {};
    }
    ProcessOptions options = commandOptions();
    options.input = fd.get();
    // An argument list, never a shell; with -b the output has no name
    // before it.
    return ProcessRunner::current()->run(kFileCommand, {"-E", "-b", "-"}, options);
}

// file(1) names a file's set-id and sticky bits, and a file it may write
// but not read, before its type ("setuid, setgid PDF document, version
// 1.4", "writable, regular file, no read permission"): the type starts
// after them.
QString withoutModeWords(QString description)
{
    static const QString kWords[] = {QStringLiteral("writable"), QStringLiteral("executable"),
                                     QStringLiteral("setuid"), QStringLiteral("setgid"),
                                     QStringLiteral("sticky")};
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const QString &word : kWords) {
            for (const QLatin1String separator : {QLatin1String(", "), QLatin1String(" ")}) {
                if (description.startsWith(word + separator)) {
                    description.remove(0, word.size() + separator.size());
                    stripped = true;
                }
            }
        }
    }
    return description;
}

// Whether the file-type command's words may be trusted: it exited 0 and
// wrote nothing on standard error. Without its compiled magic database it
// warns there, exits 0 and describes by its built-in tests alone ("data",
// "ASCII text"), words nothing may be decided on.
bool soundDescription(const ProcessResult &run)
{
    return run.succeeded() && run.standardError.isEmpty();
}

// Why the file-type command gave no description: its own reason (with -E,
// "ERROR: cannot read `...' (Input/output error)", on its standard output;
// its standard error otherwise), why it did not run, or the first line of
// the warnings of a run that exited 0 but is not sound.
RowStatus whyNotDescribed(const ProcessResult &run)
{
    if (run.refused)
        return RowStatus::of(RowStatus::Kind::NotChanged, rowreason::kFileCommandNoAnswer);
    if (!run.started)
        return RowStatus::saying(RowStatus::Kind::Failed, run.errorText);
    if (run.timedOut)
        return RowStatus::failed(rowreason::kFileCommandTimedOut);
    if (run.succeeded()) {
        const QByteArray warnings = run.standardError.trimmed();
        const qsizetype end = warnings.indexOf('\n');
        const QString first = QString::fromUtf8(end < 0 ? warnings : warnings.left(end)).trimmed();
        return RowStatus::saying(RowStatus::Kind::Failed,
                                 enginefiles::reasonText(rowreason::kFileCommandFailed) +
                                     QStringLiteral(": ") + first);
    }
    const QByteArray output =
        run.standardOutput.trimmed().isEmpty() ? run.standardError : run.standardOutput;
    const QString said = QString::fromUtf8(output).trimmed();
    const qsizetype open = said.lastIndexOf(QLatin1Char('('));
    if (open >= 0 && said.endsWith(QLatin1Char(')')))
        return RowStatus::saying(RowStatus::Kind::Failed,
                                 said.mid(open + 1, said.size() - open - 2));
    return RowStatus::failed(rowreason::kFileCommandFailed);
}

// Why the xattr helper did not do what it was asked: its own message
// ("xattr: FILE: MESSAGE"), or how it ended.
RowStatus whyXattrFailed(const ProcessResult &run, const QByteArray &file)
{
    if (run.refused)
        return RowStatus::of(RowStatus::Kind::NotChanged, rowreason::kHelperNoAnswer);
    if (!run.started)
        return RowStatus::saying(RowStatus::Kind::Failed, run.errorText);
    if (run.timedOut)
        return RowStatus::failed(rowreason::kHelperTimedOut);
    if (run.signal != 0)
        return RowStatus::failed(rowreason::helperSignalled(run.signal));
    if (run.stopped)
        return RowStatus::failed(rowreason::kStopped);
    QByteArray said = run.standardError.trimmed();
    said = said.left(said.indexOf('\n') < 0 ? said.size() : said.indexOf('\n'));
    const QByteArray prefix = "xattr: " + file + ": ";
    if (!said.startsWith(prefix) || said.size() <= prefix.size())
        return RowStatus::failed(rowreason::kHelperFailed);
    said = said.mid(prefix.size());
    // A system error ends with its number: the row gives the system's
    // reason in this program's words.
    static const QByteArray kNumber = " [errno ";
    const qsizetype number = said.lastIndexOf(kNumber);
    if (number > 0 && said.endsWith(']')) {
        bool ok = false;
        const int err =
            said.mid(number + kNumber.size(), said.size() - number - kNumber.size() - 1).toInt(&ok);
        if (ok && err > 0)
            return RowStatus::failed(err);
    }
    return RowStatus::saying(RowStatus::Kind::Failed, QString::fromUtf8(said));
}

// Tells the xattr helper which file was examined ("-i DEV:INO"): it refuses
// another at the name, and makes a new companion like that file alone.
QList<QByteArray> examinedFileArguments(const FolderItem &f)
{
    struct stat st {};
    if (!forks::examinedLstat(f.ReadPath(), st))
        return {};
    return {"-i", QByteArray::number(qulonglong(st.st_dev)) + ':' +
                      QByteArray::number(qulonglong(st.st_ino))};
}

enum class FinderInfoNow { Absent, Alias, Other, Unreadable };

FinderInfoNow aliasFinderInfoNow(const QByteArray &path)
{
    QByteArray info;
    switch (forks::readFinderInfo(path, info)) {
    case forks::Status::Ok:
        if (info == QByteArray::fromHex(kAliasFinderInfoHex))
            return FinderInfoNow::Alias;
        // All-zero Finder info is none.
        return info.count('\0') == info.size() ? FinderInfoNow::Absent : FinderInfoNow::Other;
    case forks::Status::Absent:
        return FinderInfoNow::Absent;
    default:
        return FinderInfoNow::Unreadable;
    }
}

} // namespace

void MainWinEngine::setXattrToolPath(const QByteArray &path)
{
    const std::lock_guard lock(xattrToolMutex());
    xattrToolOverride() = path;
}

MainWinEngine::StepOutcome MainWinEngine::rewriteBookmark(const FolderItemPtr &f)
{
    if (f->Length() > bookmarks::kMaxBookmarkSize)
        return StepOutcome::failed(RowStatus::failed(rowreason::kTooLarge), false);
    const QByteArray path = f->ReadPath();
    struct stat read {
    }, examined{};
    errno = 0;
    const QByteArray data = bookmarks::ReadBookmarkDataFromFile(path, &read);
    if (!data.startsWith("book")) {
        const int err = errno;
        return StepOutcome::failed(err ? RowStatus::failed(err) : RowStatus());
    }
    forks::reachWritePoint(kBookmarkReadWritePoint);
    // The bookmark goes back into the file it was read from (the writer
    // replaces only the file examined), never another file's bytes into it.
    if (forks::examinedLstat(path, examined) && !forks::sameFile(read, examined)) {
        StepOutcome changed;
        changed.changedMeanwhile = true;
        return changed;
    }
    if (const int err = changePlaceError(*f))
        return StepOutcome::failed(folderPlaceStatus(err), false);
    // Made before the write: once it is made, nothing keeps it from the log.
    enginefiles::ChangeLine line("Fix Alias %1 by rewriting it", *f);
    bool busy = false;
    int err = 0;
    if (!bookmarks::WriteBookmarkDataToFile(data, f->ChangePath(), 0, &busy, &err)) {
        StepOutcome failed =
            StepOutcome::failed(busy || !err ? RowStatus() : RowStatus::failed(err));
        failed.folderBusy = busy;
        return failed;
    }
    changeMade(RowStatus::of(RowStatus::Kind::Updated));
    line.add(*f);
    return StepOutcome::written();
}

MainWinEngine::StepOutcome MainWinEngine::examineDataForkOnlyFile(FolderItemPtr &f,
                                                                  const QString &uti, bool modify,
                                                                  bool addExt,
                                                                  DescriptionBatch *descriptions,
                                                                  ProcessingResultPtr &result)
{
    if (mFilenamesToIgnore.contains(f->Name()))
        return {};
    const QByteArray path = f->ReadPath();
    // A name that begins with "." is a hidden configuration file here
    // (".gitignore", ".bashrc"): it never gets an extension.
    const bool generic =
        (uti == QLatin1String("public.data") || uti == QLatin1String("public.unix-executable")) &&
        f->NameExtension().isEmpty() && !f->Name().startsWith('.');
    // The description matters only for a generic file without extension or
    // for an alias file, which file(1) recognises by data beginning with
    // "book": every other file is spared starting a process.
    // Its first bytes are read by its name in the folder it was listed in.
    const forks::FolderRefPtr folder = f->ListedIn();
    const bool throughFolder = folder && forks::procFdAvailable();
    if (!generic && !enginefiles::startsWith(throughFolder ? folder->fd() : AT_FDCWD,
                                             throughFolder ? f->Name() : path, "book")) {
        // A file whose first bytes could not be read may be a broken alias:
        // listed with why, unless it is gone or already listed for a change.
        const int err = errno;
        if (forks::lookupOf(err) == forks::Lookup::Failed && !result) {
            result = std::make_shared<ProcessingResult>(f, uti);
            result->state = RowStatus::failed(err);
        }
        return {};
    }
    StepOutcome outcome;
    QString description;
    // A file the command could not read has no type: it says so as one.
    RowStatus undescribed;
    if (const std::optional<QByteArray> words =
            descriptions ? descriptions->description(*f) : std::nullopt) {
        // The command's words for this very file, from its folder's batch.
        description = withoutModeWords(QString::fromUtf8(*words).trimmed());
    } else {
        int openError = 0;
        const ProcessResult described = describeAlone(path, openError);
        if (openError != 0) {
            undescribed = RowStatus::failed(openError);
        } else {
            const bool sound = soundDescription(described);
            outcome.inDoubt = !sound;
            if (sound)
                description =
                    withoutModeWords(QString::fromUtf8(described.standardOutput).trimmed());
            else
                undescribed = whyNotDescribed(described);
        }
    }
    if (undescribed.isNone() && description == QLatin1String("regular file, no read permission")) {
        // The command's whole phrase for a file it could not open, once its
        // mode words are gone; a description that only ends that way is the
        // file's own text (a Vim swap file names the file it was for). The
        // reason is this process's own, a refusal unless it tells another.
        const int err = enginefiles::whyUnreadable(path);
        undescribed = RowStatus::failed(err ? err : EACCES);
    }
    if (!undescribed.isNone())
        description.clear();

    if (description == QLatin1String("MacOS Alias file")) {
        if (f->Alias())
            return outcome; // a working alias
        return outcome += repairBrokenAlias(f, uti, modify, result);
    }

    if (!generic)
        return outcome;
    result = std::make_shared<ProcessingResult>(f, uti);
    if (!undescribed.isNone()) {
        result->state = undescribed;
        return outcome;
    }
    return outcome += extensionFromDescription(f, description, modify, addExt, *result);
}

MainWinEngine::StepOutcome MainWinEngine::extensionFromDescription(FolderItemPtr &f,
                                                                   const QString &description,
                                                                   bool modify, bool addExt,
                                                                   ProcessingResult &result)
{
    const QString typeText = description.section(QLatin1Char(','), 0, 0).trimmed();
    result.typeFromFileCmd = typeText;
    const FileCmdTable *table = gFileCmdTypes();
    if (!table || !table->contains(typeText)) {
        result.state = RowStatus::of(RowStatus::Kind::MissingExtension);
        return {};
    }
    const QString ext = table->value(typeText);
    // As in the type-code table: empty or "-" takes no extension.
    if (ext.isEmpty() || ext == QLatin1String("-"))
        return {};
    if (modify || addExt)
        return addExtension(f, ext, result);
    result.newExt = ext;
    return {};
}

MainWinEngine::StepOutcome MainWinEngine::repairBrokenAlias(FolderItemPtr &f, const QString &uti,
                                                            bool modify,
                                                            ProcessingResultPtr &result)
{
    result = std::make_shared<ProcessingResult>(f, uti);
    result->kind = QStringLiteral("Alias file");
    result->state = RowStatus::of(RowStatus::Kind::BrokenAlias);
    if (!modify) {
        result->needsUpdate = true;
        result->canUpdate = true;
        return {};
    }
    // The Finder info is read here, as the companion is read everywhere in
    // the examination (under the identity it is examined under); all zero
    // is none. The helper runs only to write.
    QByteArray info;
    const forks::Status read = forks::readFinderInfo(f->ReadPath(), info);
    const int readError = errno;
    const bool hasFinderInfo = read == forks::Status::Ok && info.count('\0') != info.size();
    const bool finderInfoAbsent =
        read == forks::Status::Absent || (read == forks::Status::Ok && !hasFinderInfo);
    if (!hasFinderInfo && !finderInfoAbsent) {
        // Not read: existing Finder info must not be overwritten.
        const RowStatus why = read == forks::Status::Malformed
                                  ? RowStatus::failed(rowreason::kDamagedCompanion)
                              : read == forks::Status::IoError && readError > 0
                                  ? RowStatus::failed(readError)
                                  : RowStatus::failed(rowreason::kCompanionUnreadable);
        return StepOutcome::failed(why, false);
    }
    StepOutcome repair = hasFinderInfo ? rewriteBookmark(f) : addAliasFinderInfo(f);
    if (repair.wrote) {
        result->updated = true;
        result->state = RowStatus::of(RowStatus::Kind::Updated);
    } else if (repair.failure.isNone() && !repair.folderBusy && !repair.changedMeanwhile) {
        repair.failure = RowStatus::of(RowStatus::Kind::Failed);
    }
    return repair;
}

MainWinEngine::StepOutcome MainWinEngine::addAliasFinderInfo(const FolderItemPtr &f)
{
    if (const int err = changePlaceError(*f))
        return StepOutcome::failed(folderPlaceStatus(err), false);
    forks::reachWritePoint(kFinderInfoWritePoint);
    // Written only while still absent, decided under the lock of every
    // companion writer: Finder info that another program or instance wrote
    // since the probe is kept.
    // The helper waits for the lock as this run's writers would: not at all
    // once the run has spent its one wait.
    const QByteArray bound = QByteArray::number(qint64(forks::FolderLock::waitBound().count()));
    QByteArray target;
    // Made before the helper runs: once the change is made, nothing keeps
    // it from the log.
    enginefiles::ChangeLine line("Fix Alias %1 by adding FinderInfo", *f);
    const ProcessResult written =
        runHelper(*f,
                  QList<QByteArray>{"-wxn", "-t", bound} + examinedFileArguments(*f) +
                      QList<QByteArray>{kFinderInfoAttribute, kAliasFinderInfoHex},
                  target, &mCancel);
    StepOutcome outcome;
    if (written.exitedNormally() && written.exitCode == kXattrPresent) {
        outcome.changedMeanwhile = true;
        return outcome;
    }
    if (written.exitedNormally() && written.exitCode == kXattrBusy) {
        // Given up on the folder's lock, as a writer here would be: nothing
        // was written.
        forks::FolderLock::noteGivenUp();
        return StepOutcome::busy();
    }
    // A helper that was killed, timed out or failed may have written before
    // it ended: the disk tells what is there now.
    const FinderInfoNow now =
        written.succeeded() ? FinderInfoNow::Alias : aliasFinderInfoNow(f->ReadPath());
    if (now == FinderInfoNow::Alias) {
        changeMade(RowStatus::of(RowStatus::Kind::Updated));
        line.add(*f);
        return StepOutcome::written();
    }
    if (now == FinderInfoNow::Other) {
        outcome.changedMeanwhile = true;
        return outcome;
    }
    if (written.stopped && now == FinderInfoNow::Absent) {
        // Stopped meanwhile, and nothing was written.
        return StepOutcome::busy();
    }
    return StepOutcome::failed(whyXattrFailed(written, target));
}
