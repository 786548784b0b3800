// Stage 1, the sweep: every sector probed for the boot sectors and the directory-entry sectors, and for the
// content types wherever a file can begin; and the cluster starts of volumes known only from their folders,
// probed once stage 2 knows them.
#include "scan/RecoveryEngine.h"

#include <algorithm>

#include "base/Communicator.h"
#include "filesystems/VolumeKind.h"
#include "findings/Options.h"
#include "storage/BadAreaMap.h"
#include "storage/BitArray.h"
#include "storage/CachedReader.h"
#include "storage/File.h"
#include "storage/SectorPeek.h"

namespace kvt {

namespace {

// Sectors between two failures that the sweep reads one by one after its pass: a few bad sectors side by side
// are told apart from their good neighbours this way. A longer gap lies inside a dead area (a failed read
// whose first and last sectors failed): read one by one it would only fail again, so it stays untried and
// counts as unreadable.
constexpr uint64_t kScrapeSectors = 16;

// Whether the sweep probes the content types at `position`, by the rule SweepProbesContentAt states.
bool ProbesContentAt(uint64_t position, bool fastScan, uint64_t optionGrid,
                     const std::vector<CRecoverySource::TSweptVolume>& volumes)
{
    // Zero sectors per cluster gives the fast sweep no grid of its own: every sector is probed. Outside the
    // volumes (on a source without any, everywhere) so is every sector.
    if (!fastScan || optionGrid == 0 || volumes.empty() || position % optionGrid == 0) return true;
    // A volume is entered at its boot sector: the sweep has met every volume that holds a position before
    // it reaches that position, so this answer is the same during the sweep and after it.
    bool inVolume = false;
    for (const CRecoverySource::TSweptVolume& volume : volumes) {
        if (position < volume.begin || position >= volume.grid.end) continue;
        inVolume = true;
        const CVolumeKind::TClusterGrid& grid = volume.grid;
        if (position < grid.start) continue;
        // Clusters are a power of two of bytes on every volume kind; a mask spares the division per sector.
        const uint64_t offset = position - grid.start;
        if ((grid.step & (grid.step - 1)) == 0 ? (offset & (grid.step - 1)) == 0 : offset % grid.step == 0)
            return true;
    }
    return !inVolume;
}

}  // namespace

void CRecoverySource::StageSweep()
{
    const CCommunicator& comm = GetCommunicator();
    const CScanOptions& options = GetOptions();
    CFile& reader = *m_pScanReader;
    const auto kinds = m_pEngine->GetVolumeKinds();

    const uint64_t size = reader.GetLength();
    CProgressUpdater progress(comm, 0, 100, size, 0, size / 100);
    // Boot sectors are tested at every sector, whatever the options: a partition may begin at any sector
    // (sector 63 behind an old MBR, 34 on a GPT disk), and a volume that is not found is lost with its
    // folders and its cluster grid. Content is probed at every sector too, except that the fast sweep trusts
    // a volume it has met: from its boot sector to its end files begin where its clusters begin.
    m_sweptVolumes.clear();
    constexpr size_t kMaxSweptVolumes = 64;
    const bool fastScan = options.bFastScan != 0;
    const uint64_t optionGrid = static_cast<uint64_t>(m_nSectorSize) * options.dwSecPerCluster;
    CFileTypeArray structureTypes;
    for (CFileType* type : *m_pTypes)
        if (type->m_bSystemStructure) structureTypes.push_back(type);
    std::vector<CFileType*> dirTypes;
    for (const CVolumeKindSlot& slot : kinds) dirTypes.push_back(slot.dirEntryType);

    // The sweep judges a sector on its bytes in the reader's cache. Once a sector was peeked there, the
    // sectors after it in the same cache block are judged in place, without going through the reader, for
    // as long as nothing else reads from it (a quick test on the source, working out a volume's grid).
    uint8_t headBuffer[512];
    const uint8_t* window = nullptr;
    uint64_t windowStart = 0, windowBytes = 0;
    auto inWindow = [&](uint64_t p) {
        return window != nullptr && p >= windowStart && p - windowStart <= windowBytes &&
               windowBytes - (p - windowStart) >= sizeof headBuffer;
    };

    // A failing medium: the reader skips ahead after failures during the sweep, so that a dead area costs a
    // few failed reads rather than one per sector; the skipped parts are tried from their edges after it.
    auto* cached = dynamic_cast<CCachedReader*>(&reader);
    if (cached) {
        CCachedReader::TSkipPolicy skipping;
        skipping.enabled = true;
        cached->SetSkipPolicy(skipping);
    }
    struct TSkipOff {
        CCachedReader* reader;
        ~TSkipOff()
        {
            if (reader) reader->SetSkipPolicy({});
        }
    } skipOff{cached};
    // An image with holes (a large card imaged sparsely) reads zeros there; no type's quick test accepts a
    // sector of zeros, so the sweep passes over a hole without reading it. `dataEnd` is where the stretch of
    // data that the sweep is in ends.
    const bool zerosMatchNothing = ZeroSectorMatchesNothing(dirTypes);
    uint64_t dataEnd = 0;
    auto sweepRange = [&](uint64_t from, uint64_t to) {
        uint64_t position = from;
        reader.Seek(static_cast<int64_t>(position), CFile::begin);
        window = nullptr;
        dataEnd = 0;
        for (;;) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            if (zerosMatchNothing && position >= dataEnd && position < to && !inWindow(position)) {
                uint64_t start = 0;
                reader.DataAfter(position, start, dataEnd);
                const uint64_t next = std::min(to, start / m_nSectorSize * m_nSectorSize);
                if (next > position) {
                    position = next;
                    reader.Seek(static_cast<int64_t>(position), CFile::begin);
                    progress.Update(position);
                    continue;
                }
            }
            // Bytes judged in place were peeked whole and the reader has not been used since: no short read.
            if (position >= to || (!inWindow(position) && reader.IsShortRead())) break;
            if (options.bCollectEmbeddedFile || !m_pAnalysed->TestBit(position / m_nSectorSize)) {
                // The sector's first bytes: each recogniser first says from them whether its quick test can match
                // at all (a short tail is probed in full).
                const uint8_t* head;
                if (inWindow(position)) {
                    head = window + (position - windowStart);
                } else {
                    uint64_t available = 0;
                    head = PeekBytes(reader, position, headBuffer, sizeof headBuffer, available);
                    const bool cached = head != nullptr && head != headBuffer;
                    window = cached ? head : nullptr;
                    windowStart = position;
                    windowBytes = cached ? available : 0;
                }
                bool readerUsed = false;
                const CFileTypeArray& probed =
                    ProbesContentAt(position, fastScan, optionGrid, m_sweptVolumes) ? *m_pTypes : structureTypes;
                CFileType* type = ProbeTypesAt(probed, position, head, readerUsed);
                if (type && type->m_bSystemStructure) {
                    for (const CVolumeKindSlot& slot : kinds) {
                        TSweptVolume volume;
                        volume.begin = position;
                        if (fastScan && slot.kind && slot.bootSectorType == type->m_nIndex &&
                            m_sweptVolumes.size() < kMaxSweptVolumes &&
                            slot.kind->GetClusterGrid(*this, reader, position, volume.grid))
                            m_sweptVolumes.push_back(volume);
                    }
                }
                // Directory-entry sectors are judged on the bytes in memory: one read of the sector serves all kinds.
                for (size_t k = 0; k < dirTypes.size(); ++k) {
                    CFileType* dirType = dirTypes[k];
                    if (!dirType || (head != nullptr && !dirType->MayStartWith(head))) continue;
                    int answer = head ? dirType->CheckSector(head) : -1;
                    if (answer < 0) {
                        readerUsed = true;
                        answer = dirType->CheckStart(reader, position);
                    }
                    if (answer == 0) m_dirSectors[k].push_back(position);
                }
                if (readerUsed) window = nullptr;
            }
            position += m_nSectorSize;
            // Outside the bytes judged in place the reader goes on from the next sector (a quick test or working
            // out a volume's grid moved it).
            if (!inWindow(position)) reader.Seek(static_cast<int64_t>(position), CFile::begin);
            progress.Update(position);
        }
        return position;
    };
    uint64_t position = sweepRange(0, size);
    if (cached) {
        cached->SetSkipPolicy({});
        // The parts skipped over: read from their edges inward until a failure (small ones whole), and what
        // turned out readable is swept like the rest.
        const std::vector<CBadAreaMap::TArea> skipped = m_pBadAreas->Areas(CBadAreaMap::EState::kUntried);
        if (!skipped.empty()) {
            cached->TrimUntried(kScrapeSectors, [&] { comm.CheckStop(EM_SCAN_QUERY_STOP); });
            for (const CBadAreaMap::TArea& area : skipped) {
                uint64_t sector = area.begin;
                while (sector < area.end) {
                    CBadAreaMap::TArea known;
                    const bool found = m_pBadAreas->Find(sector, known);
                    if (found && known.begin <= sector) {
                        sector = known.end;
                        continue;
                    }
                    const uint64_t readable = found ? std::min(known.begin, area.end) : area.end;
                    sweepRange(sector * m_nSectorSize, std::min(size, readable * m_nSectorSize));
                    sector = readable;
                }
            }
        }
    }
    reader.Seek(static_cast<int64_t>(position), CFile::begin);
}

bool CRecoverySource::ZeroSectorMatchesNothing(const std::vector<CFileType*>& dirTypes) const
{
    const std::vector<uint8_t> zeros(std::max<uint32_t>(m_nSectorSize, 512), 0);
    const auto nothing = [&](CFileType* type) {
        return type == nullptr || !type->MayStartWith(zeros.data()) || type->CheckSector(zeros.data()) == 1;
    };
    for (CFileType* type : *m_pTypes)
        if (!nothing(type)) return false;
    for (CFileType* type : dirTypes)
        if (!nothing(type)) return false;
    return true;
}

bool CRecoverySource::SweepProbesContentAt(uint64_t position) const
{
    const CScanOptions& options = GetOptions();
    return ProbesContentAt(position, options.bFastScan != 0,
                           static_cast<uint64_t>(m_nSectorSize) * options.dwSecPerCluster, m_sweptVolumes);
}

CFileType* CRecoverySource::ProbeTypesAt(const CFileTypeArray& types, uint64_t position, const uint8_t* head,
                                         bool& readerUsed)
{
    for (CFileType* type : types) {
        // The host is asked before every quick test that is run; a type that the sector's first bytes already
        // rule out costs no query.
        if (head && !type->MayStartWith(head)) continue;
        readerUsed = true;
        GetCommunicator().CheckStop(EM_SCAN_QUERY_STOP);
        if (type->CheckStart(*m_pScanReader, position) != 0) continue;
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
    CFileTypeArray contentTypes;
    for (CFileType* type : *m_pTypes)
        if (!type->m_bSystemStructure) contentTypes.push_back(type);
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
                bool readerUsed = false;
                ProbeTypesAt(contentTypes, position, head, readerUsed);
            }
        }
    }
}

}  // namespace kvt
