// Stage 1, the sweep: every sector probed for the boot sectors and the directory-entry sectors, and for the
// content types wherever a file can begin; and the cluster starts of volumes known only from their folders,
// probed once stage 2 knows them.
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
    // Boot sectors are tested at every sector, whatever the options: a partition may begin at any sector
    // (sector 63 behind an old MBR, 34 on a GPT disk), and a volume that is not found is lost with its
    // folders and its cluster grid. Content is probed at every sector too, except that the fast sweep trusts
    // a volume it has met: from its boot sector to its end files begin where its clusters begin.
    m_sweptVolumes.clear();
    constexpr size_t kMaxSweptVolumes = 64;

    uint8_t headBuffer[512];
    for (;;) {
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        if (position >= size || reader.IsShortRead()) break;
        if (!m_pAnalysed->TestBit(position / m_nSectorSize) || options.bCollectEmbeddedFile) {
            // The sector's first bytes, from the reader's cache where it holds them: each recogniser first
            // says from them whether its quick test can match at all (a short tail is probed in full).
            const uint8_t* head = PeekBytes(reader, position, headBuffer, sizeof headBuffer);
            auto mayStart = [&](const CFileType* type) { return head == nullptr || type->MayStartWith(head); };
            const TProbe which = SweepProbesContentAt(position) ? TProbe::kEverything : TProbe::kStructuresOnly;
            if (CFileType* type = ProbeContentAt(position, head, which); type && type->m_bSystemStructure) {
                for (const CVolumeKindSlot& slot : kinds) {
                    TSweptVolume volume;
                    volume.begin = position;
                    if (options.bFastScan && slot.kind && slot.bootSectorType == type->m_nIndex &&
                        m_sweptVolumes.size() < kMaxSweptVolumes &&
                        slot.kind->GetClusterGrid(*this, reader, position, volume.grid))
                        m_sweptVolumes.push_back(volume);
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

bool CRecoverySource::SweepProbesContentAt(uint64_t position) const
{
    const CScanOptions& options = GetOptions();
    const uint64_t optionGrid = static_cast<uint64_t>(m_nSectorSize) * options.dwSecPerCluster;
    // Zero sectors per cluster gives the fast sweep no grid of its own: every sector is probed.
    if (!options.bFastScan || optionGrid == 0 || position % optionGrid == 0) return true;
    // A volume is entered at its boot sector: the sweep has met every volume that holds a position before
    // it reaches that position, so this answer is the same during the sweep and after it.
    bool inVolume = false;
    for (const TSweptVolume& volume : m_sweptVolumes) {
        if (position < volume.begin || position >= volume.grid.end) continue;
        inVolume = true;
        const CVolumeKind::TClusterGrid& grid = volume.grid;
        if (position >= grid.start && (position - grid.start) % grid.step == 0) return true;
    }
    return !inVolume;
}

CFileType* CRecoverySource::ProbeContentAt(uint64_t position, const uint8_t* head, TProbe which)
{
    const CCommunicator& comm = GetCommunicator();
    CFile& reader = *m_pScanReader;
    for (CFileType* type : *m_pTypes) {
        if (which == TProbe::kContentOnly && type->m_bSystemStructure) continue;
        if (which == TProbe::kStructuresOnly && !type->m_bSystemStructure) continue;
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
    // The fast sweep probed every sector outside the volumes it met, and inside them their own cluster starts
    // and the option's grid. A volume that lost its boot sector under another one (a card formatted again
    // with other clusters) has its grid only now, from its folders: its cluster starts that the sweep left
    // out are probed here, so that its pictures are found as on any other volume.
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
            for (const TSweptVolume& done : m_sweptVolumes)
                swept = swept || (done.grid.step == grid.step && done.grid.start <= grid.start &&
                                  grid.start < done.grid.end && (grid.start - done.grid.start) % done.grid.step == 0);
            if (swept) continue;
            for (uint64_t position = grid.start; position < grid.end && position < size; position += grid.step) {
                if (position % m_nSectorSize != 0 || SweepProbesContentAt(position) || m_registry.Lookup(position))
                    continue;
                comm.CheckStop(EM_SCAN_QUERY_STOP);
                const uint8_t* head = PeekBytes(reader, position, headBuffer, sizeof headBuffer);
                ProbeContentAt(position, head, TProbe::kContentOnly);
            }
        }
    }
}

}  // namespace kvt
