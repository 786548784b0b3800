/*
 * Links the scan driver to FAT analysers. It builds a CFATSys from a boot-sector offset, parses
 * directory sectors found by content through CFATDirEntrySector, and passes table checks and root
 * walks to the analyser. Those calls cast the generic file system, so they expect one made by
 * CreateFileSys.
 */
#include "filesystems/fat/FATVolumeKind.h"

#include "filesystems/VolumeHost.h"
#include "filesystems/fat/FATBootSector.h"
#include "filesystems/fat/FATDirEntry.h"
#include "filesystems/fat/FATDirEntrySector.h"
#include "filesystems/fat/FATLayout.h"
#include "filesystems/fat/FATSys.h"
#include "findings/Options.h"

namespace kvt {

using namespace fat;

uint32_t CFATVolumeKind::GetCodePage() const
{
    return m_pOptions ? m_pOptions->dwCodePage : 0;
}

uint64_t CFATVolumeKind::ParseDirectorySector(CVolumeHost& host, CFile& reader, uint64_t position)
{
    CFATDirEntrySector sector(host, reader, position, host.GetSectorSize());
    return sector.ParseSector();
}

std::unique_ptr<CFileSys> CFATVolumeKind::CreateFileSys(CVolumeHost& host, CFile& reader, uint64_t offset)
{
    auto fileSys = std::make_unique<CFATSys>(&host, &reader, host.GetSectorSize());
    // A boot sector that fails to initialise gives null, and the folder chains and entry type are
    // then never attached.
    if (!fileSys->InitFromBootSector(offset)) return nullptr;
    fileSys->SetFolderChains(m_pChains);
    fileSys->SetDirEntryType(m_pDirEntryType);
    return fileSys;
}

bool CFATVolumeKind::ValidateAllocationTable(CFileSys& fileSys)
{
    // This cast is unchecked, so passing a non-FAT file system is undefined.
    return static_cast<CFATSys&>(fileSys).ValidateAllocationTable();
}

bool CFATVolumeKind::IsBackupBootSector(uint64_t primary, uint64_t candidate, CFile& reader, uint32_t sectorSize)
{
    return CFATBootSectorFileType1::IsBackupBootSector(primary, candidate, reader, sectorSize);
}

uint64_t CFATVolumeKind::WalkVolume(CFileSys& fileSys)
{
    return static_cast<CFATSys&>(fileSys).WalkFromRoot();
}

std::unique_ptr<CVolumeKind> CreateFATVolumeKind(const CScanOptions& options, CFileType* dirEntryType)
{
    // Only a CFATDirEntryFileType1 receives the options; any other type is stored without them.
    if (auto* type = dynamic_cast<CFATDirEntryFileType1*>(dirEntryType)) type->SetOptions(&options);
    return std::make_unique<CFATVolumeKind>(&options, dirEntryType);
}

}  // namespace kvt
