// How the scan driver reaches exFAT volumes: directory sectors found by content, boot-sector candidates,
// backup boot sectors and the walk of a volume from its root.
#pragma once

#include <memory>

#include "filesystems/VolumeKind.h"

namespace kvt {

class CExFATVolumeKind : public CVolumeKind {
public:
    uint64_t ParseDirectorySector(CVolumeHost& host, CFile& reader, uint64_t position) override;
    std::unique_ptr<CFileSys> CreateFileSys(CVolumeHost& host, CFile& reader, uint64_t offset) override;
    bool ValidateAllocationTable(CFileSys& fileSys) override;
    bool IsBackupBootSector(uint64_t primary, uint64_t candidate, CFile& reader, uint32_t sectorSize) override;
    uint64_t WalkVolume(CFileSys& fileSys) override;
};

std::unique_ptr<CVolumeKind> CreateExFATVolumeKind();

}  // namespace kvt
