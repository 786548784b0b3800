// The abstract volume analyser: one per file system found on a source.
#pragma once

#include <cstdint>
#include <string>

namespace kvt {

class CFile;
class CFileInfoMap;
class CVolumeHost;
class CFileDirEntryInfo;

class CFileSys {
public:
    // `host` is the source being scanned (null for an analyser that only answers geometry and chain
    // questions); `reader` its scan reader.
    CFileSys(CVolumeHost* host, CFile* reader, uint32_t sourceSectorSize)
        : m_pSource(host), m_pReader(reader), m_nBytesPerSector(sourceSectorSize)
    {
    }
    virtual ~CFileSys() = default;

    virtual bool ContainsOffset(uint64_t offset) const = 0;
    virtual uint32_t GetBytesPerSector() const = 0;
    virtual uint32_t GetSectorsPerCluster() const = 0;
    virtual bool IsValidCluster(uint64_t cluster) const = 0;
    // Absolute sector on the source of the cluster's first sector.
    virtual uint64_t ClusterToSector(uint64_t cluster) const = 0;
    virtual bool SectorToCluster(uint64_t sector, uint64_t& cluster) const = 0;
    virtual bool GetNextCluster(uint64_t cluster, uint64_t& next) = 0;
    // Whether the volume gives `cluster` to a live file or folder (its data is no longer a deleted file's).
    virtual bool IsClusterAllocated(uint64_t cluster)
    {
        (void)cluster;
        return false;
    }
    // The directory entry that names a content-found file at `offset` (extension with its dot), or null.
    virtual CFileDirEntryInfo* FindEntryForOffset(uint64_t offset, const std::u16string& extension) = 0;
    // Reports the deleted entries that no found file took; returns how many were reported.
    virtual uint64_t ReportUnattachedEntries(CFileInfoMap& registry) = 0;

    CVolumeHost* m_pSource;
    CFile* m_pReader;
    uint32_t m_nBytesPerSector;
    uint64_t m_nStartSector = 0;
    uint64_t m_nStartOffset = 0;
    uint64_t m_nEndOffset = 0;
};

}  // namespace kvt
