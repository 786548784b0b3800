#include "filesystems/exfat/ExFATDirEntrySector.h"

#include <cstring>

#include "filesystems/exfat/ExFATDirEntry.h"
#include "filesystems/exfat/ExFATLayout.h"
#include "findings/FileInfo.h"
#include "storage/File.h"

namespace kvt {

using namespace exfat;

int CExFATDirEntrySector::ParseEntry(uint64_t entryOffset, const uint8_t* entry, uint32_t entrySize,
                                     uint32_t& firstCluster, std::unique_ptr<CFileDirEntryInfo>& record)
{
    if (entrySize < kEntrySize || entry[0] == kTypeEnd) return kParseEnd;
    if (!IsFileEntryType(entry[0])) return kParseEntry;

    // The set is read from the source: it may run on beyond this sector. SecondaryCount is one byte, so the
    // set has at most 256 entries.
    CExFATEntrySet set(1);
    std::memcpy(set[0].bytes, entry, kEntrySize);
    const uint32_t secondaries = entry[SecondaryCount];
    for (uint32_t i = 1; i <= secondaries; ++i) {
        const uint64_t at = entryOffset + static_cast<uint64_t>(i) * kEntrySize;
        EXFAT_DIR_ENTRY next;
        if (m_reader.Seek(static_cast<int64_t>(at), CFile::begin) != at ||
            m_reader.Read(next.bytes, kEntrySize) != kEntrySize)
            continue;  // an entry that cannot be read in full is left out
        set.push_back(next);
    }
    record = MakeExFATRecord(set, entryOffset);
    if (record) firstCluster = record->m_nStartCluster;
    return kParseEntry;
}

std::unique_ptr<CFileDirEntryInfo> MakeExFATRecord(const CExFATEntrySet& set, uint64_t location)
{
    if (set.size() < 3 || !IsFileEntryType(set[0].bytes[0]) || !IsStreamEntryType(set[1].bytes[0])) return nullptr;
    const uint32_t cluster = Le32(set[1].bytes + FirstCluster);
    if (cluster == 0) return nullptr;
    const uint8_t* entry = set[0].bytes;
    const bool folder = (Le16(entry + FileAttributes) & kAttrFolder) != 0;
    const std::u16string name = GetExFATComponent(set, folder);

    auto record = std::make_unique<CFileDirEntryInfo>();
    record->m_nLocation = location;
    // The folder-tree rebuild gives the entry its folder.
    record->m_strShortPath = name;
    record->m_strLongPath = record->m_strShortPath;
    record->m_nStartCluster = cluster;
    record->m_nSize = Le64(set[1].bytes + DataLength);
    record->m_nCreationTime = GetExFATCreationTime(entry);
    record->m_nAccessTime = GetExFATAccessTime(entry);
    record->m_nWriteTime = GetExFATWriteTime(entry);
    record->m_bDeleted = entry[0] == kTypeDeletedFile;
    record->m_bFolder = folder;
    return record;
}

}  // namespace kvt
