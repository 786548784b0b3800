// How the scan driver reaches FAT volumes: directory sectors found by content, boot-sector candidates,
// backup boot sectors and the walk of a volume from its root.
#pragma once

#include <memory>
#include <vector>

#include "filesystems/VolumeKind.h"

namespace kvt {

class CFATFolderChains;
class CScanOptions;

class CFATVolumeKind : public CVolumeKind {
public:
    // `options` gives the code page that judges short names (null: code page 0); `dirEntryType` judges the
    // sectors of deleted folders.
    explicit CFATVolumeKind(const CScanOptions* options = nullptr, CFileType* dirEntryType = nullptr);

    uint64_t ParseDirectorySector(CVolumeHost& host, CFile& reader, uint64_t position) override;
    bool RebuildsFolderPaths() const override { return true; }
    // The folder-tree rebuild over the folders that the directory sectors make up: each entry is placed in
    // the folder whose sectors hold it, the later clusters of a deleted folder included.
    void BeginPlacement(CVolumeHost& host, CFile& reader, const std::vector<uint64_t>& dirSectors,
                        const std::vector<uint64_t>& bootSectors) override;
    void PlaceEntry(CVolumeHost& host, CFile& reader, CFileDirEntryInfo& entry) override;
    void EndPlacement() override;
    bool GetInferredGrid(uint64_t position, TClusterGrid& grid) const override;
    std::vector<TClusterGrid> GetInferredGrids() const override;
    ~CFATVolumeKind() override;
    std::unique_ptr<CFileSys> CreateFileSys(CVolumeHost& host, CFile& reader, uint64_t offset) override;
    bool ValidateAllocationTable(CFileSys& fileSys) override;
    bool IsBackupBootSector(uint64_t primary, uint64_t candidate, CFile& reader, uint32_t sectorSize) override;
    uint64_t WalkVolume(CFileSys& fileSys) override;

private:
    uint32_t GetCodePage() const;
    struct TPlacement;
    void Place(TPlacement& placement, CFileDirEntryInfo& entry, int depth);
    void TakeNameFromPreviousFragment(TPlacement& placement, CFileDirEntryInfo& entry, size_t fragment);

    const CScanOptions* m_pOptions;
    // The folders of the latest scan's directory sectors; the analysers made after the rebuild read deleted
    // folders through them.
    std::shared_ptr<const CFATFolderChains> m_pChains;
    std::unique_ptr<TPlacement> m_pPlacement;
};

// The FAT kind of an engine: it and its directory-entry type (when given) judge short names in the code page
// of `options`. Call it once the type managers are initialised.
std::unique_ptr<CVolumeKind> CreateFATVolumeKind(const CScanOptions& options, CFileType* dirEntryType);

}  // namespace kvt
