// Scan and recovery options as the engine keeps them.
#pragma once

#include <cstdint>

#include "shared/EngineInterface.h"

namespace kvt {

class COptions {
public:
    virtual ~COptions() = default;
};

class CScanOptions : public COptions {
public:
    CScanOptions() { SetDefaults(); }
    // Copies the eleven fields from the record unchanged, or sets the defaults when it is null.
    // `reserved` is the scan record's first reserved field and is ignored.
    virtual void Load(uint32_t reserved, const TScanOptionsStruct* options);
    void SetDefaults();

    uint32_t dwSecPerCluster;
    uint32_t dwReparseCount;
    uint32_t dwCodePage;
    KVT_BOOL bFastScan;
    KVT_BOOL bCollectDeletedFile;
    KVT_BOOL bCollectDeletedDirectory;
    KVT_BOOL bCollectLostFoundFile;
    KVT_BOOL bCollectEmbeddedFile;
    KVT_BOOL bCollectAllOtherTypeFile;
    KVT_BOOL bSkipAnalyzedSectors;
    KVT_BOOL bFixIncorrectFileExt;
};

class CRecoverOptions : public COptions {
public:
    // From the record when it is given; otherwise rename-if-exists on and progress off.
    explicit CRecoverOptions(const RecoverOptionsStruct* options = nullptr);

    KVT_BOOL bRenameIfExists;
    KVT_BOOL bReportProgress;
};

}  // namespace kvt
