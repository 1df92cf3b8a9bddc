// Writes the missing data fork of a text clipping or internet location from
// its resources with ID 256, as a binary property list.
#include "engine/MainWinEngine.h"

#include "app/AppLog.h"
#include "corefoundation/PlistBinary.h"
#include "engine/EngineFiles.h"
#include "framework/MacRoman.h"
#include "resfork/MacResourceFork.h"

#include <QStringDecoder>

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

} // namespace

bool MainWinEngine::addDataFork(const FolderItemPtr &f, const QString &uti,
                                ProcessingResult &result)
{
    const QByteArray path = f->NativePath();
    if (f->Length() > 0 || enginefiles::isSymlink(path))
        return false;

    plist::NodePtr top;
    if (uti == QLatin1String("com.apple.finder.textclipping")) {
        std::vector<plist::DictEntry> types;
        {
            MacResourceFork fork(f, false);
            const int64_t count = fork.TypeCount();
            for (int64_t i = 0; i < count; ++i) {
                const QString type = fork.ResourceType(i);
                const QByteArray bytes = fork.GetResource(type, kContentID);
                if (!bytes.isEmpty())
                    types.emplace_back(type, plist::Node::makeData(bytes));
            }
        }
        if (types.empty())
            return false;
        top = plist::Node::makeDictionary(
            {{QStringLiteral("OSType-Data"), plist::Node::makeDictionary(std::move(types))}});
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
        top = plist::Node::makeDictionary(
            {{QStringLiteral("URL"), plist::Node::makeString(urlText(url))}});
    } else {
        return false;
    }

    QString error;
    const QByteArray bytes = plist::writeBinary(top, &error);
    if (bytes.isEmpty() || !error.isEmpty()) {
        result.status = QStringLiteral("error: ") + error;
        return false;
    }
    QByteArray writeError;
    switch (enginefiles::replaceDataFork(path, bytes, writeError)) {
    case enginefiles::WriteOutcome::NotWritable:
        result.status = QStringLiteral("not writable");
        return false;
    case enginefiles::WriteOutcome::WriteFailed:
        result.status = QStringLiteral("error: ") + QString::fromLocal8Bit(writeError);
        return false;
    case enginefiles::WriteOutcome::Written:
        break;
    }
    AppLog::AddToLog("Add data fork to '" + path + "'");
    return true;
}
