#include "findings/Options.h"

namespace kvt {

void CScanOptions::SetDefaults()
{
    dwSecPerCluster = 8;
    dwReparseCount = 20;
    dwCodePage = 0;
    bFastScan = 1;
    bCollectDeletedFile = 1;
    bCollectDeletedDirectory = 1;
    bCollectLostFoundFile = 1;
    bCollectEmbeddedFile = 1;
    bCollectAllOtherTypeFile = 1;
    bSkipAnalyzedSectors = 1;
    bFixIncorrectFileExt = 1;
}

void CScanOptions::Load(uint32_t /*reserved*/, const TScanOptionsStruct* options)
{
    if (!options) {
        SetDefaults();
        return;
    }
    dwSecPerCluster = options->dwSecPerCluster;
    dwReparseCount = options->dwReparseCount;
    dwCodePage = options->dwCodePage;
    bFastScan = options->bFastScan;
    bCollectDeletedFile = options->bCollectDeletedFile;
    bCollectDeletedDirectory = options->bCollectDeletedDirectory;
    bCollectLostFoundFile = options->bCollectLostFoundFile;
    bCollectEmbeddedFile = options->bCollectEmbeddedFile;
    bCollectAllOtherTypeFile = options->bCollectAllOtherTypeFile;
    bSkipAnalyzedSectors = options->bSkipAnalyzedSectors;
    bFixIncorrectFileExt = options->bFixIncorrectFileExt;
}

CRecoverOptions::CRecoverOptions(const RecoverOptionsStruct* options)
{
    if (options) {
        bRenameIfExists = options->bRenameIfExists;
        bReportProgress = options->bReportProgress;
    } else {
        bRenameIfExists = 1;
        bReportProgress = 0;
    }
}

}  // namespace kvt
