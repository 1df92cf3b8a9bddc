#include "engine/ProcessingResult.h"

ProcessingResult::ProcessingResult(FolderItemPtr file, QString typeIdentifier)
    : f(std::move(file)), uti(std::move(typeIdentifier)), path(f->NativePath())
{
}
