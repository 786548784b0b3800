// The folder-tree rebuild of exFAT entry sets found by content. An exFAT folder's entry names its first
// cluster and its length, and folders are mostly stored without a chain: a set lies in the folder whose
// clusters cover the cluster that holds it. A set whose folder nothing names is placed in a lost folder, one
// per run of directory sectors.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "filesystems/VolumeHost.h"
#include "filesystems/exfat/ExFATSys.h"
#include "filesystems/exfat/ExFATVolumeKind.h"
#include "recovery/FileInfo.h"

namespace kvt {

namespace {

constexpr int kMaxPlacementDepth = 256;
constexpr size_t kMaxVolumes = 64;
// Folder entries looked at below a cluster, nearest first, for the one whose clusters cover it.
constexpr size_t kMaxFoldersTried = 64;

bool HasFolderPart(const std::u16string& path)
{
    return path.find(u'\\') != std::u16string::npos;
}

}  // namespace

struct CExFATVolumeKind::TPlacement {
    CVolumeHost* host = nullptr;
    std::vector<std::unique_ptr<CExFATSys>> volumes;
    // Folder entries by first cluster: (first cluster, clusters, entry).
    struct TFolder {
        uint64_t first, clusters;
        CFileDirEntryInfo* entry;
    };
    std::vector<TFolder> folders;
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // runs of directory sectors [start, end), sorted
    std::map<uint64_t, std::u16string> lostFolders;   // run start -> the lost folder's path
    std::unordered_set<CFileDirEntryInfo*> placing;

    CExFATSys* VolumeAt(uint64_t position, uint64_t& cluster) const
    {
        for (const auto& volume : volumes) {
            const uint32_t bytesPerSector = volume->GetBytesPerSector();
            if (bytesPerSector != 0 && volume->ContainsOffset(position) &&
                volume->SectorToCluster(position / bytesPerSector, cluster))
                return volume.get();
        }
        return nullptr;
    }
};

CExFATVolumeKind::CExFATVolumeKind() = default;
CExFATVolumeKind::~CExFATVolumeKind() = default;

void CExFATVolumeKind::BeginPlacement(CVolumeHost& host, CFile& reader, const std::vector<uint64_t>& dirSectors,
                                      const std::vector<uint64_t>& bootSectors)
{
    auto placement = std::make_unique<TPlacement>();
    placement->host = &host;
    for (uint64_t boot : bootSectors) {
        if (placement->volumes.size() >= kMaxVolumes) break;
        auto fileSys = std::make_unique<CExFATSys>(&host, &reader, host.GetSectorSize());
        if (fileSys->InitFromBootSector(boot)) placement->volumes.push_back(std::move(fileSys));
    }
    for (auto& group : host.GetDirEntries().GetGroups())
        for (auto& entry : group.second) {
            if (!entry->m_bFolder || entry->m_pKind != this) continue;
            uint64_t cluster = 0, clusterBytes = 0;
            if (const CExFATSys* volume = placement->VolumeAt(entry->m_nLocation, cluster))
                clusterBytes = static_cast<uint64_t>(volume->GetSectorsPerCluster()) * volume->GetBytesPerSector();
            const uint64_t length = std::min(entry->m_nSize, CExFATSys::kMaxFolderBytes);
            const uint64_t clusters = clusterBytes == 0 ? 1 : std::max<uint64_t>(1, (length + clusterBytes - 1) / clusterBytes);
            placement->folders.push_back({entry->m_nStartCluster, clusters, entry.get()});
        }
    std::sort(placement->folders.begin(), placement->folders.end(),
              [](const TPlacement::TFolder& a, const TPlacement::TFolder& b) { return a.first < b.first; });
    const uint64_t sectorSize = host.GetSectorSize();
    for (uint64_t position : dirSectors) {
        if (!placement->runs.empty() && placement->runs.back().second == position)
            placement->runs.back().second = position + sectorSize;
        else
            placement->runs.emplace_back(position, position + sectorSize);
    }
    m_pPlacement = std::move(placement);
}

void CExFATVolumeKind::EndPlacement()
{
    m_pPlacement.reset();
    CVolumeKind::EndPlacement();
}

void CExFATVolumeKind::PlaceEntry(CVolumeHost& host, CFile& reader, CFileDirEntryInfo& entry)
{
    (void)host, (void)reader;
    if (m_pPlacement) Place(*m_pPlacement, entry, 0);
}

void CExFATVolumeKind::Place(TPlacement& placement, CFileDirEntryInfo& entry, int depth)
{
    if (HasFolderPart(entry.m_strLongPath)) return;
    CFileDirEntryInfo* folder = nullptr;
    uint64_t cluster = 0;
    if (placement.VolumeAt(entry.m_nLocation, cluster)) {
        auto it = std::upper_bound(placement.folders.begin(), placement.folders.end(), cluster,
                                   [](uint64_t c, const TPlacement::TFolder& f) { return c < f.first; });
        for (size_t tried = 0; it != placement.folders.begin() && tried < kMaxFoldersTried; ++tried) {
            --it;
            if (cluster >= it->first + it->clusters || it->entry == &entry) continue;
            // A folder whose own entry lies in its clusters would be its own ancestor.
            uint64_t own = 0;
            if (placement.VolumeAt(it->entry->m_nLocation, own) && own >= it->first && own < it->first + it->clusters)
                continue;
            folder = it->entry;
            break;
        }
    }

    std::u16string prefix;
    if (folder) {
        if (placement.placing.count(folder) == 0 && depth < kMaxPlacementDepth) {
            placement.placing.insert(&entry);
            Place(placement, *folder, depth + 1);
            placement.placing.erase(&entry);
        }
        prefix = folder->m_strLongPath;
        entry.m_bInDeletedFolder = folder->m_bDeleted || folder->m_bInDeletedFolder;
    } else {
        // The run of directory sectors that holds the set stands for its folder.
        auto run = std::upper_bound(placement.runs.begin(), placement.runs.end(), std::make_pair(entry.m_nLocation, UINT64_MAX));
        if (run != placement.runs.begin() && entry.m_nLocation < std::prev(run)->second) {
            const uint64_t start = std::prev(run)->first;
            auto lost = placement.lostFolders.find(start);
            if (lost == placement.lostFolders.end())
                lost = placement.lostFolders.emplace(start, u"\\" + NextGeneratedDirName()).first;
            prefix = lost->second;
        }
    }
    if (prefix.empty() || prefix.back() != u'\\') prefix += u'\\';
    if (prefix.front() != u'\\') prefix.insert(0, 1, u'\\');
    entry.m_strShortPath.insert(0, prefix);
    entry.m_strLongPath.insert(0, prefix);
}

}  // namespace kvt
