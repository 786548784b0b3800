// Stage 3: the backup copies of boot sectors of valid volumes dropped.
#include "scan/RecoveryEngine.h"

#include "base/Communicator.h"
#include "filesystems/FileSys.h"
#include "filesystems/VolumeKind.h"
#include "storage/File.h"

namespace kvt {

void CRecoverySource::StageBootSectors()
{
    const CCommunicator& comm = GetCommunicator();
    // Each kind works only on the candidates found for its own boot-sector type; a slot without a
    // kind object leaves its candidates untouched.
    for (const CVolumeKindSlot& slot : m_pEngine->GetVolumeKinds()) {
        auto it = m_structures.find(slot.bootSectorType);
        if (it == m_structures.end() || !slot.kind) continue;
        CVolumeKind& kind = *slot.kind;
        CFileInfoArray& list = it->second;
        std::vector<size_t> remove;
        size_t i = 0;
        while (i < list.size()) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            bool valid = false;
            // A candidate is valid only if a file system can be built from it and its allocation
            // table validates; a failed build counts as invalid.
            if (auto fs = kind.CreateFileSys(*this, *m_pScanReader, list[i]->m_nPosition))
                valid = kind.ValidateAllocationTable(*fs);
            // Only a valid candidate may drop its neighbour. If the next candidate is that
            // candidate's backup copy, the backup is queued for removal and skipped, so it is
            // never tested as a primary itself.
            if (valid && i + 1 < list.size() &&
                kind.IsBackupBootSector(list[i]->m_nPosition, list[i + 1]->m_nPosition, *m_pScanReader,
                                             m_nSectorSize)) {
                remove.push_back(i + 1);
                i += 2;
            } else {
                i += 1;
            }
        }
        // Erasing from the highest index down keeps the queued indices valid. For example, with
        // {3, 7}, erasing 7 first leaves index 3 on the same record.
        for (auto r = remove.rbegin(); r != remove.rend(); ++r) list.erase(list.begin() + static_cast<ptrdiff_t>(*r));
    }
}

}  // namespace kvt
