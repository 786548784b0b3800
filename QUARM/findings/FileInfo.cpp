#include "findings/FileInfo.h"

#include <atomic>

#include "platform/Text.h"

namespace kvt {

CFileInfo* CFileInfoMap::Lookup(uint64_t position) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_items.find(position);
    return it == m_items.end() ? nullptr : it->second.get();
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
