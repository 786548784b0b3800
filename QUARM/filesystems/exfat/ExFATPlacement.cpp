// The folder-tree rebuild of exFAT entry sets found by content. An exFAT folder's entry names its first
// cluster and its length: a set lies in the folder whose clusters cover the cluster that holds it. A deleted
// folder keeps only its first cluster (its chain is freed, its length often cut): its later clusters are the
// runs of directory sectors that continue it, joined as FAT folders are (the nearest open run before them
// whose entries they continue: a set going on, first clusters rising). A set whose folder nothing names is
// placed in a lost folder, one per such chain of runs.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "filesystems/FolderWalk.h"
#include "filesystems/VolumeHost.h"
#include "filesystems/exfat/ExFATDirEntrySector.h"
#include "filesystems/exfat/ExFATLayout.h"
#include "filesystems/exfat/ExFATSys.h"
#include "filesystems/exfat/ExFATVolumeKind.h"
#include "findings/FileInfo.h"
#include "storage/File.h"

namespace kvt {

namespace {

// Volumes whose geometry and root folders the rebuild consults.
constexpr size_t kMaxVolumes = 64;
// Folder entries looked at below a cluster, nearest first, for the one whose clusters cover it.
constexpr size_t kMaxFoldersTried = 64;
// Open runs looked at, nearest first, for each run that continues a folder.
constexpr size_t kMaxRunsTried = 64;
constexpr size_t kNoRun = static_cast<size_t>(-1);

}  // namespace

// A run of consecutive directory sectors, and what its entries say about the folder it belongs to.
struct CExFATVolumeKind::TRun {
    uint64_t start = 0, end = 0;
    bool ended = false;              // the folder ends in it
    uint32_t firstStart = 0, lastStart = 0;  // first clusters of its first and last stream extensions
    uint32_t leadSecondaries = 0;    // entries before its first file entry: the end of a set begun before
    uint64_t openSet = 0;            // a file entry whose set runs on past its end (0: none)
    uint32_t openRemaining = 0;      // the entries of that set still to come
    CFileDirEntryInfo* folder = nullptr;  // the folder whose clusters cover its start
    bool root = false;               // it lies in a volume's root folder
    size_t previous = kNoRun;        // the run it continues
};

struct CExFATVolumeKind::TPlacement {
    CVolumeHost* host = nullptr;
    std::vector<std::unique_ptr<CExFATSys>> volumes;
    // The clusters of each volume's root folder, by volume.
    std::vector<std::unordered_set<uint64_t>> roots;
    // Folder entries by first cluster: (first cluster, clusters, entry).
    struct TFolder {
        uint64_t first, clusters;
        CFileDirEntryInfo* entry;
    };
    std::vector<TFolder> folders;
    std::vector<TRun> runs;                           // sorted
    std::map<uint64_t, std::u16string> lostFolders;   // first run's start -> the lost folder's path
    std::unordered_set<CFileDirEntryInfo*> placing;

    size_t RunAt(uint64_t position) const
    {
        auto it = std::upper_bound(runs.begin(), runs.end(), position,
                                   [](uint64_t p, const TRun& r) { return p < r.start; });
        if (it == runs.begin()) return kNoRun;
        --it;
        return position < it->end ? static_cast<size_t>(it - runs.begin()) : kNoRun;
    }

    // The folder entry whose clusters cover `cluster`, nearest below it; null when none.
    CFileDirEntryInfo* FolderCovering(uint64_t cluster, const CFileDirEntryInfo* except) const
    {
        auto it = std::upper_bound(folders.begin(), folders.end(), cluster,
                                   [](uint64_t c, const TFolder& f) { return c < f.first; });
        for (size_t tried = 0; it != folders.begin() && tried < kMaxFoldersTried; ++tried) {
            --it;
            if (cluster >= it->first + it->clusters || it->entry == except) continue;
            // A folder whose own entry lies in its clusters would be its own ancestor.
            uint64_t own = 0;
            if (VolumeAt(it->entry->m_nLocation, own) && own >= it->first && own < it->first + it->clusters) continue;
            return it->entry;
        }
        return nullptr;
    }

    // Whether `cluster` of `volume` belongs to that volume's root folder.
    bool InRoot(const CExFATSys* volume, uint64_t cluster) const
    {
        for (size_t v = 0; v < volumes.size(); ++v)
            if (volumes[v].get() == volume) return roots[v].count(cluster) != 0;
        return false;
    }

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

CExFATVolumeKind::CExFATVolumeKind(CFileType* dirEntryType) : CVolumeKind(dirEntryType) {}
CExFATVolumeKind::~CExFATVolumeKind() = default;

void CExFATVolumeKind::BeginPlacement(CVolumeHost& host, CFile& reader, const std::vector<uint64_t>& dirSectors,
                                      const std::vector<uint64_t>& bootSectors)
{
    auto placement = std::make_unique<TPlacement>();
    placement->host = &host;
    for (uint64_t boot : bootSectors) {
        if (placement->volumes.size() >= kMaxVolumes) break;
        auto fileSys = std::make_unique<CExFATSys>(&host, &reader, host.GetSectorSize());
        if (!fileSys->InitFromBootSector(boot)) continue;
        // The root folder follows its chain (it has no entry whose length would bound it).
        std::unordered_set<uint64_t> root;
        for (uint64_t c = fileSys->GetRootCluster(); fileSys->IsValidCluster(c) && root.size() < 4096;) {
            if (!root.insert(c).second) break;
            // The root has no stream extension to mark it contiguous: its chain is always in the table.
            uint32_t next = 0;
            if (!fileSys->ReadTableEntry(c, next)) break;
            c = next;
        }
        placement->roots.push_back(std::move(root));
        placement->volumes.push_back(std::move(fileSys));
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
        if (!placement->runs.empty() && placement->runs.back().end == position) {
            placement->runs.back().end = position + sectorSize;
        } else {
            TRun run;
            run.start = position;
            run.end = position + sectorSize;
            placement->runs.push_back(run);
        }
    }
    for (TRun& run : placement->runs) Summarise(*placement, reader, run);
    JoinRuns(*placement);
    m_pPlacement = std::move(placement);
    ReadSetsAcrossRuns(*m_pPlacement, reader);
}

void CExFATVolumeKind::Summarise(TPlacement& placement, CFile& reader, TRun& run)
{
    using namespace exfat;
    uint64_t cluster = 0;
    if (const CExFATSys* volume = placement.VolumeAt(run.start, cluster)) {
        run.root = placement.InRoot(volume, cluster);
        if (!run.root) run.folder = placement.FolderCovering(cluster, nullptr);
        // Zeros right after the entries, inside the same cluster: the folder ends there (clusters are
        // zero-filled when a folder gets them).
        const uint64_t bytesPerSector = volume->GetBytesPerSector();
        const uint64_t clusterBytes = volume->GetSectorsPerCluster() * bytesPerSector;
        const uint64_t heap = volume->ClusterToSector(2) * bytesPerSector;
        uint8_t after = 0xFF;
        if (run.end > heap && (run.end - heap) % clusterBytes != 0 &&
            reader.Seek(static_cast<int64_t>(run.end), CFile::begin) == run.end && reader.Read(&after, 1) == 1 &&
            after == kTypeEnd)
            run.ended = true;
    }
    EXFAT_DIR_ENTRY entry;
    bool setSeen = false;
    for (uint64_t at = run.start; at + kEntrySize <= run.end; at += kEntrySize) {
        if (reader.Seek(static_cast<int64_t>(at), CFile::begin) != at || reader.Read(entry.bytes, kEntrySize) != kEntrySize)
            break;
        const uint8_t type = entry.bytes[0];
        if (type == kTypeEnd) {
            run.ended = true;
            run.openSet = 0;
            break;
        }
        if (IsFileEntryType(type)) {
            setSeen = true;
            run.openSet = at;
            run.openRemaining = entry.bytes[SecondaryCount];
            continue;
        }
        if (!setSeen) ++run.leadSecondaries;
        if (IsStreamEntryType(type)) {
            const uint32_t first = Le32(entry.bytes + FirstCluster);
            if (first != 0) {
                if (run.firstStart == 0) run.firstStart = first;
                run.lastStart = first;
            }
        }
        if (setSeen && run.openRemaining > 0 && --run.openRemaining == 0) run.openSet = 0;
    }
}

void CExFATVolumeKind::JoinRuns(TPlacement& placement)
{
    auto& runs = placement.runs;
    std::vector<size_t> open;  // runs whose folder may go on after them, in the order of the medium
    for (size_t i = 0; i < runs.size(); ++i) {
        TRun& run = runs[i];
        // A root folder follows its table; it neither continues nor is continued by lost runs.
        if (run.root) continue;
        if (!run.folder) {
            for (size_t k = open.size(), tried = 0; k > 0 && tried < kMaxRunsTried; --k, ++tried) {
                TRun& tail = runs[open[k - 1]];
                const bool adjacent = tail.end == run.start;
                // A set begun at the tail's end goes on at the run's start, and nothing else does.
                const bool setFits = (tail.openSet != 0) == (run.leadSecondaries != 0);
                const bool rising = tail.lastStart == 0 || run.firstStart == 0 || run.firstStart > tail.lastStart;
                if (adjacent || (setFits && rising)) {
                    run.previous = open[k - 1];
                    open.erase(open.begin() + static_cast<ptrdiff_t>(k - 1));
                    break;
                }
            }
        }
        if (!run.ended) open.push_back(i);
    }
}

void CExFATVolumeKind::ReadSetsAcrossRuns(TPlacement& placement, CFile& reader)
{
    using namespace exfat;
    // An entry set begun at the end of one run goes on at the start of the run that continues it: the
    // sector parser read its rest from the sectors that follow on the medium.
    std::vector<std::unique_ptr<CFileDirEntryInfo>> records;
    std::unordered_set<uint64_t> locations;
    for (const TRun& run : placement.runs) {
        if (run.previous == kNoRun) continue;
        const TRun& tail = placement.runs[run.previous];
        if (tail.openSet == 0) continue;
        CExFATEntrySet set;
        EXFAT_DIR_ENTRY entry;
        uint32_t wanted = 0;
        for (uint64_t at = tail.openSet; at + kEntrySize <= tail.end; at += kEntrySize) {
            if (reader.Seek(static_cast<int64_t>(at), CFile::begin) != at || reader.Read(entry.bytes, kEntrySize) != kEntrySize)
                break;
            if (set.empty()) wanted = entry.bytes[SecondaryCount] + 1u;
            set.push_back(entry);
        }
        for (uint64_t at = run.start; set.size() < wanted && at + kEntrySize <= run.end; at += kEntrySize) {
            if (reader.Seek(static_cast<int64_t>(at), CFile::begin) != at || reader.Read(entry.bytes, kEntrySize) != kEntrySize)
                break;
            set.push_back(entry);
        }
        std::unique_ptr<CFileDirEntryInfo> record = MakeExFATRecord(set, tail.openSet);
        if (!record) continue;
        record->m_pKind = this;
        locations.insert(tail.openSet);
        records.push_back(std::move(record));
    }
    if (records.empty()) return;
    // The parser's records of the same sets, read from the wrong sectors, give way.
    for (auto& group : placement.host->GetDirEntries().GetGroups())
        for (auto& other : group.second)
            if (other->m_pKind == this && locations.count(other->m_nLocation) != 0) other->m_bUsed = true;
    for (auto& record : records) {
        CFileDirEntryInfo* raw = record.get();
        const uint32_t cluster = record->m_nStartCluster;
        placement.host->GetDirEntries().Add(cluster, std::move(record));
        Place(placement, *raw, 0);
    }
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
    bool root = false;
    if (const CExFATSys* volume = placement.VolumeAt(entry.m_nLocation, cluster)) {
        root = placement.InRoot(volume, cluster);
        if (!root) folder = placement.FolderCovering(cluster, &entry);
    }
    // Otherwise the folder of the runs it continues.
    size_t first = root ? kNoRun : placement.RunAt(entry.m_nLocation);
    for (size_t steps = 0; !folder && first != kNoRun && steps < placement.runs.size(); ++steps) {
        if (placement.runs[first].folder && placement.runs[first].folder != &entry) {
            folder = placement.runs[first].folder;
            break;
        }
        if (placement.runs[first].previous == kNoRun) break;
        first = placement.runs[first].previous;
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
    } else if (first != kNoRun) {
        // The first run of the chain that holds the set stands for its folder.
        const uint64_t start = placement.runs[first].start;
        auto lost = placement.lostFolders.find(start);
        if (lost == placement.lostFolders.end())
            lost = placement.lostFolders.emplace(start, u"\\" + NextGeneratedDirName()).first;
        prefix = lost->second;
    }
    if (prefix.empty() || prefix.back() != u'\\') prefix += u'\\';
    if (prefix.front() != u'\\') prefix.insert(0, 1, u'\\');
    entry.m_strShortPath.insert(0, prefix);
    entry.m_strLongPath.insert(0, prefix);
}

}  // namespace kvt
