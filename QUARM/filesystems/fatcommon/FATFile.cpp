#include "filesystems/fatcommon/FATFile.h"

#include <algorithm>

#include "filesystems/FileSys.h"
#include "storage/File.h"

namespace kvt {

void CFATFile::Reset()
{
    CVirtualFile::Reset();
    m_pFileSys = nullptr;
    m_nFirstCluster = 0;
    m_nContiguousClusters = 0;
}

bool CFATFile::OpenChain(CFile* reader, uint32_t sectorSize, CFileSys* fileSys, uint64_t firstCluster,
                         uint64_t sizeLimit)
{
    Reset();
    if (reader == nullptr || !reader->IsOpen() || fileSys == nullptr || !fileSys->IsValidCluster(firstCluster)) {
        Reset();
        return false;
    }
    // The volume's own sector and cluster sizes; the caller's sector size only stands in for a volume that
    // gives none.
    uint32_t bytesPerSector = fileSys->GetBytesPerSector();
    if (bytesPerSector == 0) bytesPerSector = sectorSize != 0 ? sectorSize : 512;
    const uint32_t sectorsPerCluster = fileSys->GetSectorsPerCluster();
    const uint64_t firstSector = fileSys->ClusterToSector(firstCluster);
    const uint64_t length = reader->GetLength();
    if (firstSector > UINT64_MAX / bytesPerSector || firstSector * bytesPerSector >= length) {
        Reset();
        return false;
    }
    m_bOpen = true;
    m_pReader = reader;
    m_pFileSys = fileSys;
    m_nFirstCluster = firstCluster;
    m_nSectorSize = bytesPerSector;
    m_nSectorsPerCluster = sectorsPerCluster != 0 ? sectorsPerCluster : 1;
    m_nStartOffset = firstSector * bytesPerSector;
    m_nPosition = 0;
    m_result = TAnalysisResult{};
    m_result.uSourceLength = length;
    m_result.uSizeLimit = sizeLimit;
    InitPositions();
    return true;
}

uint64_t CFATFile::GetNextSector(uint64_t sector)
{
    if (m_pFileSys == nullptr) return kNoSector;
    uint64_t cluster = 0;
    if (!m_pFileSys->SectorToCluster(sector, cluster) || !m_pFileSys->IsValidCluster(cluster)) return kNoSector;
    // Within a cluster the sectors follow each other.
    uint64_t nextCluster = 0;
    if (sector + 1 < m_nSourceSectors && m_pFileSys->SectorToCluster(sector + 1, nextCluster) &&
        nextCluster == cluster)
        return sector + 1;
    // At the end of a cluster the chain decides, also for the volume's last cluster.
    if (m_nContiguousClusters != 0) {
        if (cluster < m_nFirstCluster || cluster - m_nFirstCluster + 1 >= m_nContiguousClusters) return kNoSector;
        const uint64_t following = m_pFileSys->ClusterToSector(cluster + 1);
        return m_pFileSys->IsValidCluster(cluster + 1) && following < m_nSourceSectors ? following : kNoSector;
    }
    if (!m_pFileSys->GetNextCluster(cluster, nextCluster) || !m_pFileSys->IsValidCluster(nextCluster))
        return kNoSector;
    const uint64_t next = m_pFileSys->ClusterToSector(nextCluster);
    return next < m_nSourceSectors ? next : kNoSector;
}

bool CFATFile::ExtendTo(uint64_t end)
{
    // The chain is the file system's; nothing to materialise, only how far reading has gone.
    m_result.uExtendedTo = std::max(m_result.uExtendedTo, end);
    return true;
}

bool CFATFile::OpenContiguous(CFile* reader, uint32_t sectorSize, CFileSys* fileSys, uint64_t firstCluster,
                              uint64_t clusterCount, uint64_t sizeLimit)
{
    if (clusterCount == 0 || !OpenChain(reader, sectorSize, fileSys, firstCluster, sizeLimit)) return false;
    m_nContiguousClusters = clusterCount;
    return true;
}

}  // namespace kvt
