// What the FAT and the exFAT analyser share: an allocation table of 12-, 16- or 32-bit entries, cluster chains
// mapped into run maps, files reported through the source's registry, the entries of deleted files kept to
// name files found by content (and reported at the end when nothing took them), and the walk's bounds. Each
// volume kind derives its analyser from this and supplies its own geometry and folder walk.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "filesystems/FileSys.h"
#include "findings/FileInfo.h"
#include "shared/EngineInterface.h"

namespace kvt {

// A FAT32 entry keeps its first cluster in two 16-bit words; many implementations clear the high one on
// deletion, leaving the cluster modulo this.
constexpr uint64_t kClusterHighWordUnit = 65536;

class CBitArray;
class CFileType;
class CVirtualFile;

class CFATCommonSys : public CFileSys {
public:
    // The deepest folder nesting a walk descends into: a damaged tree whose folders point at their own
    // ancestors would otherwise recurse without end.
    static constexpr int kMaxFolderDepth = 128;

    CFATCommonSys(CVolumeHost* host, CFile* reader, uint32_t sourceSectorSize);
    ~CFATCommonSys() override;

    bool ContainsOffset(uint64_t offset) const override;
    uint32_t GetBytesPerSector() const override;
    // Reads the allocation-table entry of `cluster` (m_nEntryBits wide).
    bool GetNextCluster(uint64_t cluster, uint64_t& next) override;
    bool IsClusterAllocated(uint64_t cluster) override;
    CFileDirEntryInfo* FindEntryForOffset(uint64_t offset, const std::u16string& extension) override;
    uint64_t ReportUnattachedEntries(CFileInfoMap& registry) override;
    // Every link of the first table points inside it and no cluster has two predecessors.
    virtual bool ValidateAllocationTable();
    virtual uint64_t GetRootCluster() const = 0;
    virtual uint64_t GetTotalSectors() const = 0;
    // Clusters of the data area (the highest cluster number is this + 1).
    virtual uint64_t GetClusterCount() const = 0;
    // Whether deleted entries of this volume may have lost the high word of their first cluster (FAT32
    // clears it on deletion in many implementations), so that the high words are searched.
    virtual bool HasLostHighWords() const { return false; }
    // Reads the boot sector at `offset` and sets up the volume's geometry.
    virtual bool InitFromBootSector(uint64_t offset) = 0;
    // Walks one folder (and everything below it); returns the number of items reported.
    virtual uint64_t EnumerateDirectory(CVirtualFile& folder, const std::u16string& parentPath, CBitArray* analysed,
                                        CFileInfoMap& registry) = 0;

    // The directory-entry type that judges the sectors of deleted folders (its kind's).
    CFileType* GetDirEntryFileType() const { return m_pDirEntryType; }
    void SetDirEntryType(CFileType* type) { m_pDirEntryType = type; }

    // Reads `count` bits (at most 32) at bit position `bitPosition` of the source.
    bool ReadBits(uint64_t bitPosition, uint32_t count, uint32_t& value);

    // Follows the chain from `firstCluster` until `size` bytes are covered: marks its sectors analysed and
    // records every jump between clusters in `runMap` (in source sectors, as the readers of found files
    // follow it). `contiguous`: the clusters follow each other and the table is not read; the run ends at the
    // end of the cluster heap and at the first cluster the allocation bitmap calls free.
    // Returns the bytes the chain holds (up to `size`); `looped` tells that it came back to a cluster of its own.
    struct TChainExtent {
        uint64_t bytes = 0;
        bool looped = false;
    };
    // Marks the clusters of a live folder (its chain, or its run when `contiguous`, at most `size` bytes) as
    // analysed: they hold entries, and a file found by content is never continued through them (a folder
    // that grew while pictures were copied into it holds a cluster between their pieces).
    void MarkFolderClusters(uint64_t firstCluster, uint64_t size, bool contiguous, CBitArray* analysed);
    TChainExtent MapClusterChain(uint64_t firstCluster, uint64_t size, CRunMap& runMap, CBitArray* analysed,
                                 bool contiguous = false);
    // Marks the source sectors of [start, start + bytes) analysed (those the source and the map have).
    void MarkBytesAnalysed(uint64_t start, uint64_t bytes, CBitArray* analysed);

    // How many clusters from `firstCluster` on, up to `maxClusters`, the volume marks in use (a volume
    // without an allocation bitmap: all of them).
    virtual uint64_t AllocatedRun(uint64_t firstCluster, uint64_t maxClusters)
    {
        (void)firstCluster;
        return maxClusters;
    }

    // A live file whose data starts at `firstCluster`: the found file at that position (reused, or created
    // when the options allow) gets its size, names, times and run map, is marked as found through the file
    // system and is reported. Returns 1 when it was reported.
    uint64_t ReportChainFile(const std::u16string& shortPath, const std::u16string& longPath, uint64_t firstCluster,
                             uint64_t size, bool deleted, uint64_t creation, uint64_t access, uint64_t write,
                             CBitArray* analysed, CFileInfoMap& registry, bool contiguous = false);

    // Keeps a deleted file's entry for FindEntryForOffset and ReportUnattachedEntries.
    void AddDeletedEntry(uint64_t location, const std::u16string& shortPath, const std::u16string& longPath,
                         uint32_t firstCluster, uint64_t size, uint64_t creation, uint64_t access, uint64_t write);

    uint64_t m_nFATOffset = 0;
    uint64_t m_nFATSize = 0;
    CFileDirEntryInfoMap m_mapDeletedEntries;

protected:
    // True when an entry other than a folder's "." and ".." names `cluster` as its first cluster: a start
    // guessed for an entry whose high cluster word was lost never takes such a cluster.
    bool IsNamedExactly(uint64_t cluster);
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
    CFileType* m_pDirEntryType = nullptr;
};

}  // namespace kvt
