#include "filesystems/fat/FATFolderChains.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "filesystems/fat/FATDirEntry.h"
#include "filesystems/fat/FATLayout.h"
#include "storage/File.h"

namespace kvt {

using namespace fat;

namespace {

// Open folders looked at, nearest first, for each fragment that continues one.
constexpr size_t kMaxTailsTried = 64;

// What one directory sector says about the folder it belongs to.
struct TSectorSummary {
    bool head = false;
    uint32_t folderCluster = 0;
    uint32_t parentCluster = 0;
    bool hasEnd = false;
    uint32_t firstStart = 0, lastStart = 0;
    int openChecksum = -1;
    int leadChecksum = -1;
    bool leadDeleted = false;
    std::array<uint8_t, 11> leadName{};
};

TSectorSummary Summarise(const uint8_t* sector, size_t bytes, uint32_t codePage)
{
    TSectorSummary s;
    const uint8_t* prev = nullptr;
    for (size_t at = 0; at + kDirEntrySize <= bytes; at += kDirEntrySize) {
        const uint8_t* slot = sector + at;
        if (IsEndMarker(slot)) {
            s.hasEnd = true;
            s.openChecksum = -1;
            break;
        }
        // The recogniser judged the sector's first 512 bytes; a larger sector is read as far as it holds
        // entries.
        if (!IsValidDirEntry(prev, slot, prev != nullptr, codePage)) break;
        if (at == 0) {
            const bool longName = IsLongNameEntry(slot);
            s.leadDeleted = !longName && IsDeletedEntry(slot);
            std::copy(slot, slot + 11, s.leadName.begin());
            // A deleted short entry's checksum is unknown: its first byte is lost.
            s.leadChecksum = longName ? slot[DIR_CrtTimeTenth] : s.leadDeleted ? -1 : GetShortNameChecksum(slot);
        }
        if (IsLongNameEntry(slot)) {
            s.openChecksum = slot[DIR_CrtTimeTenth];
        } else {
            s.openChecksum = -1;
            if (!IsLabelEntry(slot)) {
                const std::u16string name = GetShortName(slot);
                if (at == 0 && name == u"." && IsFolderEntry(slot)) {
                    s.head = true;
                    s.folderCluster = GetFirstCluster(slot);
                } else if (at == kDirEntrySize && s.head && name == u"..") {
                    s.parentCluster = GetFirstCluster(slot);
                } else if (name != u"." && name != u"..") {
                    const uint32_t cluster = GetFirstCluster(slot);
                    if (cluster >= 2) {
                        if (s.firstStart == 0) s.firstStart = cluster;
                        s.lastStart = cluster;
                    }
                }
            }
        }
        prev = slot;
    }
    return s;
}

}  // namespace

void CFATFolderChains::Build(CFile& reader, uint32_t sectorSize, const std::vector<uint64_t>& positions,
                             uint32_t codePage, const GridFunction& grid, const LiveFunction& live,
                             const NextFunction& next)
{
    m_fragments.clear();
    if (sectorSize == 0) return;
    std::vector<uint8_t> sector(sectorSize);
    for (uint64_t position : positions) {
        if (reader.Seek(static_cast<int64_t>(position), CFile::begin) != position ||
            reader.Read(sector.data(), sectorSize) != sectorSize)
            continue;
        const TSectorSummary s = Summarise(sector.data(), sectorSize, codePage);
        const bool extends = !m_fragments.empty() && m_fragments.back().end == position && !s.head;
        if (!extends) {
            TFragment f;
            f.start = position;
            f.end = position;
            f.head = s.head;
            f.folderCluster = s.folderCluster;
            f.parentCluster = s.parentCluster;
            f.leadChecksum = s.leadChecksum;
            f.leadDeleted = s.leadDeleted;
            f.leadName = s.leadName;
            f.first = m_fragments.size();
            m_fragments.push_back(f);
        }
        TFragment& f = m_fragments.back();
        f.end = position + sectorSize;
        f.ended = f.ended || s.hasEnd;
        if (f.firstStart == 0) f.firstStart = s.firstStart;
        if (s.lastStart != 0) f.lastStart = s.lastStart;
        f.openChecksum = s.openChecksum;
    }

    InferGrids(reader.GetLength());
    for (TFragment& f : m_fragments) {
        f.live = live && live(f.start);
        if (f.ended) continue;
        // A folder's clusters are zero-filled when they are given to it: zeros right after the entries, inside
        // the same cluster, are where the folder ends. At a cluster's end the folder may go on elsewhere.
        uint64_t dataStart = 0, clusterBytes = 0;
        bool known = grid && grid(f.start, dataStart, clusterBytes) && clusterBytes != 0 && f.end > dataStart;
        if (!known)
            if (const TGrid* inferred = InferredGridAt(f.start)) {
                dataStart = inferred->start;
                clusterBytes = inferred->clusterBytes;
                known = f.end > dataStart;
            }
        if (known && (f.end - dataStart) % clusterBytes == 0) continue;
        uint8_t after = 0xFF;
        if (reader.Seek(static_cast<int64_t>(f.end), CFile::begin) == f.end && reader.Read(&after, 1) == 1 &&
            after == kEndMarker)
            f.ended = true;
    }
    Join(next);
}

bool CFATFolderChains::Continues(const TFragment& tail, const TFragment& next) const
{
    // A long name cut at the end of the tail goes on in the next fragment's first slots: more of the long
    // name, or the short entry it belongs to (of a deleted one, some first byte must give the checksum).
    if (tail.openChecksum >= 0) {
        if (next.leadDeleted) {
            if (FirstByteFromChecksum(next.leadName.data(), static_cast<uint8_t>(tail.openChecksum)) == 0) return false;
        } else if (tail.openChecksum != next.leadChecksum) {
            return false;
        }
    }
    // Files are written one after the other: the first one named in the next fragment was written after the
    // last one of the tail.
    if (tail.lastStart != 0 && next.firstStart != 0 && next.firstStart <= tail.lastStart) return false;
    return true;
}

void CFATFolderChains::Join(const NextFunction& next)
{
    std::vector<bool> hasPrevious(m_fragments.size(), false);
    auto link = [&](size_t from, size_t to) {
        m_fragments[from].next = to;
        m_fragments[to].previous = from;
        hasPrevious[to] = true;
    };
    auto startingAt = [&](uint64_t position) {
        auto it = std::lower_bound(m_fragments.begin(), m_fragments.end(), position,
                                   [](const TFragment& f, uint64_t p) { return f.start < p; });
        return it != m_fragments.end() && it->start == position ? static_cast<size_t>(it - m_fragments.begin()) : kNone;
    };

    // Folders of a live volume: their table says where each goes on.
    if (next) {
        for (size_t i = 0; i < m_fragments.size(); ++i) {
            const TFragment& f = m_fragments[i];
            uint64_t to = 0;
            if (!f.live || f.ended || !next(f.end - 1, to)) continue;
            const size_t j = startingAt(to);
            if (j == kNone || j == i || hasPrevious[j] || m_fragments[j].head || !m_fragments[j].live) continue;
            link(i, j);
        }
    }

    // Free fragments, in the order of the medium: each one without "." continues the nearest open folder
    // before it whose entries it continues. Open folders are keyed by where they end.
    std::set<std::pair<uint64_t, size_t>> open;
    for (size_t i = 0; i < m_fragments.size(); ++i) {
        TFragment& f = m_fragments[i];
        if (!f.live && !f.head && !hasPrevious[i]) {
            size_t tried = 0;
            for (auto it = open.upper_bound({f.start, kNone}); it != open.begin() && tried < kMaxTailsTried; ++tried) {
                --it;
                const TFragment& tail = m_fragments[it->second];
                if (tail.end == f.start || Continues(tail, f)) {
                    link(it->second, i);
                    open.erase(it);
                    break;
                }
            }
        }
        if (!f.live && !f.ended) open.insert({f.end, i});
    }

    // Every fragment learns the first fragment of its folder; a folder of fragments that none starts with "."
    // begins at its first fragment.
    for (size_t i = 0; i < m_fragments.size(); ++i) {
        if (hasPrevious[i]) continue;
        uint64_t bytes = 0;
        for (size_t j = i; j != kNone && bytes <= kMaxFolderBytes; j = m_fragments[j].next) {
            m_fragments[j].first = i;
            bytes += m_fragments[j].end - m_fragments[j].start;
        }
    }
}

void CFATFolderChains::InferGrids(uint64_t sourceLength)
{
    m_grids.clear();
    // Each folder's first sector: the cluster its "." names, where the sector lies.
    struct TPair {
        uint64_t position;
        uint32_t cluster, parent;
    };
    std::vector<TPair> pairs;
    constexpr size_t kMaxPairs = 4096;
    for (const TFragment& f : m_fragments)
        if (f.head && f.folderCluster >= 2 && pairs.size() < kMaxPairs)
            pairs.push_back({f.start, f.folderCluster, f.parentCluster});
    if (pairs.size() < 2) return;

    auto fits = [](const TGrid& g, const TPair& p) {
        return p.position >= g.start && (p.position - g.start) % g.clusterBytes == 0 &&
               (p.position - g.start) / g.clusterBytes + 2 == p.cluster;
    };
    std::unordered_multimap<uint32_t, uint64_t> firstSectorOf;  // a folder's cluster -> where its "." lies
    for (const TPair& p : pairs) firstSectorOf.emplace(p.cluster, p.position);
    struct TCandidate {
        TGrid grid;
        size_t support;
    };
    std::vector<TCandidate> candidates;
    std::set<std::pair<uint64_t, uint64_t>> tried;
    for (size_t i = 0; i + 1 < pairs.size(); ++i) {
        const TPair& a = pairs[i];
        const TPair& b = pairs[i + 1];
        if (b.cluster <= a.cluster) continue;
        const uint64_t bytes = b.position - a.position, clusters = b.cluster - a.cluster;
        if (bytes % clusters != 0) continue;
        const uint64_t step = bytes / clusters;
        // Clusters of 512 bytes to 256 KiB, a power of two.
        if (step < 512 || step > (256u << 10) || (step & (step - 1)) != 0) continue;
        if (a.position < (a.cluster - 2ULL) * step) continue;
        TGrid grid{a.position - (a.cluster - 2ULL) * step, step, sourceLength};
        if (grid.start % 512 != 0 || !tried.insert({grid.start, step}).second) continue;
        size_t support = 0;
        bool parentSeen = false;
        for (const TPair& p : pairs) {
            if (!fits(grid, p)) continue;
            ++support;
            // A ".." that names another folder whose first sector lies where the grid puts it confirms it.
            if (p.parent < 2 || parentSeen) continue;
            auto [from, to] = firstSectorOf.equal_range(p.parent);
            for (auto it = from; it != to && !parentSeen; ++it)
                parentSeen = it->second >= grid.start && (it->second - grid.start) / step + 2 == p.parent &&
                             (it->second - grid.start) % step == 0;
        }
        // Two folders alone fit some grid by chance: a third one, or a parent link between them, confirms.
        if (support >= 3 || (support == 2 && parentSeen)) candidates.push_back({grid, support});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const TCandidate& x, const TCandidate& y) { return x.support > y.support; });
    std::vector<bool> claimed(pairs.size(), false);
    for (const TCandidate& c : candidates) {
        size_t fresh = 0;
        for (size_t j = 0; j < pairs.size(); ++j)
            if (!claimed[j] && fits(c.grid, pairs[j])) ++fresh;
        if (fresh < 2) continue;
        for (size_t j = 0; j < pairs.size(); ++j)
            if (fits(c.grid, pairs[j])) claimed[j] = true;
        m_grids.push_back(c.grid);
    }
    std::sort(m_grids.begin(), m_grids.end(), [](const TGrid& x, const TGrid& y) { return x.start < y.start; });
    // A volume reaches as far as the next one begins.
    for (size_t i = 0; i + 1 < m_grids.size(); ++i) m_grids[i].end = m_grids[i + 1].start;
}

const CFATFolderChains::TGrid* CFATFolderChains::InferredGridAt(uint64_t position) const
{
    for (const TGrid& g : m_grids)
        if (position >= g.start && position < g.end) return &g;
    return nullptr;
}

size_t CFATFolderChains::FragmentAt(uint64_t position) const
{
    auto it = std::upper_bound(m_fragments.begin(), m_fragments.end(), position,
                               [](uint64_t p, const TFragment& f) { return p < f.start; });
    if (it == m_fragments.begin()) return kNone;
    --it;
    return position < it->end ? static_cast<size_t>(it - m_fragments.begin()) : kNone;
}

std::vector<size_t> CFATFolderChains::FolderOf(size_t first) const
{
    std::vector<size_t> folder;
    uint64_t bytes = 0;
    for (size_t j = first; j < m_fragments.size() && bytes < kMaxFolderBytes; j = m_fragments[j].next) {
        folder.push_back(j);
        bytes += m_fragments[j].end - m_fragments[j].start;
        if (m_fragments[j].next == kNone) break;
    }
    return folder;
}

}  // namespace kvt
