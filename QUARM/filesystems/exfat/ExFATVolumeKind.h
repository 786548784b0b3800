// How the scan driver reaches exFAT volumes: directory sectors found by content, boot-sector candidates,
// backup boot sectors and the walk of a volume from its root.
#pragma once

#include <memory>
#include <vector>

#include "filesystems/VolumeKind.h"

namespace kvt {

class CExFATVolumeKind : public CVolumeKind {
public:
    explicit CExFATVolumeKind(CFileType* dirEntryType = nullptr);
    ~CExFATVolumeKind() override;

    uint64_t ParseDirectorySector(CVolumeHost& host, CFile& reader, uint64_t position) override;
    // Entry sets found by content are placed in the folder whose clusters hold them: the folder entry whose
    // first cluster and length cover the set's cluster (exFAT keeps both for every folder).
    bool RebuildsFolderPaths() const override { return true; }
    void BeginPlacement(CVolumeHost& host, CFile& reader, const std::vector<uint64_t>& dirSectors,
                        const std::vector<uint64_t>& bootSectors) override;
    void PlaceEntry(CVolumeHost& host, CFile& reader, CFileDirEntryInfo& entry) override;
    void EndPlacement() override;
    std::unique_ptr<CFileSys> CreateFileSys(CVolumeHost& host, CFile& reader, uint64_t offset) override;
    bool ValidateAllocationTable(CFileSys& fileSys) override;
    bool IsBackupBootSector(uint64_t primary, uint64_t candidate, CFile& reader, uint32_t sectorSize) override;
    uint64_t WalkVolume(CFileSys& fileSys) override;

private:
    struct TPlacement;
    struct TRun;
    void Place(TPlacement& placement, CFileDirEntryInfo& entry, int depth);
    void Summarise(TPlacement& placement, CFile& reader, TRun& run);
    void JoinRuns(TPlacement& placement);
    void ReadSetsAcrossRuns(TPlacement& placement, CFile& reader);

    std::unique_ptr<TPlacement> m_pPlacement;
};

class CScanOptions;
// The exFAT kind of an engine, with its directory-entry type.
std::unique_ptr<CVolumeKind> CreateExFATVolumeKind(const CScanOptions& options, CFileType* dirEntryType);

}  // namespace kvt
