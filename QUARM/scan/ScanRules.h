// Rules the content stage and the last stage share about what the options let a directory entry do.
#pragma once

#include "findings/FileInfo.h"
#include "findings/Options.h"

namespace kvt {

// Whether the options list a file under this entry's name: a deleted entry only with deleted files, and an
// entry inside a deleted folder only with deleted folders.
inline bool MayNameFile(const CFileDirEntryInfo& entry, const CScanOptions& options)
{
    if (entry.m_bDeleted && !options.bCollectDeletedFile) return false;
    if (entry.m_bInDeletedFolder && !options.bCollectDeletedDirectory) return false;
    return true;
}

}  // namespace kvt
