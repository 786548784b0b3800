// A sector of exFAT directory entries found by content: every entry set that starts in it becomes a
// directory-entry record filed under its first cluster.
#pragma once

#include "filesystems/DirEntrySector.h"
#include "filesystems/exfat/ExFATDirEntry.h"

namespace kvt {

class CExFATDirEntrySector : public CDirEntrySector {
public:
    using CDirEntrySector::CDirEntrySector;

    int ParseEntry(uint64_t entryOffset, const uint8_t* entry, uint32_t entrySize, uint32_t& firstCluster,
                   std::unique_ptr<CFileDirEntryInfo>& record) override;
};

// The directory-entry record of an entry set whose file entry lies at `location`, with its first cluster;
// null when the set names no data (fewer than three entries, no stream extension, first cluster 0).
std::unique_ptr<CFileDirEntryInfo> MakeExFATRecord(const CExFATEntrySet& set, uint64_t location);

}  // namespace kvt
