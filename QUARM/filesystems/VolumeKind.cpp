/*
 * Default behaviour for volume kinds without a folder rebuild: placement puts each entry at the
 * root, and the begin and end hooks do nothing. The cluster grid comes from an analyser built from
 * the boot-sector candidate and is discarded once the grid is read.
 */
#include "filesystems/VolumeKind.h"

#include "filesystems/FileSys.h"
#include "filesystems/FolderWalk.h"
#include "findings/FileInfo.h"
#include "storage/VirtualFile.h"

namespace kvt {

CVolumeKind::CVolumeKind(CFileType* dirEntryType) : m_pDirEntryType(dirEntryType) {}
CVolumeKind::~CVolumeKind() = default;

void CVolumeKind::PlaceEntry(CVolumeHost& host, CFile& reader, CFileDirEntryInfo& entry)
{
    (void)host, (void)reader;
    // Without anything that tells its folder, an entry found by content sits at the root.
    entry.m_strShortPath.insert(0, 1, u'\\');
    entry.m_strLongPath.insert(0, 1, u'\\');
}

// With no index to build, the sweep's directory and boot-sector positions are ignored.
void CVolumeKind::BeginPlacement(CVolumeHost& host, CFile& reader, const std::vector<uint64_t>& dirSectors,
                                 const std::vector<uint64_t>& bootSectors)
{
    (void)host, (void)reader, (void)dirSectors, (void)bootSectors;
}

void CVolumeKind::EndPlacement() {}

bool CVolumeKind::GetClusterGrid(CVolumeHost& host, CFile& reader, uint64_t offset, TClusterGrid& grid)
{
    // The analyser lives only for this call; the unique_ptr destroys it on every return.
    const std::unique_ptr<CFileSys> fileSys = CreateFileSys(host, reader, offset);
    if (!fileSys) return false;
    const uint64_t bytesPerSector = fileSys->GetBytesPerSector();
    // The grid starts at cluster 2, the lowest cluster number that the analyser is asked to place.
    const uint64_t firstSector = fileSys->ClusterToSector(2);
    grid.step = bytesPerSector * fileSys->GetSectorsPerCluster();
    // A zero step would never advance through the grid, and kNoSector from ClusterToSector gives
    // no start.
    if (grid.step == 0 || firstSector == kNoSector) return false;
    // With 512-byte sectors, 8 sectors per cluster and cluster 2 at sector 2048, the step is 4096
    // and the start 1048576.
    grid.start = firstSector * bytesPerSector;
    grid.end = fileSys->m_nEndOffset;
    // An end at or before the start, such as an m_nEndOffset still 0, yields no grid.
    return grid.start < grid.end;
}

}  // namespace kvt
