#include "engine/ProcessingResult.h"

#include "launchservices/UTType.h"

#include <QHash>
#include <QSet>

#include <mutex>

ProcessingResult::ProcessingResult(FolderItemPtr file, QString typeIdentifier)
    : f(std::move(file)), uti(sharedText(typeIdentifier)), path(f->NativePath())
{
}

QString ProcessingResult::sharedText(const QString &text)
{
    // Rows say a few texts many times; a text as long as a sentence, or
    // one met once the table is full, is kept as it is.
    constexpr qsizetype kLongest = 120;
    constexpr qsizetype kMostTexts = 4096;
    if (text.isEmpty() || text.size() > kLongest)
        return text;
    static std::mutex mutex;
    static QSet<QString> texts;
    const std::lock_guard lock(mutex);
    if (const auto it = texts.constFind(text); it != texts.constEnd())
        return *it;
    if (texts.size() < kMostTexts)
        texts.insert(text);
    return text;
}

void ProcessingResult::shareTexts()
{
    uti = sharedText(uti);
    status = sharedText(status);
    typeText = sharedText(typeText);
    typeFromFileCmd = sharedText(typeFromFileCmd);
    newExt = sharedText(newExt);
    kind = sharedText(kind);
}

QString ProcessingResult::describeType() const
{
    if (!kind.isEmpty())
        return kind;
    if (uti != QLatin1String("public.data")) {
        // One look-up per type, whichever thread asks.
        static std::mutex mutex;
        static QHash<QString, QString> descriptions;
        const std::lock_guard lock(mutex);
        auto it = descriptions.constFind(uti);
        if (it == descriptions.constEnd())
            it = descriptions.insert(uti, UTTypeCopyDescription(uti));
        return *it;
    }
    if (!typeFromFileCmd.isEmpty())
        return QLatin1Char('(') + typeFromFileCmd + QLatin1Char(')');
    return QStringLiteral("(unknown)");
}
