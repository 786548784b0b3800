// A sector of FAT directory entries found by content.
#pragma once

#include <string>
#include <vector>

#include "filesystems/DirEntrySector.h"
#include "filesystems/fat/FATDirEntry.h"

namespace kvt {

class CFATDirEntrySector : public CDirEntrySector {
public:
    using CDirEntrySector::CDirEntrySector;

    int ParseEntry(uint64_t entryOffset, const uint8_t* entry, uint32_t entrySize, uint32_t& firstCluster,
                   std::unique_ptr<CFileDirEntryInfo>& record) override;

private:
    // The first byte a deletion mark replaced, decided by the long-name slot before the entry or by the
    // other entries of the sector.
    uint8_t RecoverFirstByte(uint64_t entryOffset, const uint8_t* entry);

    bool m_bSiblingsRead = false;
    std::vector<TShortNameBytes> m_siblings;
};

// The long name of the short entry at `entryOffset`, sought backwards on the source: the run of long-name
// slots directly before it, up to a live slot that starts a name. Empty when the slot before the entry is
// not a long-name slot. No checksum or ordinal is compared.
std::u16string FindLongNameBackwards(CFile& reader, uint64_t entryOffset);

}  // namespace kvt
