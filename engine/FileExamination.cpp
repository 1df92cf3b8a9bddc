#include "engine/MainWinEngine.h"

void MainWinEngine::processFile(const FolderItemPtr &, bool, bool) {}
bool MainWinEngine::isWebloc(const QString &uti) const
{
    return UTIConformsTo(uti, QStringLiteral("com.apple.internet-location"));
}
void MainWinEngine::updateExtensionIfMissing(FolderItemPtr &, const QString &, bool,
                                             ProcessingResultPtr &)
{
}
void MainWinEngine::addExtension(FolderItemPtr &, const QString &, ProcessingResult &) {}
bool MainWinEngine::addDataFork(const FolderItemPtr &, const QString &, ProcessingResult &)
{
    return false;
}
bool MainWinEngine::addRsrcFork(const FolderItemPtr &, const QString &, ProcessingResult &)
{
    return false;
}
bool MainWinEngine::rewriteBookmark(const FolderItemPtr &, const ProcessingResult &)
{
    return false;
}
void MainWinEngine::examineDataForkOnlyFile(FolderItemPtr &, const QString &, bool,
                                            ProcessingResultPtr &)
{
}
bool MainWinEngine::UTIConformsTo(const QString &, const QString &)
{
    return false;
}
QString MainWinEngine::UTIToScrapType(const QString &)
{
    return QString();
}
QStringList MainWinEngine::scrapTypeForUTIs()
{
    return {};
}
void MainWinEngine::setupLegacyOSTypes()
{
    loadLegacyOSTypes();
}
void MainWinEngine::setupFileCmdTypes()
{
    loadFileCmdTypes();
}
bool MainWinEngine::legacyOSTypesLoaded()
{
    return gLegacyOSTypes() != nullptr;
}
