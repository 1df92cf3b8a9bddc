// Writes the missing data fork of a text clipping or internet location from
// its resources with ID 256, as a binary property list.
#include "engine/MainWinEngine.h"

#include "app/AppLog.h"
#include "cf/CFBoolean.h"
#include "cf/CFData.h"
#include "cf/CFDictionary.h"
#include "cf/CFPropertyListIO.h"
#include "cf/CFStream.h"
#include "cf/CFString.h"
#include "cf/CFURL.h"
#include "engine/EngineFiles.h"
#include "forks/CarriedBytes.h"
#include "forks/ForkStore.h"
#include "forks/WritePoints.h"
#include "framework/MacRoman.h"
#include "resfork/Helpers.h"
#include "resfork/MacResourceFork.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

using ResourceForkReplacement::MacResourceFork;

namespace {

constexpr int64_t kContentID = 256;

// URL bytes as text: UTF-8 when they are valid UTF-8, else Mac Roman (the
// classic system's encoding); ASCII comes out unchanged either way.
QString urlText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? macroman::decode(bytes) : text;
}

// The system's error code of a stream that failed to open or to close (a
// file is replaced only when it closes); 0 when it tells none.
int streamError(const CFWriteStream &stream)
{
    const auto ref = static_cast<CFWriteStreamRef>(const_cast<void *>(stream.Reference()));
    const CFErrorRef error = ref ? CFWriteStreamCopyError(ref) : nullptr;
    if (!error)
        return 0;
    const int code = int(CFErrorGetCode(error));
    CFRelease(error);
    return code;
}

// An open that failed because the file may not be written here: its kind
// (only regular files are), its permissions or flags, a read-only volume,
// or a file no longer the one examined. Anything else (no room, no free
// inodes, an I/O error, a file in use by another program) is told in words.
bool notWritable(int code)
{
    switch (code) {
    case 0:
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case EBUSY:
    case ENOENT:
        return true;
    default:
        return false;
    }
}

// A bound on the size of the binary property list written here: its
// contents' bytes, plus for each entry its key, markers, references and
// offset-table entries, plus the list's header, top level and trailer.
// Gathering stops once the bound passes what the engine reads back as a
// data fork, so every data fork written here is one the program can read.
class WrittenSize {
public:
    // Counts one more entry; false once the list would be too large.
    bool add(qsizetype contentBytes)
    {
        mBytes += kEntryBytes + contentBytes;
        return mBytes <= enginefiles::kMaxWholeFileRead;
    }

    // A string's bytes in the list: one a character when all are ASCII,
    // else two (UTF-16).
    static qsizetype ofString(const QString &text)
    {
        const bool ascii =
            std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
        return ascii ? text.size() : 2 * text.size();
    }

private:
    static constexpr qsizetype kEntryBytes = 64;
    static constexpr qsizetype kFrameBytes = 256;
    qsizetype mBytes = kFrameBytes;
};

// Ends a write stream without replacing its file unless it was closed
// (a closed stream has nothing left to discard).
class StreamDiscarder {
public:
    explicit StreamDiscarder(CFWriteStream &stream) : mStream(stream) {}
    ~StreamDiscarder() { mStream.Discard(); }
    StreamDiscarder(const StreamDiscarder &) = delete;
    StreamDiscarder &operator=(const StreamDiscarder &) = delete;

private:
    CFWriteStream &mStream;
};

// Why a fork gave no content: None when it has none to write, or why it
// could not be read, for the row to give: the system's error of opening it
// (`unread`), or else what reading it once more tells.
RowStatus whyNoContent(const FolderItem &f, int unread)
{
    if (unread)
        return RowStatus::failed(unread);
    QByteArray fork;
    QString error;
    if (forks::readResourceFork(f.ReadPath(), fork, &error) != forks::Status::IoError)
        return {};
    const int err = errno;
    return err ? RowStatus::failed(err) : RowStatus::saying(RowStatus::Kind::Failed, error);
}

} // namespace

MainWinEngine::StepOutcome MainWinEngine::addDataFork(const FolderItemPtr &f, const QString &uti)
{
    if (f->Length() > 0)
        return {};
    // A fork the resource reader does not load.
    if (Helpers::ResourceForkLength(f) > forks::kMaxLoadedForkSize) {
        return StepOutcome::failed(RowStatus::failed(rowreason::kTooLarge), false);
    }
    // The companion's bytes go into the data file: the fork is read from
    // the disk and the file written must let in no reader it keeps out.
    const forks::CarriedBytes carried;

    const auto top = std::make_shared<CFMutableDictionary>();
    WrittenSize written;
    if (uti == QLatin1String("com.apple.finder.textclipping")) {
        // Gathered first (the bytes stay shared with the fork), turned into
        // values only once the whole list is known to fit.
        QList<std::pair<QString, QByteArray>> contents;
        int unread = 0; // why the fork could not be read
        {
            MacResourceFork fork(f, false);
            unread = fork.OpenErrno();
            const int64_t count = fork.TypeCount();
            for (int64_t i = 0; i < count; ++i) {
                const QString type = fork.ResourceType(i);
                const QByteArray bytes = fork.GetResource(type, kContentID);
                if (bytes.isEmpty())
                    continue;
                if (!written.add(bytes.size())) {
                    return StepOutcome::failed(RowStatus::failed(rowreason::kTooLarge), false);
                }
                contents.append({type, bytes});
            }
        }
        if (contents.isEmpty())
            return StepOutcome::failed(whyNoContent(*f, unread));
        const auto types = std::make_shared<CFMutableDictionary>();
        top->Value(CoreFoundation::CFString(QStringLiteral("OSType-Data")), types);
        for (const auto &[type, bytes] : std::as_const(contents))
            types->Value(CoreFoundation::CFString(type), std::make_shared<CFData>(bytes));
    } else if (isWebloc(uti)) {
        QByteArray url;
        int unread = 0;
        {
            MacResourceFork fork(f, false);
            unread = fork.OpenErrno();
            url = fork.GetResource(QStringLiteral("url "), kContentID);
            if (url.isEmpty())
                url = fork.GetResource(QStringLiteral("TEXT"), kContentID);
        }
        if (url.isEmpty())
            return StepOutcome::failed(whyNoContent(*f, unread));
        const QString text = urlText(url);
        if (!written.add(WrittenSize::ofString(text))) {
            return StepOutcome::failed(RowStatus::failed(rowreason::kTooLarge), false);
        }
        top->Value(CoreFoundation::CFString(QStringLiteral("URL")), CoreFoundation::CFString(text));
    } else {
        return {};
    }

    forks::reachWritePoint(kDataForkWritePoint);
    if (const int err = changePlaceError(*f))
        return StepOutcome::failed(folderPlaceStatus(err), false);
    // The stream refuses symlinks and anything but a regular file, and
    // replaces the file only once the whole list is on disk. It replaces
    // only the file examined, while its data fork is still empty: data
    // written meanwhile by another program or instance is kept.
    const auto stream = std::make_shared<CFWriteStream>(
        std::make_shared<CFURL>(FolderItem::fromNativePath(f->ChangePath())->URLPath()), false);
    stream->SetProperty(QStringLiteral("TarveloStreamPropertyReplaceEmptyFileOnly"),
                        CFBoolean::GetTrue());
    // Only the Close below replaces the file: a stream left unclosed (a
    // failed write, an exception) is discarded here, the file kept.
    const StreamDiscarder discarder(*stream);
    if (!stream->Open()) {
        switch (carried.refusal()) {
        case forks::CarryRefusal::OtherOwner:
            return StepOutcome::failed(RowStatus::failed(rowreason::kOtherOwner), false);
        case forks::CarryRefusal::SourceUnknown:
            return StepOutcome::failed(RowStatus::failed(carried.sourceError()), false);
        case forks::CarryRefusal::None:
            break;
        }
        const int code = streamError(*stream);
        return StepOutcome::failed(notWritable(code)
                                       ? RowStatus::of(RowStatus::Kind::NotWritable)
                                       : RowStatus::of(RowStatus::Kind::WriteError, code));
    }
    QString error;
    if (!CoreFoundation::Write(top, stream, CoreFoundation::kFormatBinary, error)) {
        stream->Discard();
        return StepOutcome::failed(RowStatus::saying(RowStatus::Kind::WriteError, error));
    }
    // Where the file is now: its folder may have been moved meanwhile.
    // Made before the write: once it is made, nothing keeps it from the log.
    enginefiles::ChangeLine line("Add data fork to %1", *f);
    stream->Close();
    if (stream->HadError()) {
        const int code = streamError(*stream);
        StepOutcome failed = StepOutcome::failed(RowStatus::of(RowStatus::Kind::WriteError, code));
        failed.folderBusy = code == EWOULDBLOCK; // another writer kept the folder locked
        return failed;
    }
    changeMade(RowStatus::of(RowStatus::Kind::Updated));
    line.add(*f);
    return StepOutcome::written();
}
