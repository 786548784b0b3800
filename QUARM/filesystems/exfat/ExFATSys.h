// The exFAT volume analyser: one per exFAT boot sector kept by the scan. It keeps the FAT analyser's
// deleted-entry map, its reports and its naming of content-found files, and replaces everything that depends
// on the volume layout: geometry, the allocation table, entry sets instead of 8.3 entries, files stored
// without a chain, and the rebuild of deleted folders.
#pragma once

#include <cstdint>
#include <string>

#include "filesystems/exfat/ExFATDirEntry.h"
#include "filesystems/fatcommon/FATCommonSys.h"

namespace kvt {

class CFATFile;

class CExFATSys : public CFATCommonSys {
public:
    // A folder's entries are read up to this many bytes: exFAT folders hold at most 256 MiB of entries.
    static constexpr uint64_t kMaxFolderBytes = 256ULL << 20;

    using CFATCommonSys::CFATCommonSys;

    uint32_t GetSectorsPerCluster() const override;
    bool IsValidCluster(uint64_t cluster) const override;
    uint64_t ClusterToSector(uint64_t cluster) const override;
    bool SectorToCluster(uint64_t sector, uint64_t& cluster) const override;
    bool GetNextCluster(uint64_t cluster, uint64_t& next) override;
    // The table's raw entry for `cluster` (0: free, or a file stored without a chain); false when the
    // entry lies outside the table or cannot be read.
    bool ReadTableEntry(uint64_t cluster, uint32_t& value);
    // By the allocation bitmap (a file stored without a chain leaves its table entries 0).
    uint64_t AllocatedRun(uint64_t firstCluster, uint64_t maxClusters) override;
    bool IsClusterAllocated(uint64_t cluster) override { return !IsClusterFree(cluster); }
    bool ValidateAllocationTable() override;
    uint64_t GetRootCluster() const override;
    uint64_t GetTotalSectors() const override;
    uint64_t GetClusterCount() const override;
    bool HasLostHighWords() const override { return false; }

    bool InitFromBootSector(uint64_t offset) override;
    uint64_t EnumerateDirectory(CVirtualFile& folder, const std::u16string& parentPath, CBitArray* analysed,
                                CFileInfoMap& registry) override;
    // Empties the deleted-entry map, opens the root folder and walks the tree from "\".
    uint64_t WalkExFATFromRoot();
    // One entry set met by a walk at `position` (the file entry's place on the source).
    uint64_t ProcessEntrySet(const std::u16string& parentPath, const CExFATEntrySet& set, uint64_t position,
                             CBitArray* analysed, CFileInfoMap& registry);

    uint8_t m_exfatBootSector[512];

protected:
    uint64_t RecoverDeletedFolder(const std::u16string& path, uint32_t firstCluster, uint64_t size,
                                  uint64_t creation, uint64_t access, uint64_t write, CBitArray* analysed,
                                  CFileInfoMap& registry);
    void AddDeletedFileEntry(uint64_t position, const std::u16string& path, uint32_t firstCluster, uint64_t size,
                             uint64_t creation, uint64_t access, uint64_t write);
    // Opens a file or folder's clusters: consecutive ones when it is stored without a chain, else its chain.
    bool OpenClusters(CFATFile& file, uint32_t firstCluster, uint64_t size, bool contiguous);
    // Whether the allocation bitmap marks `cluster` free (true when the bitmap cannot be read).
    bool IsClusterFree(uint64_t cluster);

    uint32_t m_nBitmapCluster = 0;  // first cluster of the allocation bitmap, from the root folder
    uint64_t m_nBitmapLength = 0;
};

}  // namespace kvt
