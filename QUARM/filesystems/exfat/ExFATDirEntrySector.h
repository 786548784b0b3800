// A sector of exFAT directory entries found by content: every entry set that starts in it becomes a
// directory-entry record filed under its first cluster.
#pragma once

#include "filesystems/DirEntrySector.h"

namespace kvt {

class CExFATDirEntrySector : public CDirEntrySector {
public:
    using CDirEntrySector::CDirEntrySector;

    int ParseEntry(uint64_t entryOffset, const uint8_t* entry, uint32_t entrySize, uint32_t& firstCluster,
                   std::unique_ptr<CFileDirEntryInfo>& record) override;
};

}  // namespace kvt
