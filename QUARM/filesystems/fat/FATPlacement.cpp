// The folder-tree rebuild of FAT entries found by content: every entry is placed in the folder that the
// directory sectors holding it make up (CFATFolderChains), below the entry that names that folder.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "filesystems/FolderWalk.h"
#include "filesystems/VolumeHost.h"
#include "filesystems/fat/FATCameraNames.h"
#include "filesystems/fat/FATDirEntry.h"
#include "filesystems/fat/FATDirEntrySector.h"
#include "filesystems/fat/FATFolderChains.h"
#include "filesystems/fat/FATLayout.h"
#include "filesystems/fat/FATSys.h"
#include "filesystems/fat/FATVolumeKind.h"
#include "findings/FileInfo.h"
#include "platform/Text.h"
#include "storage/File.h"

namespace kvt {

namespace {

// Volumes whose geometry and tables the rebuild consults.
constexpr size_t kMaxVolumes = 64;

}  // namespace

struct CFATVolumeKind::TPlacement {
    CVolumeHost* host = nullptr;
    CFile* reader = nullptr;
    std::vector<std::unique_ptr<CFATSys>> volumes;
    std::vector<uint64_t> roots;                    // first bytes of the volumes' root folders
    std::map<size_t, std::u16string> lostFolders;   // first fragment of a folder nothing names -> its path
    std::unordered_set<size_t> rootFolders;          // first fragments of folders that are a volume's root
    std::unordered_set<CFileDirEntryInfo*> placing;  // placements in progress, to stop at a cycle

    // The entries that may name the folder of one cluster (the group of that start cluster, without "."
    // and ".." and other kinds' entries), sorted by where they lie, one per location (entries at one
    // location lie in one folder; only the latest of the group could win there). A hostile folder may hold
    // thousands of entries that name its own cluster: each of its entries asks for the folder that cluster
    // is, so the question must not cost a pass over the group.
    struct TNamer {
        uint64_t location = 0;
        size_t folder = 0;   // the first fragment of the folder it lies in (kNone: none)
        size_t order = 0;    // its index in the group: of two as near, the later one names the folder
        CFileDirEntryInfo* entry = nullptr;
    };
    struct TNamers {
        bool built = false;
        size_t groupSize = 0;           // the group's size when sorted: entries are only ever appended
        std::vector<TNamer> sorted;
        std::vector<size_t> runStart;   // per namer: the first of the run of namers in the same folder
        std::vector<size_t> runEnd;     // per namer: one past the last of that run
    };
    std::unordered_map<uint32_t, TNamers> namers;

    const TNamers* NamersOf(uint32_t cluster, const CFATFolderChains& chains, const CVolumeKind* kind)
    {
        CFileDirEntryInfoArray* group = host->GetDirEntries().Lookup(cluster);
        if (!group) return nullptr;
        TNamers& index = namers[cluster];
        if (index.built && index.groupSize == group->size()) return &index;
        index = TNamers{};
        index.built = true;
        index.groupSize = group->size();
        const auto& fragments = chains.Fragments();
        for (size_t i = 0; i < group->size(); ++i) {
            CFileDirEntryInfo* candidate = (*group)[i].get();
            if (candidate->IsDotEntry() || candidate->m_pKind != kind) continue;
            const size_t where = chains.FragmentAt(candidate->m_nLocation);
            index.sorted.push_back({candidate->m_nLocation,
                                    where == CFATFolderChains::kNone ? CFATFolderChains::kNone : fragments[where].first,
                                    i, candidate});
        }
        std::sort(index.sorted.begin(), index.sorted.end(), [](const TNamer& a, const TNamer& b) {
            return a.location != b.location ? a.location < b.location : a.order > b.order;
        });
        index.sorted.erase(std::unique(index.sorted.begin(), index.sorted.end(),
                                       [](const TNamer& a, const TNamer& b) { return a.location == b.location; }),
                           index.sorted.end());
        const size_t n = index.sorted.size();
        index.runStart.resize(n);
        index.runEnd.resize(n);
        for (size_t i = 0; i < n; ++i)
            index.runStart[i] = i > 0 && index.sorted[i - 1].folder == index.sorted[i].folder ? index.runStart[i - 1] : i;
        for (size_t i = n; i-- > 0;)
            index.runEnd[i] = i + 1 < n && index.sorted[i + 1].folder == index.sorted[i].folder ? index.runEnd[i + 1] : i + 1;
        return &index;
    }

    // The entry that names the folder of `cluster`, nearest to `near`, outside the folder whose first
    // fragment is `inside` (one lying inside the folder being placed would make it its own ancestor); of
    // two as near the later in the group. Null when none.
    CFileDirEntryInfo* FolderEntry(uint32_t cluster, uint64_t near, size_t inside, const CFATFolderChains& chains,
                                   const CVolumeKind* kind)
    {
        const TNamers* index = NamersOf(cluster, chains, kind);
        if (!index || index->sorted.empty()) return nullptr;
        const auto& sorted = index->sorted;
        const size_t upper = static_cast<size_t>(
            std::upper_bound(sorted.begin(), sorted.end(), near,
                             [](uint64_t p, const TNamer& n) { return p < n.location; }) -
            sorted.begin());
        // The nearest at or below `near` and the nearest above it, each past the run of the folder inside
        // which nothing counts (a run ends where another folder's entries begin).
        const TNamer* below = nullptr;
        if (upper > 0) {
            size_t i = upper - 1;
            if (sorted[i].folder == inside && inside != CFATFolderChains::kNone) i = index->runStart[i];
            else ++i;
            if (i > 0) below = &sorted[i - 1];
        }
        const TNamer* above = nullptr;
        if (upper < sorted.size()) {
            size_t i = upper;
            if (sorted[i].folder == inside && inside != CFATFolderChains::kNone) i = index->runEnd[i];
            if (i < sorted.size()) above = &sorted[i];
        }
        if (!below || !above) return below ? below->entry : above ? above->entry : nullptr;
        const uint64_t toBelow = near - below->location, toAbove = above->location - near;
        if (toBelow != toAbove) return toBelow < toAbove ? below->entry : above->entry;
        return below->order > above->order ? below->entry : above->entry;
    }

    // The volume whose data area holds `position`, or null.
    CFATSys* VolumeAt(uint64_t position, uint64_t& cluster) const
    {
        for (const auto& volume : volumes) {
            const uint32_t bytesPerSector = volume->GetBytesPerSector();
            if (bytesPerSector == 0 || !volume->ContainsOffset(position)) continue;
            if (volume->SectorToCluster(position / bytesPerSector, cluster)) return volume.get();
        }
        return nullptr;
    }
};

CFATVolumeKind::CFATVolumeKind(const CScanOptions* options, CFileType* dirEntryType)
    : CVolumeKind(dirEntryType), m_pOptions(options)
{
}
CFATVolumeKind::~CFATVolumeKind() = default;

void CFATVolumeKind::BeginPlacement(CVolumeHost& host, CFile& reader, const std::vector<uint64_t>& dirSectors,
                                    const std::vector<uint64_t>& bootSectors)
{
    auto placement = std::make_unique<TPlacement>();
    placement->host = &host;
    placement->reader = &reader;
    for (uint64_t boot : bootSectors) {
        if (placement->volumes.size() >= kMaxVolumes) break;
        auto fileSys = std::make_unique<CFATSys>(&host, &reader, host.GetSectorSize());
        if (!fileSys->InitFromBootSector(boot) || fileSys->GetSectorsPerCluster() == 0) continue;
        const uint64_t bytesPerSector = fileSys->GetBytesPerSector();
        placement->roots.push_back(fileSys->IsFAT32()
                                       ? fileSys->ClusterToSector(fileSys->GetRootCluster()) * bytesPerSector
                                       : fileSys->GetRootFolderSector() * bytesPerSector);
        placement->volumes.push_back(std::move(fileSys));
    }
    TPlacement& p = *placement;
    auto grid = [&p](uint64_t position, uint64_t& dataStart, uint64_t& clusterBytes) {
        uint64_t cluster = 0;
        const CFATSys* volume = p.VolumeAt(position, cluster);
        if (!volume) return false;
        dataStart = volume->GetDataStartSector() * volume->GetBytesPerSector();
        clusterBytes = static_cast<uint64_t>(volume->GetSectorsPerCluster()) * volume->GetBytesPerSector();
        return true;
    };
    auto live = [&p](uint64_t position) {
        for (const auto& volume : p.volumes) {
            // The fixed root folder of FAT12 and FAT16 lies before the data area.
            const uint64_t bytesPerSector = volume->GetBytesPerSector();
            if (!volume->IsFAT32() && position >= volume->GetRootFolderSector() * bytesPerSector &&
                position < volume->GetDataStartSector() * bytesPerSector)
                return true;
        }
        uint64_t cluster = 0, link = 0;
        CFATSys* volume = p.VolumeAt(position, cluster);
        return volume && volume->GetNextCluster(cluster, link) && link != 0;
    };
    auto next = [&p](uint64_t position, uint64_t& to) {
        uint64_t cluster = 0, link = 0;
        CFATSys* volume = p.VolumeAt(position, cluster);
        if (!volume || !volume->GetNextCluster(cluster, link) || !volume->IsValidCluster(link)) return false;
        to = volume->ClusterToSector(link) * volume->GetBytesPerSector();
        return true;
    };
    auto chains = std::make_shared<CFATFolderChains>();
    chains->Build(reader, host.GetSectorSize(), dirSectors, GetCodePage(), grid, live, next);
    // A folder whose ".." names cluster 0 lies in the root: the sectors that hold its entry are a root
    // folder, also where no boot sector says where the root is.
    // Each such cluster is looked at once, however many fragments open with a "." that names it.
    std::unordered_set<uint32_t> rootNamed;
    for (const CFATFolderChains::TFragment& f : chains->Fragments()) {
        if (!f.head || f.parentCluster != 0 || f.folderCluster < 2 || !rootNamed.insert(f.folderCluster).second)
            continue;
        CFileDirEntryInfoArray* group = host.GetDirEntries().Lookup(f.folderCluster);
        if (!group) continue;
        for (const auto& entry : *group) {
            if (!entry->m_bFolder || entry->m_pKind != this || entry->IsDotEntry()) continue;
            const size_t where = chains->FragmentAt(entry->m_nLocation);
            if (where == CFATFolderChains::kNone) continue;
            const size_t first = chains->Fragments()[where].first;
            if (!chains->Fragments()[first].head) p.rootFolders.insert(first);
        }
    }
    m_pChains = std::move(chains);
    m_pPlacement = std::move(placement);
}

bool CFATVolumeKind::GetInferredGrid(uint64_t position, TClusterGrid& grid) const
{
    const CFATFolderChains::TGrid* inferred = m_pChains ? m_pChains->InferredGridAt(position) : nullptr;
    if (!inferred) return false;
    grid.start = inferred->start;
    grid.step = inferred->clusterBytes;
    grid.end = inferred->end;
    return true;
}

std::vector<CVolumeKind::TClusterGrid> CFATVolumeKind::GetInferredGrids() const
{
    std::vector<TClusterGrid> grids;
    if (m_pChains)
        for (const CFATFolderChains::TGrid& g : m_pChains->InferredGrids()) grids.push_back({g.start, g.clusterBytes, g.end});
    return grids;
}

void CFATVolumeKind::EndPlacement()
{
    m_pPlacement.reset();
    CVolumeKind::EndPlacement();
}

void CFATVolumeKind::PlaceEntry(CVolumeHost& host, CFile& reader, CFileDirEntryInfo& entry)
{
    // An entry outside every folder the sectors make up (its sector could not be read again) sits at the root.
    if (!m_pPlacement || !m_pChains || m_pChains->FragmentAt(entry.m_nLocation) == CFATFolderChains::kNone) {
        CVolumeKind::PlaceEntry(host, reader, entry);
        return;
    }
    Place(*m_pPlacement, entry, 0);
}

void CFATVolumeKind::TakeNameFromPreviousFragment(TPlacement& placement, CFileDirEntryInfo& entry, size_t at)
{
    // A long name may begin at the end of the fragment before, in another cluster: the search on the source
    // from the entry itself stops at the fragment's start.
    using namespace fat;
    constexpr size_t kMaxLongNameSlots = 20;
    const auto& fragments = m_pChains->Fragments();
    const CFATFolderChains::TFragment& fragment = fragments[at];
    if (fragment.previous == CFATFolderChains::kNone) return;
    const CFATFolderChains::TFragment& before = fragments[fragment.previous];
    if (before.openChecksum < 0) return;
    CFile& reader = *placement.reader;
    uint8_t slot[kDirEntrySize];
    auto read = [&](uint64_t p) {
        return reader.Seek(static_cast<int64_t>(p), CFile::begin) == p && reader.Read(slot, sizeof slot) == sizeof slot;
    };
    // Every slot between the fragment's start and the entry must be part of the name; the name's first part
    // lies nearest the entry.
    std::u16string name;
    int checksum = -1;
    size_t slots = 0;
    for (uint64_t p = entry.m_nLocation; p > fragment.start;) {
        p -= kDirEntrySize;
        if (!read(p) || IsEndMarker(slot) || !IsLongNameEntry(slot) || ++slots > kMaxLongNameSlots) return;
        if (checksum < 0) checksum = slot[DIR_CrtTimeTenth];
        name += GetLongNamePiece(slot);
    }
    bool goesOn = false;
    for (uint64_t p = before.end; p > before.start && slots < kMaxLongNameSlots; ++slots) {
        p -= kDirEntrySize;
        if (!read(p) || IsEndMarker(slot) || !IsLongNameEntry(slot)) break;
        if (checksum < 0) checksum = slot[DIR_CrtTimeTenth];
        name += GetLongNamePiece(slot);
        goesOn = true;
        if (!IsDeletedEntry(slot) && (slot[0] & kLastLongEntry) != 0) break;
    }
    if (!goesOn || name.empty()) return;
    entry.m_strLongPath = LongNameAsComponent(std::move(name));
    // The long name's checksum gives back a deleted short name's first letter.
    if (!entry.m_strShortPath.empty() && entry.m_strShortPath[0] == u'~' && read(entry.m_nLocation) &&
        IsDeletedEntry(slot))
        if (const uint8_t first = FirstByteFromChecksum(slot, static_cast<uint8_t>(checksum)); first < 0x80 && first != 0)
            entry.m_strShortPath[0] = static_cast<char16_t>(first);
}

void CFATVolumeKind::Place(TPlacement& placement, CFileDirEntryInfo& entry, int depth)
{
    const auto& fragments = m_pChains->Fragments();
    const size_t at = m_pChains->FragmentAt(entry.m_nLocation);
    if (at == CFATFolderChains::kNone) return;
    const size_t first = fragments[at].first;
    const CFATFolderChains::TFragment& opening = fragments[first];

    TakeNameFromPreviousFragment(placement, entry, at);

    std::u16string prefix;
    std::u16string folderName;
    // The entry that names a folder of cluster `cluster` lies in that folder's parent, nearest to `near`; one
    // that lies inside the folder being placed (the entry itself among them) would make it its own ancestor.
    auto folderEntry = [&](uint32_t cluster, uint64_t near) {
        return placement.FolderEntry(cluster, near, first, *m_pChains, this);
    };
    // Places a folder entry first, once, unless that would go round a cycle or too deep.
    auto placeFirst = [&](CFileDirEntryInfo& folder) {
        if (!HasFolderPart(folder.m_strLongPath) && placement.placing.count(&folder) == 0 &&
            depth < kMaxPlacementDepth) {
            placement.placing.insert(&entry);
            Place(placement, folder, depth + 1);
            placement.placing.erase(&entry);
        }
    };
    if (opening.head) {
        if (CFileDirEntryInfo* folder = folderEntry(opening.folderCluster, entry.m_nLocation)) {
            placeFirst(*folder);
            prefix = folder->m_strLongPath;
            entry.m_bInDeletedFolder = folder->m_bDeleted || folder->m_bInDeletedFolder;
        } else {
            // Nothing names the folder (its entry was overwritten, or lay in a root that a format emptied). Its
            // ".." still names its parent: it is a lost folder there, or at the root.
            std::u16string parentPath;
            if (opening.parentCluster >= 2 && opening.parentCluster != opening.folderCluster)
                if (CFileDirEntryInfo* parent = folderEntry(opening.parentCluster, opening.start)) {
                    placeFirst(*parent);
                    if (HasFolderPart(parent->m_strLongPath)) {
                        parentPath = parent->m_strLongPath;
                        entry.m_bInDeletedFolder = parent->m_bDeleted || parent->m_bInDeletedFolder;
                    }
                }
            auto placeholder = std::make_unique<CFileDirEntryInfo>();
            placeholder->m_strShortPath = WithSeparator(parentPath.empty() ? u"\\" : parentPath) + NextGeneratedDirName();
            placeholder->m_strLongPath = placeholder->m_strShortPath;
            placeholder->m_nStartCluster = opening.folderCluster;
            placeholder->m_bFolder = true;
            placeholder->m_bInDeletedFolder = entry.m_bInDeletedFolder;
            placeholder->m_pKind = this;  // the folder's other entries find it as theirs
            prefix = placeholder->m_strLongPath;
            placement.host->GetDirEntries().Add(opening.folderCluster, std::move(placeholder));
        }
    } else {
        bool root = placement.rootFolders.count(first) != 0;
        for (uint64_t r : placement.roots) root = root || r == opening.start;
        if (!root) {
            // Sectors of a folder that nothing names and whose first cluster is gone: a lost folder, one for
            // all of its sectors.
            auto it = placement.lostFolders.find(first);
            if (it == placement.lostFolders.end())
                it = placement.lostFolders.emplace(first, u"\\" + NextGeneratedDirName()).first;
            prefix = it->second;
        }
    }
    folderName = std::u16string(PathNamePart(prefix));

    // A deleted name whose first letter neither its long name nor its siblings gave back: a camera's name
    // in a camera's folder gets it back by the camera's naming rule. The short name keeps what the medium
    // holds, so that the guess shows.
    if (entry.m_strLongPath == entry.m_strShortPath && !entry.m_strShortPath.empty() &&
        entry.m_strShortPath[0] == u'~')
        if (const char16_t letter = GuessCameraFirstLetter(entry.m_strShortPath, folderName, entry.m_bFolder))
            entry.m_strLongPath[0] = letter;

    if (prefix.empty() || prefix.back() != u'\\') prefix += u'\\';
    if (prefix.front() != u'\\') prefix.insert(0, 1, u'\\');
    entry.m_strShortPath.insert(0, prefix);
    entry.m_strLongPath.insert(0, prefix);
}

}  // namespace kvt
