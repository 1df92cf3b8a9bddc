#include "engine/ProcessingResult.h"

#include "launchservices/UTType.h"

#include <QHash>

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
