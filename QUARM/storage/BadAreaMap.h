// The areas of a source that could not be read, kept with the source and shared by its readers (the scan's
// and the one recovery and previews use, which may read at the same time). Areas are in whole sectors:
// a sector that failed is "bad"; a sector that the reader skipped over after failures, without trying it, is
// "untried". Both read as zeros without touching the medium again: a failing card or disk is never asked
// twice for the same sector, and a large dead area is not crawled through sector by sector.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace kvt {

class CBadAreaMap {
public:
    enum class EState : uint8_t { kBad, kUntried };
    // Sectors [begin, end) in one state.
    struct TArea {
        uint64_t begin = 0;
        uint64_t end = 0;
        EState state = EState::kBad;
    };

    explicit CBadAreaMap(uint32_t sectorSize = 512) : m_nSectorSize(sectorSize ? sectorSize : 512) {}
    CBadAreaMap(const CBadAreaMap&) = delete;
    CBadAreaMap& operator=(const CBadAreaMap&) = delete;

    uint32_t GetSectorSize() const { return m_nSectorSize; }

    // Gives sectors [begin, end) the state (over whatever they had).
    void Mark(uint64_t begin, uint64_t end, EState state);
    // Marks untried only the sectors of [begin, end) that are not in the map yet.
    void MarkUntriedWhereUnknown(uint64_t begin, uint64_t end);
    // Sectors [begin, end) were read: they leave the map.
    void Clear(uint64_t begin, uint64_t end);

    // The area that holds `sector`, or else the first that begins after it (false when there is none).
    bool Find(uint64_t sector, TArea& area) const;
    // Every area, in order; adjacent areas of one state are merged.
    std::vector<TArea> Areas() const;
    // Only the areas of one state.
    std::vector<TArea> Areas(EState state) const;
    bool Empty() const;

    // Sectors [begin, end) of the map that fall into [from, to).
    uint64_t CountSectors(uint64_t from, uint64_t to) const;
    // Counts up when sectors leave the map (a reader's cache may hold zeros for them and must forget them).
    uint64_t GetClearings() const { return m_nClearings.load(std::memory_order_acquire); }

private:
    // Removes [begin, end) from m_areas, cutting areas that stick out; caller holds the lock.
    void Cut(uint64_t begin, uint64_t end);
    void MergeAround(uint64_t begin);

    const uint32_t m_nSectorSize;
    mutable std::mutex m_lock;
    std::map<uint64_t, TArea> m_areas;  // by first sector; areas never overlap
    std::atomic<uint64_t> m_nClearings{0};
};

}  // namespace kvt
