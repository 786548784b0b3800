// Stage 4: every remaining boot sector made an analyser, and its volume walked from the root.
#include "scan/RecoveryEngine.h"

#include "base/Communicator.h"
#include "filesystems/FileSys.h"
#include "filesystems/VolumeKind.h"
#include "storage/File.h"

namespace kvt {

uint64_t CRecoverySource::StageFileSystems()
{
    const CCommunicator& comm = GetCommunicator();
    uint64_t count = 0;
    for (const CVolumeKindSlot& slot : m_pEngine->GetVolumeKinds()) {
        auto it = m_structures.find(slot.bootSectorType);
        if (it == m_structures.end() || !slot.kind) continue;
        for (size_t i = 0; i < it->second.size(); ++i) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            // Each candidate that stage 3 kept is tried; a null result means no file system could
            // be built from it, and the candidate is skipped.
            auto fs = slot.kind->CreateFileSys(*this, *m_pScanReader, it->second[i]->m_nPosition);
            if (!fs) continue;
            // The raw pointer is taken before the move, which empties fs. The two vectors are
            // pushed together, so index i of m_fileSystems and m_fileSystemKinds describe the same
            // volume.
            CFileSys* raw = fs.get();
            m_fileSystems.push_back(std::move(fs));
            m_fileSystemKinds.push_back(slot.kind);
            count += slot.kind->WalkVolume(*raw);
        }
    }
    // The sum of what WalkVolume returned for every volume that was walked.
    return count;
}

}  // namespace kvt
