// Stage 6: the entries that nothing took: the volumes' own deleted entries, then those of directory sectors
// found by content, each listed where its file still begins.
#include "scan/RecoveryEngine.h"

#include <algorithm>

#include "base/Communicator.h"
#include "filesystems/FileSys.h"
#include "filesystems/VolumeKind.h"
#include "findings/Options.h"
#include "scan/ScanRules.h"
#include "scan/TypeManagers.h"
#include "storage/BitArray.h"
#include "storage/File.h"

namespace kvt {

uint64_t CRecoverySource::StageUnattachedEntries()
{
    const CCommunicator& comm = GetCommunicator();
    uint64_t count = 0;
    if (GetOptions().bCollectDeletedFile)
        for (auto& fs : m_fileSystems) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            count += fs->ReportUnattachedEntries(m_registry);
        }
    return count + ReportOrphanedEntries();
}

uint64_t CRecoverySource::ReportOrphanedEntries()
{
    const CCommunicator& comm = GetCommunicator();
    const CScanOptions& options = GetOptions();
    uint64_t count = 0;
    for (auto& group : m_dirEntries.GetGroups()) {
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        const uint64_t cluster = group.first;
        // Entries are added to no group while this runs: a listed file adds nothing to the map.
        for (auto& owned : group.second) {
            CFileDirEntryInfo& entry = *owned;
            if (entry.m_bUsed || entry.m_bFolder || !entry.m_pKind || entry.IsDotEntry()) continue;
            const bool deleted = entry.m_bDeleted || entry.m_bInDeletedFolder;
            if (deleted ? !MayNameFile(entry, options) : !options.bCollectLostFoundFile) continue;
            // The volume that holds the entry's own sector gives its cluster a place; a sector that the volume
            // gives to a live chain is a live folder (its walk listed what it holds) or a live file's data.
            // Without a volume, the clusters that the folder sectors themselves give.
            CFileSys* fs = nullptr;
            for (size_t i = 0; i < m_fileSystems.size() && !fs; ++i)
                if (m_fileSystemKinds[i] == entry.m_pKind && m_fileSystems[i]->ContainsOffset(entry.m_nLocation))
                    fs = m_fileSystems[i].get();
            uint64_t position = 0, clusterBytes = 0;
            if (fs) {
                const uint32_t bytesPerSector = fs->GetBytesPerSector();
                uint64_t own = 0;
                if (!fs->IsValidCluster(cluster) || bytesPerSector == 0 ||
                    (fs->SectorToCluster(entry.m_nLocation / bytesPerSector, own) && fs->IsClusterAllocated(own)))
                    continue;
                const uint64_t sector = fs->ClusterToSector(cluster);
                if (sector == kNoSector) continue;
                position = sector * bytesPerSector;
                if (!fs->ContainsOffset(position) || fs->IsClusterAllocated(cluster)) continue;
                clusterBytes = static_cast<uint64_t>(fs->GetSectorsPerCluster()) * bytesPerSector;
            } else {
                CVolumeKind::TClusterGrid grid;
                if (!entry.m_pKind->GetInferredGrid(entry.m_nLocation, grid) || cluster < 2) continue;
                if ((grid.end - grid.start) / grid.step < cluster - 2) continue;
                position = grid.start + (cluster - 2) * grid.step;
                if (position >= grid.end || position >= m_pScanReader->GetLength()) continue;
                clusterBytes = grid.step;
            }
            if (m_registry.Lookup(position)) continue;
            const uint64_t bit = position / m_nSectorSize;
            if (bit < m_pAnalysed->GetBitCount() && m_pAnalysed->TestBit(bit)) continue;
            const uint32_t spc = static_cast<uint32_t>(std::max<uint64_t>(1, clusterBytes / m_nSectorSize));
            if (ReportEntryFile(entry, position, spc, deleted)) ++count;
        }
    }
    return count;
}

CFileType* CRecoverySource::ContentTypeForExtension(const std::u16string& extension) const
{
    if (extension.size() < 2 || !m_pTypes) return nullptr;
    const std::u16string_view bare = std::u16string_view(extension).substr(1);
    for (CFileType* type : *m_pTypes)
        if (type && !type->m_bSystemStructure && type->HasExtension(bare)) return type;
    return nullptr;
}

bool CRecoverySource::ReportEntryFile(CFileDirEntryInfo& entry, uint64_t position, uint32_t sectorsPerCluster,
                                      bool deleted)
{
    const CScanOptions& options = GetOptions();
    CFileType* type = ContentTypeForExtension(entry.GetExtension());
    CFileType* unknown = GetUnknownType();
    if (type) {
        // The picture must begin where its entry says; otherwise its clusters hold something else now, and
        // they are left to the carving.
        if (type->CheckStart(*m_pScanReader, position) != 0) return false;
    } else if (!options.bCollectAllOtherTypeFile) {
        return false;
    }
    CFileInfo* info = m_registry.SetAt(position, std::make_unique<CFileInfo>(type ? type : unknown, position));
    if (type) {
        MeasureEntryFile(*info, entry.m_nSize, sectorsPerCluster);
    } else {
        info->m_result.uLength = entry.m_nSize;
        info->m_check = CFileInfo::ECheck::kUnchecked;
    }
    info->m_bFoundThroughFileSystem = true;
    entry.m_bUsed = true;
    PublishFile(*info, entry.m_strShortPath, entry.m_strLongPath, entry.m_nCreationTime, entry.m_nAccessTime,
                entry.m_nWriteTime, deleted, sectorsPerCluster);
    return true;
}

}  // namespace kvt
