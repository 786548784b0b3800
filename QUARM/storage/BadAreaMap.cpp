#include "storage/BadAreaMap.h"

#include <algorithm>
#include <iterator>

namespace kvt {

void CBadAreaMap::Cut(uint64_t begin, uint64_t end)
{
    auto it = m_areas.lower_bound(begin);
    if (it != m_areas.begin()) {
        auto before = std::prev(it);
        if (before->second.end > begin) it = before;
    }
    while (it != m_areas.end() && it->second.begin < end) {
        const TArea area = it->second;
        it = m_areas.erase(it);
        if (area.begin < begin) m_areas[area.begin] = {area.begin, begin, area.state};
        if (area.end > end) {
            m_areas[end] = {end, area.end, area.state};
            break;
        }
    }
}

void CBadAreaMap::MergeAround(uint64_t begin)
{
    auto it = m_areas.find(begin);
    if (it == m_areas.end()) return;
    if (it != m_areas.begin()) {
        auto before = std::prev(it);
        if (before->second.end == it->second.begin && before->second.state == it->second.state) {
            before->second.end = it->second.end;
            m_areas.erase(it);
            it = before;
        }
    }
    auto after = std::next(it);
    if (after != m_areas.end() && after->second.begin == it->second.end && after->second.state == it->second.state) {
        it->second.end = after->second.end;
        m_areas.erase(after);
    }
}

void CBadAreaMap::Mark(uint64_t begin, uint64_t end, EState state)
{
    if (begin >= end) return;
    std::lock_guard<std::mutex> guard(m_lock);
    Cut(begin, end);
    m_areas[begin] = {begin, end, state};
    MergeAround(begin);
}

void CBadAreaMap::MarkUntriedWhereUnknown(uint64_t begin, uint64_t end)
{
    if (begin >= end) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // The gaps between known areas inside [begin, end).
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
    uint64_t p = begin;
    auto it = m_areas.lower_bound(begin);
    if (it != m_areas.begin() && std::prev(it)->second.end > begin) --it;
    for (; it != m_areas.end() && it->second.begin < end && p < end; ++it) {
        if (it->second.begin > p) gaps.emplace_back(p, it->second.begin);
        p = std::max(p, it->second.end);
    }
    if (p < end) gaps.emplace_back(p, end);
    for (const auto& [from, to] : gaps) {
        m_areas[from] = {from, to, EState::kUntried};
        MergeAround(from);
    }
}

void CBadAreaMap::Clear(uint64_t begin, uint64_t end)
{
    if (begin >= end) return;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_areas.lower_bound(begin);
    const bool touches = (it != m_areas.end() && it->second.begin < end) ||
                         (it != m_areas.begin() && std::prev(it)->second.end > begin);
    if (!touches) return;
    Cut(begin, end);
    m_nClearings.fetch_add(1, std::memory_order_release);
}

bool CBadAreaMap::Find(uint64_t sector, TArea& area) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_areas.upper_bound(sector);
    if (it != m_areas.begin() && std::prev(it)->second.end > sector) it = std::prev(it);
    if (it == m_areas.end()) return false;
    area = it->second;
    return true;
}

std::vector<CBadAreaMap::TArea> CBadAreaMap::Areas() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<TArea> areas;
    for (const auto& entry : m_areas) areas.push_back(entry.second);
    return areas;
}

std::vector<CBadAreaMap::TArea> CBadAreaMap::Areas(EState state) const
{
    std::vector<TArea> areas = Areas();
    areas.erase(std::remove_if(areas.begin(), areas.end(), [&](const TArea& a) { return a.state != state; }),
                areas.end());
    return areas;
}

bool CBadAreaMap::Empty() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_areas.empty();
}

uint64_t CBadAreaMap::CountSectors(uint64_t from, uint64_t to) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    uint64_t count = 0;
    auto it = m_areas.upper_bound(from);
    if (it != m_areas.begin()) --it;
    for (; it != m_areas.end() && it->second.begin < to; ++it) {
        const uint64_t b = std::max(from, it->second.begin), e = std::min(to, it->second.end);
        if (b < e) count += e - b;
    }
    return count;
}

}  // namespace kvt
