// What the scan driver needs of one kind of file system (FAT, exFAT): parsing directory sectors found by
// content, giving their entries folder paths, building analysers from boot-sector candidates, recognising
// backup boot sectors and walking a volume. The scan driver knows file systems only through this interface,
// and file-system code knows the source only as a CVolumeHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvt {

class CFile;
class CFileDirEntryInfo;
class CFileSys;
class CFileType;
class CVolumeHost;

class CVolumeKind {
public:
    virtual ~CVolumeKind();

    // Parses the directory-entry sector at `position` into the host's directory-entry map; returns the
    // number of records filed.
    virtual uint64_t ParseDirectorySector(CVolumeHost& host, CFile& reader, uint64_t position) = 0;

    // Whether entries of this kind found by content get folder paths by the folder-tree rebuild.
    virtual bool RebuildsFolderPaths() const { return false; }
    // Gives an entry found by content (whose path has no folder part yet) its folder path: the path of the
    // entry that names the folder whose sectors hold it. The default puts it at the root.
    virtual void PlaceEntry(CVolumeHost& host, CFile& reader, CFileDirEntryInfo& entry);
    // Around a run of PlaceEntry calls for the host's entries, so that a kind can index its folders first.
    // `dirSectors` are the positions of this kind's directory sectors found by the sweep (ascending),
    // `bootSectors` those of its boot-sector candidates.
    virtual void BeginPlacement(CVolumeHost& host, CFile& reader, const std::vector<uint64_t>& dirSectors,
                                const std::vector<uint64_t>& bootSectors);
    virtual void EndPlacement();

    // Where the files of the volume whose boot sector is at `offset` can begin: its cluster starts, from
    // `start` up to `end` in steps of `step` bytes. False when no analyser can be made from it.
    struct TClusterGrid {
        uint64_t start = 0, step = 0, end = 0;
    };
    virtual bool GetClusterGrid(CVolumeHost& host, CFile& reader, uint64_t offset, TClusterGrid& grid);
    // After the folder-tree rebuild: the clusters of a volume whose boot sector is lost, as the kind's
    // directory sectors give them, for the area that holds `position` (cluster 2 at `start`). False when none.
    virtual bool GetInferredGrid(uint64_t position, TClusterGrid& grid) const
    {
        (void)position, (void)grid;
        return false;
    }
    // All of those grids.
    virtual std::vector<TClusterGrid> GetInferredGrids() const { return {}; }

    // An analyser initialised from the boot-sector candidate at `offset`, or null when that fails.
    virtual std::unique_ptr<CFileSys> CreateFileSys(CVolumeHost& host, CFile& reader, uint64_t offset) = 0;
    virtual bool ValidateAllocationTable(CFileSys& fileSys) = 0;
    // True when the candidate at `candidate` is the backup copy of the boot sector at `primary`.
    virtual bool IsBackupBootSector(uint64_t primary, uint64_t candidate, CFile& reader, uint32_t sectorSize) = 0;
    // Empties the analyser's deleted-entry map, opens its root folder and walks the tree from "\"; returns
    // the number of items reported.
    virtual uint64_t WalkVolume(CFileSys& fileSys) = 0;

    // The type that recognises this kind's directory-entry sectors (its analysers judge deleted folders with
    // it); null for a kind without one.
    CFileType* GetDirEntryType() const { return m_pDirEntryType; }

    explicit CVolumeKind(CFileType* dirEntryType = nullptr);
    CVolumeKind(const CVolumeKind&) = delete;
    CVolumeKind& operator=(const CVolumeKind&) = delete;

protected:
    CFileType* m_pDirEntryType;
};

}  // namespace kvt
