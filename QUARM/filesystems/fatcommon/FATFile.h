// A virtual file whose sectors follow a volume's cluster chain: the reader of folders and files that a
// volume analyser walks or maps (FAT and exFAT alike).
#pragma once

#include <cstdint>

#include "storage/VirtualFile.h"

namespace kvt {

class CFileSys;

class CFATFile : public CVirtualFile {
public:
    uint64_t GetNextSector(uint64_t sector) override;
    bool ExtendTo(uint64_t end) override;
    void Reset() override;
    // Opens the chain that starts at `firstCluster`; `sizeLimit` 0 = no limit.
    virtual bool OpenChain(CFile* reader, uint32_t sectorSize, CFileSys* fileSys, uint64_t firstCluster,
                           uint64_t sizeLimit);
    // Opens `clusterCount` consecutive clusters from `firstCluster` without reading the allocation table
    // (an exFAT file or folder stored contiguously).
    bool OpenContiguous(CFile* reader, uint32_t sectorSize, CFileSys* fileSys, uint64_t firstCluster,
                        uint64_t clusterCount, uint64_t sizeLimit);

protected:
    CFileSys* m_pFileSys = nullptr;
    uint64_t m_nFirstCluster = 0;
    // 0: the allocation table links the clusters; otherwise the number of consecutive clusters.
    uint64_t m_nContiguousClusters = 0;
};

}  // namespace kvt
