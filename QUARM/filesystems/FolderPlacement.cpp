#include <unordered_set>
#include <vector>

#include "filesystems/VolumeHost.h"
#include "filesystems/FileSys.h"
#include "filesystems/VolumeKind.h"
#include "recovery/FileInfo.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

namespace {

// A folder holds at most 65,536 entries of 32 bytes, so its "." entry lies at most this far before any of
// its entries when the folder is contiguous; the folder-tree rebuild looks no further back.
constexpr uint64_t kMaxFolderBytes = 65536ULL * 32;
// Bound of the folder-tree rebuild's recursion (a path deeper than this is not rebuilt further).
constexpr int kMaxPlacementDepth = 256;

bool HasFolderPart(const std::u16string& path)
{
    return path.find(u'\\') != std::u16string::npos;
}

// One placement, with the folders whose placement is in progress on the way up.
class CFolderPlacement {
public:
    CFolderPlacement(CVolumeKind& kind, CVolumeHost& host, CFile& reader) : m_kind(kind), m_host(host), m_reader(reader) {}
    void Place(CFileDirEntryInfo& entry, int depth);

private:
    CVolumeKind& m_kind;
    CVolumeHost& m_host;
    CFile& m_reader;
    // Entries whose placement is in progress: a folder met again on the way up is a cycle.
    std::unordered_set<CFileDirEntryInfo*> m_placing;
};

void CFolderPlacement::Place(CFileDirEntryInfo& entry, int depth)
{
    const uint64_t x = entry.m_nLocation;
    bool seenDot = false, seenDotDot = false;
    uint32_t folderCluster = 0;

    // Walk backward one 32-byte slot at a time, reading the source in windows so that each slot does not
    // cost a transfer of its own.
    if (x >= 32) {
        const uint64_t lowest = x > kMaxFolderBytes ? x - kMaxFolderBytes : 0;
        constexpr uint64_t kWindow = 0x10000;
        std::vector<uint8_t> window;
        uint64_t windowStart = 0;
        uint64_t windowValid = 0;  // bytes of the window that were read
        for (uint64_t pos = x - 32;; pos -= 32) {
            if (window.empty() || pos < windowStart) {
                const uint64_t end = pos + 32;
                windowStart = end > kWindow ? end - kWindow : 0;
                window.assign(end - windowStart, 0);
                if (m_reader.Seek(static_cast<int64_t>(windowStart), CFile::begin) != windowStart) {
                    windowValid = 0;
                    break;  // a seek that does not land ends the walk
                }
                windowValid = m_reader.Read(window.data(), static_cast<uint32_t>(window.size()));
            }
            const uint64_t offsetInWindow = pos - windowStart;
            if (offsetInWindow + 32 <= windowValid) {
                std::u16string shortName;
                uint32_t cluster = 0;
                if (m_kind.ReadPlacementSlot(window.data() + offsetInWindow, shortName, cluster)) {
                    if (shortName == u".") {
                        seenDot = true;
                        folderCluster = cluster;
                    } else if (shortName == u"..") {
                        seenDotDot = true;
                    }
                }
            }
            if (seenDot && seenDotDot) break;
            if (pos < 32 || pos - 32 < lowest) break;
        }
    }

    if (!seenDot) {
        entry.m_strShortPath.insert(0, 1, u'\\');
        entry.m_strLongPath.insert(0, 1, u'\\');
        return;
    }

    CFileDirEntryInfo* folder = nullptr;
    if (CFileDirEntryInfoArray* group = m_host.GetDirEntries().Lookup(folderCluster)) {
        uint64_t best = ~0ULL;
        for (auto& candidate : *group) {
            if (candidate->IsDotEntry()) continue;
            const uint64_t distance = candidate->m_nLocation > x ? candidate->m_nLocation - x : x - candidate->m_nLocation;
            if (distance <= best) {
                best = distance;
                folder = candidate.get();
            }
        }
    }

    std::u16string prefix;
    if (folder) {
        // A folder whose own entry lies, through damaged data, inside itself (or a longer cycle) must not
        // recurse forever: the entry itself and a depth bound stop it.
        if (!HasFolderPart(folder->m_strLongPath) && folder != &entry && m_placing.count(folder) == 0 &&
            depth < kMaxPlacementDepth) {
            m_placing.insert(&entry);
            Place(*folder, depth + 1);
            m_placing.erase(&entry);
        }
        prefix = folder->m_strLongPath;
    } else {
        auto placeholder = std::make_unique<CFileDirEntryInfo>();
        placeholder->m_strShortPath = NextGeneratedDirName();
        placeholder->m_strShortPath.insert(0, 1, u'\\');
        placeholder->m_strLongPath = placeholder->m_strShortPath;
        placeholder->m_nStartCluster = folderCluster;
        prefix = placeholder->m_strLongPath;
        m_host.GetDirEntries().Add(folderCluster, std::move(placeholder));
    }
    if (prefix.empty() || prefix.back() != u'\\') prefix += u'\\';
    if (prefix.front() != u'\\') prefix.insert(0, 1, u'\\');
    entry.m_strShortPath.insert(0, prefix);
    entry.m_strLongPath.insert(0, prefix);
}

}  // namespace

void CVolumeKind::PlaceEntry(CVolumeHost& host, CFile& reader, CFileDirEntryInfo& entry)
{
    CFolderPlacement placement(*this, host, reader);
    placement.Place(entry, 0);
}

bool CVolumeKind::GetClusterGrid(CVolumeHost& host, CFile& reader, uint64_t offset, TClusterGrid& grid)
{
    const std::unique_ptr<CFileSys> fileSys = CreateFileSys(host, reader, offset);
    if (!fileSys) return false;
    const uint64_t bytesPerSector = fileSys->GetBytesPerSector();
    const uint64_t firstSector = fileSys->ClusterToSector(2);
    grid.step = bytesPerSector * fileSys->GetSectorsPerCluster();
    if (grid.step == 0 || firstSector == kNoSector) return false;
    grid.start = firstSector * bytesPerSector;
    grid.end = fileSys->m_nEndOffset;
    return grid.start < grid.end;
}

}  // namespace kvt
