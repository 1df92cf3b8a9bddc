#include "engine/ProcessingResult.h"

#include "launchservices/UTType.h"

#include <map>
#include <mutex>

ProcessingResult::ProcessingResult(FolderItemPtr file, QString typeIdentifier)
    : f(std::move(file)), uti(std::move(typeIdentifier)), path(f->NativePath())
{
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
