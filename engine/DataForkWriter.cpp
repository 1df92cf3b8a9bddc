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
#include "forks/WritePoints.h"
#include "framework/MacRoman.h"
#include "resfork/MacResourceFork.h"

#include <QStringDecoder>

#include <cstring>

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

// Why closing the stream failed: a file is replaced only when it closes.
QString closeErrorText(const CFWriteStream &stream)
{
    const auto ref = static_cast<CFWriteStreamRef>(const_cast<void *>(stream.Reference()));
    const CFErrorRef error = ref ? CFWriteStreamCopyError(ref) : nullptr;
    if (!error)
        return QString();
    const int code = int(CFErrorGetCode(error));
    CFRelease(error);
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

bool MainWinEngine::addDataFork(const FolderItemPtr &f, const QString &uti,
                                ProcessingResult &result)
{
    if (f->Length() > 0)
        return false;

    const auto top = std::make_shared<CFMutableDictionary>();
    if (uti == QLatin1String("com.apple.finder.textclipping")) {
        const auto types = std::make_shared<CFMutableDictionary>();
        top->Value(CoreFoundation::CFString(QStringLiteral("OSType-Data")), types);
        {
            MacResourceFork fork(f, false);
            const int64_t count = fork.TypeCount();
            for (int64_t i = 0; i < count; ++i) {
                const QString type = fork.ResourceType(i);
                const QByteArray bytes = fork.GetResource(type, kContentID);
                if (!bytes.isEmpty())
                    types->Value(CoreFoundation::CFString(type), std::make_shared<CFData>(bytes));
            }
        }
        if (types->Count() == 0)
            return false;
    } else if (isWebloc(uti)) {
        QByteArray url;
        {
            MacResourceFork fork(f, false);
            url = fork.GetResource(QStringLiteral("url "), kContentID);
            if (url.isEmpty())
                url = fork.GetResource(QStringLiteral("TEXT"), kContentID);
        }
        if (url.isEmpty())
            return false;
        top->Value(CoreFoundation::CFString(QStringLiteral("URL")),
                   CoreFoundation::CFString(urlText(url)));
    } else {
        return false;
    }

    forks::reachWritePoint(kDataForkWritePoint);
    // The stream refuses symlinks and anything but a regular file, and
    // replaces the file only once the whole list is on disk. It replaces
    // only the file examined, while its data fork is still empty: data
    // written meanwhile by another program or instance is kept.
    const auto stream =
        std::make_shared<CFWriteStream>(std::make_shared<CFURL>(f->URLPath()), false);
    stream->SetProperty(QStringLiteral("TarveloStreamPropertyReplaceEmptyFileOnly"),
                        CFBoolean::GetTrue());
    if (!stream->Open()) {
        result.status = QStringLiteral("not writable");
        return false;
    }
    QString error;
    if (!CoreFoundation::Write(top, stream, CoreFoundation::kFormatBinary, error)) {
        result.status = QStringLiteral("error: ") + error;
        stream->Close();
        return false;
    }
    stream->Close();
    if (stream->HadError()) {
        result.status = QStringLiteral("error: ") + closeErrorText(*stream);
        return false;
    }
    AppLog::AddToLog("Add data fork to '" + f->NativePath() + "'");
    return true;
}
