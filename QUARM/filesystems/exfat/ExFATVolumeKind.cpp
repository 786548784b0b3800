/*
 * Connects the scan driver's volume hooks to exFAT: directory sectors are parsed by
 * CExFATDirEntrySector, boot sectors are checked by the boot-sector type, and volumes are analysed
 * by CExFATSys. The casts in ValidateAllocationTable and WalkVolume need a file system made by
 * CreateFileSys.
 */
#include "filesystems/exfat/ExFATVolumeKind.h"

#include "filesystems/VolumeHost.h"
#include "filesystems/exfat/ExFATBootSector.h"
#include "filesystems/exfat/ExFATDirEntrySector.h"
#include "filesystems/exfat/ExFATSys.h"

namespace kvt {

uint64_t CExFATVolumeKind::ParseDirectorySector(CVolumeHost& host, CFile& reader, uint64_t position)
{
    CExFATDirEntrySector sector(host, reader, position, host.GetSectorSize());
    return sector.ParseSector();
}

std::unique_ptr<CFileSys> CExFATVolumeKind::CreateFileSys(CVolumeHost& host, CFile& reader, uint64_t offset)
{
    auto fileSys = std::make_unique<CExFATSys>(&host, &reader, host.GetSectorSize());
    // A boot sector that fails the exFAT checks yields nullptr, and only an analyser that succeeds
    // gets the directory-entry type.
    if (!fileSys->InitFromBootSector(offset)) return nullptr;
    fileSys->SetDirEntryType(m_pDirEntryType);
    return fileSys;
}

bool CExFATVolumeKind::ValidateAllocationTable(CFileSys& fileSys)
{
    // The cast is only correct when fileSys is a CExFATSys made by CreateFileSys.
    return static_cast<CExFATSys&>(fileSys).ValidateAllocationTable();
}

bool CExFATVolumeKind::IsBackupBootSector(uint64_t primary, uint64_t candidate, CFile& reader, uint32_t)
{
    return CExFATBootSectorFileType1::IsExFATBackupBootSector(reader, primary, candidate);
}

uint64_t CExFATVolumeKind::WalkVolume(CFileSys& fileSys)
{
    return static_cast<CExFATSys&>(fileSys).WalkExFATFromRoot();
}

std::unique_ptr<CVolumeKind> CreateExFATVolumeKind(const CScanOptions& options, CFileType* dirEntryType)
{
    (void)options;
    return std::make_unique<CExFATVolumeKind>(dirEntryType);
}

}  // namespace kvt
