#include "findings/Options.h"

namespace kvt {

void CScanOptions::SetDefaults()
{
    static_cast<TScanOptionsStruct&>(*this) = KvtDefaultScanOptions();
}

void CScanOptions::Load(uint32_t /*reserved*/, const TScanOptionsStruct* options)
{
    if (options)
        static_cast<TScanOptionsStruct&>(*this) = *options;
    else
        SetDefaults();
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
