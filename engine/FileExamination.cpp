// The per-file decision: which files are listed, with which status, and
// which are repaired.
#include "engine/MainWinEngine.h"

#include "app/SystemLog.h"
#include "launchservices/UTType.h"
#include "resfork/Helpers.h"

#include <exception>

namespace {

const QString kTextClipping = QStringLiteral("com.apple.finder.textclipping");
const QString kInternetLocation = QStringLiteral("com.apple.internet-location");

ProcessingResult &createIfNone(ProcessingResultPtr &result, const FolderItemPtr &f,
                               const QString &uti)
{
    if (!result)
        result = std::make_shared<ProcessingResult>(f, uti);
    return *result;
}

} // namespace

bool MainWinEngine::UTIConformsTo(const QString &uti, const QString &parentUTI)
{
    return UTTypeConformsTo(uti, parentUTI);
}

bool MainWinEngine::isWebloc(const QString &uti) const
{
    return UTIConformsTo(uti, kInternetLocation);
}

void MainWinEngine::processFile(const FolderItemPtr &f, bool update, bool addExt)
{
    // Two windows may walk overlapping trees: one file at a time, process-wide.
    static std::mutex examining;
    const std::lock_guard lock(examining);
    try {
        examineFile(f, update, addExt);
    } catch (const std::exception &e) {
        // One file's failure never ends the run.
        systemlog::write("failed to examine a file: ", e.what());
    }
}

void MainWinEngine::examineFile(const FolderItemPtr &f, bool update, bool addExt)
{
    const bool hasRsrc = Helpers::ResourceForkLength(f) > 0;
    const bool hasData = f->Length() > 0;
    if (!hasRsrc && !hasData)
        return;
    // Taken once, before the type-code check may rename the file.
    const QString uti = Helpers::UTI(f);
    ProcessingResultPtr result;
    FolderItemPtr file = f;
    updateExtensionIfMissing(file, uti, addExt, result);

    const bool modify = mMayModifyFiles || update;
    const bool webloc = isWebloc(uti);
    if (uti == kTextClipping || webloc) {
        const bool complete = hasData && (hasRsrc || (webloc && !update));
        if (complete) {
            if (!update && mIgnoreUpdated && !result)
                return;
            ProcessingResult &r = createIfNone(result, file, uti);
            if (r.status.isEmpty())
                r.status = QStringLiteral("√");
            r.updated = true;
            if (!hasRsrc)
                r.canUpdate = true;
        } else if (modify) {
            ProcessingResult &r = createIfNone(result, file, uti);
            bool ok = false;
            if (hasRsrc && !hasData) {
                ok = addDataFork(file, uti, r);
            } else if (hasData && !hasRsrc) {
                ok = addRsrcFork(file, uti, r);
                if (!ok && r.hasBookmarkPrefix)
                    ok = rewriteBookmark(file, r);
            }
            if (ok) {
                r.updated = true;
                r.status = QStringLiteral("√ (updated)");
            } else if (r.status.isEmpty()) {
                r.status = QStringLiteral("failed");
            }
        } else {
            ProcessingResult &r = createIfNone(result, file, uti);
            r.needsUpdate = true;
            r.canUpdate = true;
            r.status = QStringLiteral("needs update");
        }
    } else if (mIgnoreOthers) {
        // Only a finding of the type-code check is listed.
    } else if (hasRsrc && !hasData) {
        if (!result)
            createIfNone(result, file, uti).status = QStringLiteral("rsrc fork only");
    } else if (hasData && !hasRsrc) {
        examineDataForkOnlyFile(file, uti, modify, addExt, result);
    }
    if (result)
        appendResult(std::move(result));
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
