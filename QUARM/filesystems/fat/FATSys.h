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

#include "filesystems/FileSys.h"
#include "filesystems/fat/FATDirEntry.h"
#include "findings/FileInfo.h"
#include "shared/EngineInterface.h"

namespace kvt {

class CBitArray;
class CFATFolderChains;
class CFileType;
class CVirtualFile;

class CFATSys : public CFileSys {
public:
    // The deepest folder nesting a walk descends into: a damaged tree whose folders point at their own
    // ancestors would otherwise recurse without end.
    static constexpr int kMaxFolderDepth = 128;
    // A FAT folder holds at most 65,536 entries; a walk reads no more from one folder (a chain that loops
    // would otherwise be endless).
    static constexpr uint64_t kMaxFolderEntries = 65536;

    CFATSys(CVolumeHost* host, CFile* reader, uint32_t sourceSectorSize);
    ~CFATSys() override;

    bool ContainsOffset(uint64_t offset) const override;
    uint32_t GetBytesPerSector() const override;
    uint32_t GetSectorsPerCluster() const override;
    bool IsValidCluster(uint64_t cluster) const override;
    uint64_t ClusterToSector(uint64_t cluster) const override;
    bool SectorToCluster(uint64_t sector, uint64_t& cluster) const override;
    bool GetNextCluster(uint64_t cluster, uint64_t& next) override;
    bool IsClusterAllocated(uint64_t cluster) override;
    CFileDirEntryInfo* FindEntryForOffset(uint64_t offset, const std::u16string& extension) override;
    uint64_t ReportUnattachedEntries(CFileInfoMap& registry) override;
    virtual bool ValidateAllocationTable();
    virtual uint64_t GetRootCluster() const;
    virtual uint64_t GetTotalSectors() const;
    CFileType* GetDirEntryFileType() const { return m_pDirEntryType; }

    // Reads the boot sector at `offset` and sets up the volume's geometry.
    virtual bool InitFromBootSector(uint64_t offset);
    // Walks one folder (and everything below it); returns the number of items reported.
    virtual uint64_t EnumerateDirectory(CVirtualFile& folder, const std::u16string& parentPath, CBitArray* analysed,
                                        CFileInfoMap& registry);
    // Empties the deleted-entry map, opens the root folder (a cluster chain on FAT32, the fixed region on
    // FAT12 and FAT16) and walks the tree from "\".
    uint64_t WalkFromRoot();

    bool IsFAT32() const { return m_bFAT32; }
    bool IsFAT12() const { return m_nEntryBits == 12; }
    // Clusters of the data area (the highest cluster number is this + 1).
    virtual uint64_t GetClusterCount() const;
    // Whether deleted entries of this volume may have lost the high word of their first cluster (FAT32
    // clears it on deletion in many implementations), so that the high words are searched.
    virtual bool HasLostHighWords() const { return m_bFAT32; }
    // First sector of the data area, absolute on the source.
    uint64_t GetDataStartSector() const;
    // First sector after the tables, absolute on the source: the fixed root folder of FAT12 and FAT16.
    uint64_t GetRootFolderSector() const;
    // Bytes of the fixed root folder of FAT12 and FAT16; 0 on FAT32, whose root folder is a chain.
    uint64_t GetRootFolderBytes() const;

    // The folders that the scan's directory sectors make up: a deleted folder is read through the sectors
    // that continue it.
    void SetFolderChains(std::shared_ptr<const CFATFolderChains> chains) { m_pChains = std::move(chains); }
    // The directory-entry type that judges the sectors of deleted folders (its kind's).
    void SetDirEntryType(CFileType* type) { m_pDirEntryType = type; }

    // Reads `count` bits (at most 32) at bit position `bitPosition` of the source.
    bool ReadBits(uint64_t bitPosition, uint32_t count, uint32_t& value);

    // Follows the chain from `firstCluster` until `size` bytes are covered: marks its sectors analysed and
    // records every jump between clusters in `runMap` (in source sectors, as the readers of found files
    // follow it). `contiguous`: the clusters follow each other and the table is not read.
    void MapClusterChain(uint64_t firstCluster, uint64_t size, CRunMap& runMap, CBitArray* analysed,
                         bool contiguous = false);

    // A live file whose data starts at `firstCluster`: the found file at that position (reused, or created
    // when the options allow) gets its size, names, times and run map, is marked as found through the file
    // system and is reported. Returns 1 when it was reported.
    uint64_t ReportChainFile(const std::u16string& shortPath, const std::u16string& longPath, uint64_t firstCluster,
                             uint64_t size, bool deleted, uint64_t creation, uint64_t access, uint64_t write,
                             CBitArray* analysed, CFileInfoMap& registry, bool contiguous = false);

    // Keeps a deleted file's entry for FindEntryForOffset and ReportUnattachedEntries.
    void AddDeletedEntry(uint64_t location, const std::u16string& shortPath, const std::u16string& longPath,
                         uint32_t firstCluster, uint64_t size, uint64_t creation, uint64_t access, uint64_t write);

    uint8_t m_bootSector[512];
    bool m_bFAT32 = false;
    uint64_t m_nFATOffset = 0;
    uint64_t m_nFATSize = 0;
    CFileDirEntryInfoMap m_mapDeletedEntries;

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
    // True when an entry other than a folder's "." and ".." names `cluster` as its first cluster: a start
    // guessed for an entry whose high cluster word was lost never takes such a cluster.
    bool IsNamedExactly(uint64_t cluster);
    // Where a deleted folder that starts at the byte `position` goes on: jumps from the end of each of its
    // clusters to the directory sectors that continue it.
    void SeedDeletedFolderRunMap(uint64_t position, CRunMap& runMap);
    // Remembers a folder's first byte; false when the walk has been there already.
    bool EnterFolder(uint64_t position);
    void Report(const std::u16string& shortPath, const std::u16string& longPath, uint64_t position,
                uint32_t attributes, uint64_t size, bool deleted, uint32_t recoverable, uint64_t creation,
                uint64_t access, uint64_t write);
    uint64_t GetSourceSectorCount() const;
    // For a deleted entry of first cluster `cluster` (its high word perhaps lost): a file found by content
    // there that the content stage did not report.
    CFileInfo* FindSuppressedContentFile(uint32_t cluster, CFileInfoMap& registry);
    // Gives such a file the entry's names and times, works out its extent and reports it as deleted.
    void AdoptContentFile(CFileInfo& info, CFileDirEntryInfo& entry);

    uint32_t m_nSourceSectorSize;
    uint32_t m_nEntryBits = 16;  // width of an allocation-table entry: 12, 16 or 32
    int m_nDepth = 0;
    std::unordered_set<uint64_t> m_setWalkedFolders;
    std::shared_ptr<const CFATFolderChains> m_pChains;
    CFileType* m_pDirEntryType = nullptr;
};

}  // namespace kvt
