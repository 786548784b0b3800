#include "findings/FileInfo.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/EngineTexts.h"
#include "platform/Text.h"

namespace kvt {

uint64_t ReachableLength(const CRunMap& runMap, uint64_t position, uint64_t length, uint32_t sectorSize,
                         uint64_t sourceLength, bool* sourceEndMet)
{
    if (sourceEndMet) *sourceEndMet = false;
    if (sectorSize == 0) return 0;
    if (position >= sourceLength) {
        if (sourceEndMet) *sourceEndMet = length != 0;
        return 0;
    }
    std::vector<uint64_t> jumps;
    jumps.reserve(runMap.size());
    for (const auto& jump : runMap) jumps.push_back(jump.first);
    std::sort(jumps.begin(), jumps.end());
    // Contiguous stretches between the run map's jumps; each ends at a jump or at the source's end. A map
    // whose jumps loop is walked at most once per jump.
    uint64_t reached = 0;
    uint64_t p = position;
    for (size_t step = 0; reached < length && step <= jumps.size(); ++step) {
        if (p >= sourceLength) {
            if (sourceEndMet) *sourceEndMet = true;
            break;
        }
        const auto next = std::lower_bound(jumps.begin(), jumps.end(), p / sectorSize);
        const uint64_t jumpEnd = next == jumps.end() ? UINT64_MAX : (*next + 1) * sectorSize;
        const uint64_t stretchEnd = std::min(sourceLength, jumpEnd);
        reached += std::min(length - reached, stretchEnd - p);
        if (stretchEnd < jumpEnd) {  // the source ends inside this stretch
            if (sourceEndMet) *sourceEndMet = reached < length;
            break;
        }
        p = runMap.at(*next) * sectorSize;
    }
    return reached;
}

std::u16string DescribeDamage(const TFileDamage& damage, uint64_t fileLength)
{
    std::u16string verdict;
    auto add = [&](std::u16string part) {
        verdict = verdict.empty() ? std::move(part)
                                  : FormatText(LoadEngineText(IDS_VERDICT_JOIN),
                                               {std::u16string_view(verdict), std::u16string_view(part)});
    };
    if (damage.allZeros) add(LoadEngineText(IDS_VERDICT_ALL_ZEROS));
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
    return FormatText(u"File%I64u", {g_nextFile.fetch_add(1)});
}

std::u16string NextGeneratedDirName()
{
    return FormatText(u"Dir%I64u", {g_nextDir.fetch_add(1)});
}

}  // namespace kvt
