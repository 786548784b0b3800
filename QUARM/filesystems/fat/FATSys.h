// The FAT volume analyser: one per FAT boot sector kept by the scan. It maps clusters to sectors, follows
// cluster chains, checks the allocation table, walks the folder tree from the root, names and maps files the
// content sweep found at the start of a cluster, keeps the entries of deleted files and rebuilds deleted
// folders. FAT12 and FAT16 differ from FAT32 in their table entries (12 and 16 bits) and in their root
// folder, a fixed region after the tables rather than a cluster chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "filesystems/fat/FATDirEntry.h"
#include "filesystems/fatcommon/FATCommonSys.h"
#include "findings/FileInfo.h"
#include "shared/EngineInterface.h"

namespace kvt {

class CBitArray;
class CFATFolderChains;
class CFileType;
class CVirtualFile;

class CFATSys : public CFATCommonSys {
public:
    CFATSys(CVolumeHost* host, CFile* reader, uint32_t sourceSectorSize);
    ~CFATSys() override;

    uint32_t GetSectorsPerCluster() const override;
    bool IsValidCluster(uint64_t cluster) const override;
    uint64_t ClusterToSector(uint64_t cluster) const override;
    bool SectorToCluster(uint64_t sector, uint64_t& cluster) const override;
    uint64_t GetRootCluster() const override;
    uint64_t GetTotalSectors() const override;
    uint64_t GetClusterCount() const override;
    bool HasLostHighWords() const override { return m_bFAT32; }
    bool InitFromBootSector(uint64_t offset) override;
    uint64_t EnumerateDirectory(CVirtualFile& folder, const std::u16string& parentPath, CBitArray* analysed,
                                CFileInfoMap& registry) override;
    // Empties the deleted-entry map, opens the root folder (a cluster chain on FAT32, the fixed region on
    // FAT12 and FAT16) and walks the tree from "\".
    uint64_t WalkFromRoot();

    bool IsFAT32() const { return m_bFAT32; }
    bool IsFAT12() const { return m_nEntryBits == 12; }
    // First sector of the data area, absolute on the source.
    uint64_t GetDataStartSector() const;
    // First sector after the tables, absolute on the source: the fixed root folder of FAT12 and FAT16.
    uint64_t GetRootFolderSector() const;
    // Bytes of the fixed root folder of FAT12 and FAT16; 0 on FAT32, whose root folder is a chain.
    uint64_t GetRootFolderBytes() const;

    // The folders that the scan's directory sectors make up: a deleted folder is read through the sectors
    // that continue it.
    void SetFolderChains(std::shared_ptr<const CFATFolderChains> chains) { m_pChains = std::move(chains); }

    uint8_t m_bootSector[512];
    bool m_bFAT32 = false;

protected:
    // The names of a folder's short entries whose first byte is known, read when the first deleted entry of
    // the folder needs them to get its first letter back.
    struct TFolderSiblings {
        CVirtualFile& folder;
        bool read = false;
        std::vector<TShortNameBytes> names;
    };
    const std::vector<TShortNameBytes>& GetFolderSiblings(TFolderSiblings& siblings);

    uint64_t ProcessEntry(const uint8_t* entry, const uint8_t* prev, bool hasPrev, uint64_t location,
                          const std::u16string& parentPath, CLongNameGatherer& longName, TFolderSiblings& siblings,
                          CBitArray* analysed, CFileInfoMap& registry);
    // A deleted folder: guesses its start, rebuilds its content and walks it.
    uint64_t RecoverDeletedFolder(const std::u16string& shortPath, const std::u16string& longPath,
                                  uint32_t firstCluster, uint64_t creation, uint64_t access, uint64_t write,
                                  CBitArray* analysed, CFileInfoMap& registry);
    // A cluster where a deleted folder may start.
    bool IsUsableFolderStart(uint64_t cluster, CBitArray* analysed);
    // Where a deleted folder that starts at the byte `position` goes on: jumps from the end of each of its
    // clusters to the directory sectors that continue it.
    void SeedDeletedFolderRunMap(uint64_t position, CRunMap& runMap);

    std::shared_ptr<const CFATFolderChains> m_pChains;
};

}  // namespace kvt
