/*
 * Implements the registry's helpers: walking a file's bytes along its run map, measuring how much
 * of it lies on the source, composing a damage verdict, the locked position-ordered map of found
 * files with its step-wise walk, directory-entry groups and generated names. ReachableLength
 * drives ForEachStretch with a visitor that stops at the source's end. Each CFileInfoMap method
 * holds m_lock only for its own call, and Walk finds its place again from the last position it
 * returned, so the map may change between steps.
 */
#include "findings/FileInfo.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "base/EngineTexts.h"
#include "platform/Text.h"

namespace kvt {

void ForEachStretch(const CRunMap& runMap, uint64_t position, uint64_t length, uint32_t sectorSize,
                    const std::function<bool(uint64_t, uint64_t, uint64_t)>& visit)
{
    // With a zero sector size nothing is visited, and the divisions below are never reached.
    if (sectorSize == 0) return;
    std::vector<uint64_t> jumps;
    jumps.reserve(runMap.size());
    for (const auto& jump : runMap) jumps.push_back(jump.first);
    std::sort(jumps.begin(), jumps.end());
    // Between two jumps the sectors follow each other; a stretch ends at a jump's sector. A map whose jumps
    // loop is walked at most once per jump.
    uint64_t done = 0;
    uint64_t p = position;
    // At most one stretch per jump plus one, so a run map whose jumps lead back into themselves
    // still ends, possibly before `length` bytes are visited.
    for (size_t step = 0; done < length && step <= jumps.size(); ++step) {
        // The first jump at or after the current sector ends the stretch after that sector.
        // Example: sectorSize 512, p 1000 (sector 1), jumps {3}: stretchEnd is 4 * 512 = 2048, so
        // n is at most 1048.
        const auto next = std::lower_bound(jumps.begin(), jumps.end(), p / sectorSize);
        const uint64_t stretchEnd = next == jumps.end() ? UINT64_MAX : (*next + 1) * sectorSize;
        const uint64_t n = std::min(length - done, stretchEnd - p);
        if (!visit(done, p, n)) return;
        done += n;
        if (next == jumps.end()) return;
        // Reading goes on at the first byte of the jump's target sector; the key came from the
        // map, so at() finds it.
        p = runMap.at(*next) * sectorSize;
    }
}

uint64_t ReachableLength(const CRunMap& runMap, uint64_t position, uint64_t length, uint32_t sectorSize,
                         uint64_t sourceLength, bool* sourceEndMet)
{
    bool endMet = false;
    uint64_t reached = 0;
    ForEachStretch(runMap, position, length, sectorSize, [&](uint64_t, uint64_t physical, uint64_t bytes) {
        // A stretch that starts at or past the source's end adds nothing, sets endMet and returns
        // false to stop the walk.
        if (physical >= sourceLength) return !(endMet = true);
        const uint64_t there = std::min(bytes, sourceLength - physical);
        reached += there;
        // Example: sourceLength 1000, physical 800, bytes 512 gives there = 200, so reached grows
        // by 200, endMet is set and the walk stops.
        return !(endMet = there < bytes);  // the source ends inside this stretch
    });
    // When the walk stops on its step bound instead, endMet stays false even though reached is
    // below length.
    if (sourceEndMet) *sourceEndMet = endMet;
    return reached;
}

std::u16string DescribeDamage(const TFileDamage& damage, uint64_t fileLength)
{
    std::u16string verdict;
    // The first part is taken as it is; each later part is joined to the verdict so far through
    // the join text.
    auto add = [&](std::u16string part) {
        verdict = verdict.empty() ? std::move(part)
                                  : FormatText(LoadEngineText(IDS_VERDICT_JOIN),
                                               {std::u16string_view(verdict), std::u16string_view(part)});
    };
    // Parts always appear in this order; a damage with none of these set gives empty text.
    if (damage.allZeros) add(LoadEngineText(IDS_VERDICT_ALL_ZEROS));
    if (damage.broken) add(FormatText(LoadEngineText(IDS_VERDICT_BROKEN), {damage.verifiedBytes, fileLength}));
    if (damage.statedBytes != 0)
        add(FormatText(LoadEngineText(IDS_VERDICT_SHORT_CHAIN), {fileLength, damage.statedBytes}));
    if (damage.cutBytes != 0) add(FormatText(LoadEngineText(IDS_VERDICT_CUT), {damage.cutBytes, fileLength}));
    if (damage.unreadableBytes != 0)
        add(FormatText(LoadEngineText(IDS_VERDICT_UNREADABLE), {damage.unreadableBytes, damage.firstUnreadable}));
    return verdict;
}

CFileInfo* CFileInfoMap::Lookup(uint64_t position) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_items.find(position);
    return it == m_items.end() ? nullptr : it->second.get();
}

uint64_t CFileInfoMap::NextPosition(uint64_t position) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_items.lower_bound(position);
    // lower_bound, so a file exactly at `position` is returned.
    return it == m_items.end() ? UINT64_MAX : it->first;
}

CFileInfo* CFileInfoMap::SetAt(uint64_t position, std::unique_ptr<CFileInfo> info)
{
    std::lock_guard<std::mutex> guard(m_lock);
    CFileInfo* raw = info.get();
    m_items[position] = std::move(info);
    return raw;
}

void CFileInfoMap::RemoveAll()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.clear();
}

size_t CFileInfoMap::GetCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.size();
}

bool CFileInfoMap::Walk::GetNext(uint64_t& position, CFileInfo*& info)
{
    std::lock_guard<std::mutex> guard(m_map.m_lock);
    // Continuing from just after the last position returned, so an item inserted at or before it
    // is never met.
    auto it = m_started ? m_map.m_items.upper_bound(m_last) : m_map.m_items.begin();
    if (it == m_map.m_items.end()) return false;
    m_started = true;
    m_last = it->first;
    position = it->first;
    info = it->second.get();
    return true;
}

std::u16string CFileDirEntryInfo::GetExtension() const
{
    const std::u16string& name = m_strLongPath.empty() ? m_strShortPath : m_strLongPath;
    size_t dot = name.rfind(u'.');
    // The result keeps the dot: "photo.JPG" gives ".JPG".
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

std::u16string CFileDirEntryInfo::ExtensionOf(std::u16string_view path)
{
    const std::u16string_view name = PathNamePart(path);
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string_view::npos ? std::u16string() : std::u16string(name.substr(dot));
}

bool CFileDirEntryInfo::IsDotEntry() const
{
    std::u16string_view name = PathNamePart(m_strShortPath);
    return name == u"." || name == u"..";
}

void CFileDirEntryInfoMap::Add(uint32_t startCluster, std::unique_ptr<CFileDirEntryInfo> entry)
{
    // operator[] makes the group on its first entry; push_back keeps insertion order.
    m_groups[startCluster].push_back(std::move(entry));
}

CFileDirEntryInfoArray* CFileDirEntryInfoMap::Lookup(uint32_t startCluster)
{
    auto it = m_groups.find(startCluster);
    return it == m_groups.end() ? nullptr : &it->second;
}

CFileDirEntryInfo* FindUnusedEntry(CFileDirEntryInfoArray& group, std::u16string_view extension,
                                   const CVolumeKind* kind)
{
    auto names = [&](const CFileDirEntryInfo& entry) {
        return !entry.m_bUsed && !entry.m_bFolder && !entry.IsDotEntry() && (!kind || entry.m_pKind == kind);
    };
    // The first pass prefers an extension match; the second takes any eligible entry.
    for (auto& entry : group)
        if (names(*entry) && EqualNoCase(entry->GetExtension(), extension)) return entry.get();
    for (auto& entry : group)
        if (names(*entry)) return entry.get();
    return nullptr;
}

namespace {
std::atomic<uint64_t> g_nextFile{1};
std::atomic<uint64_t> g_nextDir{1};
}  // namespace

std::u16string NextGeneratedFileName()
{
    // fetch_add gives each caller a distinct number even when threads call at once.
    return FormatText(u"File%I64u", {g_nextFile.fetch_add(1)});
}

std::u16string NextGeneratedDirName()
{
    return FormatText(u"Dir%I64u", {g_nextDir.fetch_add(1)});
}

}  // namespace kvt
