// Stage 2: the directory-entry sectors parsed into records and given their folder paths.
#include "scan/RecoveryEngine.h"

#include <algorithm>

#include "base/Communicator.h"
#include "filesystems/FolderWalk.h"
#include "filesystems/VolumeKind.h"
#include "storage/File.h"

namespace kvt {

void CRecoverySource::StageDirectorySectors()
{
    const CCommunicator& comm = GetCommunicator();
    // Index k of this list matches m_dirSectors[k], because the sweep filled m_dirSectors by the
    // same kind order.
    const auto kinds = m_pEngine->GetVolumeKinds();
    for (size_t k = 0; k < kinds.size(); ++k) {
        CVolumeKind* kind = kinds[k].kind;
        if (!kind) continue;
        for (uint64_t position : m_dirSectors[k]) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            kind->ParseDirectorySector(*this, *m_pScanReader, position);
        }
        // Entries that an earlier kind's pass has not stamped, and that have a nonzero location,
        // are stamped with this kind. This lets the placement below pick out only this kind's
        // entries.
        auto& groups = m_dirEntries.GetGroups();
        for (auto& group : groups)
            for (auto& entry : group.second)
                if (!entry->m_pKind && entry->m_nLocation != 0) entry->m_pKind = kind;
        uint64_t done = 0;
        // Placeholder folders may be added to groups during the walk: walk by key and index, never by a
        // reference that an insertion could invalidate.
        std::vector<uint32_t> keys;
        keys.reserve(groups.size());
        for (const auto& group : groups) keys.push_back(group.first);
        std::vector<uint64_t> bootSectors;
        if (auto boots = m_structures.find(kinds[k].bootSectorType); boots != m_structures.end())
            for (const auto& candidate : boots->second) bootSectors.push_back(candidate->m_nPosition);
        if (kind->RebuildsFolderPaths()) kind->BeginPlacement(*this, *m_pScanReader, m_dirSectors[k], bootSectors);
        // EndPlacement runs on every exit from this kind's pass, including when CheckStop leaves
        // by an exception.
        struct PlacementEnd {
            CVolumeKind* kind;
            ~PlacementEnd() { kind->EndPlacement(); }
        } placementEnd{kind};
        for (uint32_t key : keys) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            for (size_t i = 0;; ++i) {
                // The group is looked up and its size reread on every step, so entries appended
                // during placement are also visited.
                CFileDirEntryInfoArray* group = m_dirEntries.Lookup(key);
                if (!group || i >= group->size()) break;
                comm.CheckStop(EM_SCAN_QUERY_STOP);
                CFileDirEntryInfo& entry = *(*group)[i];
                // An entry is placed only if it belongs to this kind, is not a dot entry and has
                // no folder part in its long path yet.
                if (kind->RebuildsFolderPaths() && entry.m_pKind == kind && !entry.IsDotEntry() &&
                    !HasFolderPart(entry.m_strLongPath))
                    kind->PlaceEntry(*this, *m_pScanReader, entry);
            }
            ++done;
            const uint64_t total = keys.size();
            // Progress restarts for each kind and counts finished keys. With 4 keys it goes 25,
            // 50, 75, 100; total is never zero here because the loop runs only when keys is
            // non-empty.
            comm.SendProgress(static_cast<uint8_t>(std::min<uint64_t>(100, done * 100 / total)));
        }
    }
}

}  // namespace kvt
