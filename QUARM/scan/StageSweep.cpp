// Stage 1, the sweep: every sector probed for the content types, the boot sectors and the directory-entry
// sectors; and the cluster starts of volumes known only from their folders, probed once stage 2 knows them.
#include "scan/RecoveryEngine.h"

#include <algorithm>

#include "base/Communicator.h"
#include "filesystems/VolumeKind.h"
#include "findings/Options.h"
#include "storage/BitArray.h"
#include "storage/File.h"
#include "storage/SectorPeek.h"

namespace kvt {

void CRecoverySource::StageSweep()
{
    const CCommunicator& comm = GetCommunicator();
    const CScanOptions& options = GetOptions();
    CFile& reader = *m_pScanReader;
    const auto kinds = m_pEngine->GetVolumeKinds();

    const uint64_t size = reader.GetLength();
    reader.Seek(0, CFile::begin);
    uint64_t position = reader.GetPosition();
    CProgressUpdater progress(comm, 0, 100, size, position, size / 100);
    const uint64_t clusterBytes = static_cast<uint64_t>(m_nSectorSize) * options.dwSecPerCluster;
    // The fast sweep probes at the option's cluster size from the source's start, and also at the cluster
    // starts of every volume whose boot sector it has passed: a card formatted with small clusters, or with
    // a data area off the option's grid, keeps its files where its own clusters begin.
    std::vector<CVolumeKind::TClusterGrid>& grids = m_sweptGrids;
    grids.clear();
    constexpr size_t kMaxGrids = 64;
    auto onVolumeGrid = [&](uint64_t p) {
        for (const CVolumeKind::TClusterGrid& grid : grids)
            if (grid.start <= p && p < grid.end && (p - grid.start) % grid.step == 0) return true;
        return false;
    };

    uint8_t headBuffer[512];
    for (;;) {
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        if (position >= size || reader.IsShortRead()) break;
        if (!m_pAnalysed->TestBit(position / m_nSectorSize) || options.bCollectEmbeddedFile) {
            const bool probeContent = !(options.bFastScan && clusterBytes != 0 && position % clusterBytes != 0) ||
                                      (options.bFastScan && onVolumeGrid(position));
            // The sector's first bytes, from the reader's cache where it holds them: each recogniser first
            // says from them whether its quick test can match at all (a short tail is probed in full).
            const uint8_t* head = PeekBytes(reader, position, headBuffer, sizeof headBuffer);
            auto mayStart = [&](const CFileType* type) { return head == nullptr || type->MayStartWith(head); };
            if (probeContent) {
                if (CFileType* type = ProbeContentAt(position, head, true); type && type->m_bSystemStructure) {
                    for (const CVolumeKindSlot& slot : kinds) {
                        CVolumeKind::TClusterGrid grid;
                        if (options.bFastScan && slot.kind && slot.bootSectorType == type->m_nIndex &&
                            grids.size() < kMaxGrids && slot.kind->GetClusterGrid(*this, reader, position, grid))
                            grids.push_back(grid);
                    }
                }
            }
            // Directory-entry sectors are judged on the bytes in memory: one read of the sector serves all kinds.
            for (size_t k = 0; k < kinds.size(); ++k) {
                CFileType* dirType = kinds[k].dirEntryType;
                if (!dirType || !mayStart(dirType)) continue;
                const int inMemory = head ? dirType->CheckSector(head) : -1;
                if ((inMemory >= 0 ? inMemory : dirType->CheckStart(reader, position)) == 0)
                    m_dirSectors[k].push_back(position);
            }
        }
        position += m_nSectorSize;
        // Working out a volume's grid reads its boot sector: the sweep goes on from where it was.
        reader.Seek(static_cast<int64_t>(position), CFile::begin);
        progress.Update(position);
    }
}

CFileType* CRecoverySource::ProbeContentAt(uint64_t position, const uint8_t* head, bool structures)
{
    const CCommunicator& comm = GetCommunicator();
    CFile& reader = *m_pScanReader;
    for (CFileType* type : *m_pTypes) {
        if (!structures && type->m_bSystemStructure) continue;
        // The host is asked before every quick test that is run; a type that the sector's first bytes already
        // rule out costs no query.
        if (head && !type->MayStartWith(head)) continue;
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        if (type->CheckStart(reader, position) != 0) continue;
        auto info = std::make_unique<CFileInfo>(type, position);
        if (type->m_bSystemStructure)
            m_structures[type->m_nIndex].push_back(std::move(info));
        else
            m_registry.SetAt(position, std::move(info));
        return type;
    }
    return nullptr;
}

void CRecoverySource::ProbeInferredGrids()
{
    // The fast sweep probed at the option's grid and at the cluster starts of the volumes whose boot sectors
    // it met. A volume that lost its boot sector has its grid only now, from its folders: its cluster starts
    // off the option's grid are probed here, so that its pictures are found as on any other volume.
    const CScanOptions& options = GetOptions();
    if (!options.bFastScan) return;
    const CCommunicator& comm = GetCommunicator();
    CFile& reader = *m_pScanReader;
    const uint64_t optionGrid = static_cast<uint64_t>(m_nSectorSize) * options.dwSecPerCluster;
    const uint64_t size = reader.GetLength();
    uint8_t headBuffer[512];
    for (const CVolumeKindSlot& slot : m_pEngine->GetVolumeKinds()) {
        if (!slot.kind) continue;
        for (const CVolumeKind::TClusterGrid& grid : slot.kind->GetInferredGrids()) {
            if (grid.step == 0 || (optionGrid != 0 && grid.step % optionGrid == 0 && grid.start % optionGrid == 0))
                continue;
            // A volume whose boot sector the sweep met was probed at its own grid already.
            bool swept = false;
            for (const CVolumeKind::TClusterGrid& done : m_sweptGrids)
                swept = swept || (done.step == grid.step && done.start <= grid.start && grid.start < done.end &&
                                  (grid.start - done.start) % done.step == 0);
            if (swept) continue;
            for (uint64_t position = grid.start; position < grid.end && position < size; position += grid.step) {
                if (optionGrid != 0 && position % optionGrid == 0) continue;
                if (position % m_nSectorSize != 0 || m_registry.Lookup(position)) continue;
                comm.CheckStop(EM_SCAN_QUERY_STOP);
                const uint8_t* head = PeekBytes(reader, position, headBuffer, sizeof headBuffer);
                ProbeContentAt(position, head, false);
            }
        }
    }
}

}  // namespace kvt
