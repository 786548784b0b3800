#include "findings/HolderIndex.h"

#include <algorithm>

#include "findings/FileInfo.h"

namespace kvt {

namespace {

// Ranges of different holders overlap only where chains are cross-linked; a lookup looks this many ranges
// back for one that reaches the position.
constexpr int kLookBack = 16;

}  // namespace

void CHolderIndex::Add(CFileInfo& info, uint64_t length, uint32_t sectorSize, uint64_t sourceSectors)
{
    if (length == 0 || sectorSize == 0 || sourceSectors == 0) return;
    const size_t index = m_holders.size();
    m_holders.push_back({&info, length, 0});

    // The file runs on from sector to sector and leaves the run only where its run map has a jump; as in a
    // recovery, a run ends at the source's end.
    std::vector<uint64_t> jumps;
    jumps.reserve(info.m_runMap.size());
    for (const auto& jump : info.m_runMap) jumps.push_back(jump.first);
    std::sort(jumps.begin(), jumps.end());

    const uint64_t sectorBytes = sectorSize;
    uint64_t sector = info.m_nPosition / sectorBytes;
    uint64_t recorded = 0;
    // Every pass records at least one sector; a run map that leads back into itself ends after as many passes
    // as it has jumps.
    for (size_t pass = 0; pass <= jumps.size() && recorded < length && sector < sourceSectors; ++pass) {
        const auto next = std::lower_bound(jumps.begin(), jumps.end(), sector);
        const uint64_t last = next != jumps.end() ? std::min(*next, sourceSectors - 1) : sourceSectors - 1;
        const uint64_t take = std::min((last - sector + 1) * sectorBytes, length - recorded);
        m_ranges.emplace(sector * sectorBytes, TRange{sector * sectorBytes + take, recorded, index});
        recorded += take;
        if (next == jumps.end() || *next != last) break;
        sector = info.m_runMap.at(last);
    }
}

CHolderIndex::THolder* CHolderIndex::Find(uint64_t position, uint64_t& offset)
{
    auto it = m_ranges.upper_bound(position);
    for (int looked = 0; looked < kLookBack && it != m_ranges.begin(); ++looked) {
        --it;
        const TRange& range = it->second;
        if (position >= range.end) continue;
        const uint64_t at = range.logical + (position - it->first);
        // A file found at a holder's own first byte is that holder.
        if (at == 0) continue;
        offset = at;
        return &m_holders[range.holder];
    }
    return nullptr;
}

}  // namespace kvt
