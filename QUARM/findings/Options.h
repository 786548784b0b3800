// Scan and recovery options as the engine keeps them.
#pragma once

#include <cstdint>

#include "shared/EngineInterface.h"

namespace kvt {

class COptions {
public:
    virtual ~COptions() = default;
};

// The engine keeps the interface's record itself: the same eleven fields, filled in one place.
class CScanOptions : public COptions, public TScanOptionsStruct {
public:
    CScanOptions() { SetDefaults(); }
    // Copies the eleven fields from the record unchanged, or sets the defaults when it is null.
    // `reserved` is the scan record's first reserved field and is ignored.
    virtual void Load(uint32_t reserved, const TScanOptionsStruct* options);
    void SetDefaults();
};

class CRecoverOptions : public COptions {
public:
    // From the record when it is given; otherwise rename-if-exists on and progress off.
    explicit CRecoverOptions(const RecoverOptionsStruct* options = nullptr);

    KVT_BOOL bRenameIfExists;
    KVT_BOOL bReportProgress;
};

}  // namespace kvt
