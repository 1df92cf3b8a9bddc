#include "engine/ProcessingResult.h"

#include "launchservices/UTType.h"

#include <map>
#include <mutex>
#include <set>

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
    // A standard set: running out of memory in it throws where Qt's
    // containers would end the program.
    static std::mutex mutex;
    static std::set<QString> texts;
    const std::lock_guard lock(mutex);
    if (const auto it = texts.find(text); it != texts.end())
        return *it;
    if (texts.size() < size_t(kMostTexts))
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
        // A standard map: running out of memory while inserting raises
        // (the row fails), where Qt's hash tables end the program.
        static std::map<QString, QString> descriptions;
        const std::lock_guard lock(mutex);
        auto it = descriptions.find(uti);
        if (it == descriptions.end())
            it = descriptions.emplace(uti, UTTypeCopyDescription(uti)).first;
        return it->second;
    }
    if (!typeFromFileCmd.isEmpty())
        return QLatin1Char('(') + typeFromFileCmd + QLatin1Char(')');
    return QStringLiteral("(unknown)");
}
