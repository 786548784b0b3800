#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "filesystems/FileSys.h"
#include "filesystems/FolderWalk.h"
#include "filesystems/VolumeHost.h"
#include "filesystems/VolumeKind.h"
#include "findings/FileInfo.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

namespace {

// A folder holds at most 65,536 entries of 32 bytes, so its "." entry lies at most this far before any of
// its entries when the folder is contiguous; the folder-tree rebuild looks no further back.
constexpr uint64_t kMaxFolderBytes = 65536ULL * 32;

}  // namespace

// The "." and ".." slots of the areas that backward walks from a set of entries read: every area of up to
// kMaxFolderBytes before an entry, each slot judged once. Find answers what the walk from one entry would
// have found.
class CPlacementIndex {
public:
    CPlacementIndex(CVolumeKind& kind, CFile& reader, std::vector<uint64_t> locations);
    // False when the entry's walk reaches outside the indexed areas (the walk is then done slot by slot).
    bool Find(uint64_t x, bool& seenDot, uint32_t& folderCluster) const;

private:
    bool Covers(uint64_t from, uint64_t to) const;

    std::vector<std::pair<uint64_t, uint64_t>> m_areas;      // [start, end), sorted and disjoint
    std::vector<std::pair<uint64_t, uint32_t>> m_dots;       // "." slots with their clusters, sorted
    std::vector<uint64_t> m_dotDots;                         // ".." slots, sorted
};

namespace {

uint64_t WalkLowest(uint64_t x)
{
    return x > kMaxFolderBytes ? x - kMaxFolderBytes : 0;
}

}  // namespace

CPlacementIndex::CPlacementIndex(CVolumeKind& kind, CFile& reader, std::vector<uint64_t> locations)
{
    std::sort(locations.begin(), locations.end());
    for (uint64_t x : locations) {
        if (x < 32 || x % 32 != 0) continue;
        const uint64_t from = WalkLowest(x);
        if (!m_areas.empty() && from <= m_areas.back().second)
            m_areas.back().second = std::max(m_areas.back().second, x);
        else
            m_areas.emplace_back(from, x);
    }
    constexpr uint32_t kChunk = 0x10000;
    std::vector<uint8_t> chunk(kChunk);
    for (auto& area : m_areas) {
        for (uint64_t at = area.first; at < area.second; at += kChunk) {
            const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kChunk, area.second - at));
            if (reader.Seek(static_cast<int64_t>(at), CFile::begin) != at) {
                area.second = at;  // what cannot be reached is not indexed: walks there go slot by slot
                break;
            }
            const uint32_t got = reader.Read(chunk.data(), want);
            for (uint32_t off = 0; off + 32 <= got; off += 32) {
                const uint8_t* slot = chunk.data() + off;
                if (!kind.MayBeDotSlot(slot)) continue;
                std::u16string shortName;
                uint32_t cluster = 0;
                if (!kind.ReadPlacementSlot(slot, shortName, cluster)) continue;
                if (shortName == u".")
                    m_dots.emplace_back(at + off, cluster);
                else if (shortName == u"..")
                    m_dotDots.push_back(at + off);
            }
            if (got < want) {
                area.second = at + got / 32 * 32;
                break;
            }
        }
    }
}

bool CPlacementIndex::Covers(uint64_t from, uint64_t to) const
{
    auto it = std::upper_bound(m_areas.begin(), m_areas.end(), std::make_pair(from, UINT64_MAX));
    if (it == m_areas.begin()) return false;
    --it;
    return it->first <= from && to <= it->second;
}

bool CPlacementIndex::Find(uint64_t x, bool& seenDot, uint32_t& folderCluster) const
{
    seenDot = false;
    folderCluster = 0;
    if (x < 32) return true;  // the walk reads nothing
    if (x % 32 != 0) return false;
    const uint64_t lowest = WalkLowest(x);
    if (!Covers(lowest, x)) return false;
    // The walk from x reads slots x - 32, x - 64, ... down to `lowest`, and stops once it has seen both a "."
    // and a "..": the folder is that of the "." nearest below the last ".." before x, or, when "." slots
    // lie between that ".." and x, of the lowest of them (each "." seen overwrites the one before).
    auto dotsFrom = [&](uint64_t from) {
        return std::lower_bound(m_dots.begin(), m_dots.end(), std::make_pair(from, uint32_t{0}));
    };
    auto dotDot = std::lower_bound(m_dotDots.begin(), m_dotDots.end(), x);
    const bool hasDotDot = dotDot != m_dotDots.begin() && *std::prev(dotDot) >= lowest;
    if (!hasDotDot) {
        auto dot = dotsFrom(lowest);
        if (dot != m_dots.end() && dot->first < x) {
            seenDot = true;
            folderCluster = dot->second;
        }
        return true;
    }
    const uint64_t d = *std::prev(dotDot);
    auto above = dotsFrom(d + 1);
    if (above != m_dots.end() && above->first < x) {
        seenDot = true;
        folderCluster = above->second;
        return true;
    }
    auto below = dotsFrom(d);  // the first "." at or after d; the one before it lies below d
    if (below != m_dots.begin() && std::prev(below)->first >= lowest) {
        seenDot = true;
        folderCluster = std::prev(below)->second;
    }
    return true;
}

namespace {

// One placement, with the folders whose placement is in progress on the way up.
class CFolderPlacement {
public:
    CFolderPlacement(CVolumeKind& kind, CVolumeHost& host, CFile& reader, const CPlacementIndex* index)
        : m_kind(kind), m_host(host), m_reader(reader), m_pIndex(index)
    {
    }
    void Place(CFileDirEntryInfo& entry, int depth);

private:
    CVolumeKind& m_kind;
    CVolumeHost& m_host;
    CFile& m_reader;
    const CPlacementIndex* m_pIndex;
    // Entries whose placement is in progress: a folder met again on the way up is a cycle.
    std::unordered_set<CFileDirEntryInfo*> m_placing;
};

void CFolderPlacement::Place(CFileDirEntryInfo& entry, int depth)
{
    const uint64_t x = entry.m_nLocation;
    bool seenDot = false, seenDotDot = false;
    uint32_t folderCluster = 0;
    const bool looked = m_pIndex && m_pIndex->Find(x, seenDot, folderCluster);

    // Walk backward one 32-byte slot at a time, reading the source in windows so that each slot does not
    // cost a transfer of its own.
    if (!looked && x >= 32) {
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

CVolumeKind::CVolumeKind(CFileType* dirEntryType) : m_pDirEntryType(dirEntryType) {}
CVolumeKind::~CVolumeKind() = default;

void CVolumeKind::PlaceEntry(CVolumeHost& host, CFile& reader, CFileDirEntryInfo& entry)
{
    CFolderPlacement placement(*this, host, reader, m_pPlacementIndex.get());
    placement.Place(entry, 0);
}

void CVolumeKind::BeginPlacement(CVolumeHost& host, CFile& reader, const std::vector<uint64_t>&,
                                 const std::vector<uint64_t>&)
{
    std::vector<uint64_t> locations;
    for (const auto& group : host.GetDirEntries().GetGroups())
        for (const auto& entry : group.second) locations.push_back(entry->m_nLocation);
    m_pPlacementIndex = std::make_unique<CPlacementIndex>(*this, reader, std::move(locations));
}

void CVolumeKind::EndPlacement()
{
    m_pPlacementIndex.reset();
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
