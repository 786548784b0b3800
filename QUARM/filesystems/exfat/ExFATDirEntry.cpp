/*
 * Judges exFAT directory entries and turns entry sets into names and times. IsValidExFATEntry
 * checks one 32-byte entry by its type byte. IsDirEntrySector applies that check to each entry of
 * a 512-byte sector up to the end marker, then checks that each file entry is followed by
 * well-formed secondaries. CheckStart and CheckSector both use this sector test. The name and time
 * helpers read an entry set that has already been collected; they never touch the source.
 */
#include "filesystems/exfat/ExFATDirEntry.h"

#include "base/ResManager.h"
#include "filesystems/exfat/ExFATLayout.h"
#include "findings/FileInfo.h"
#include "platform/DosTime.h"
#include "storage/SectorPeek.h"
#include "storage/VirtualFile.h"

namespace kvt {

using namespace exfat;

namespace {

// 86400 seconds times 10,000,000 hundred-nanosecond ticks gives 864000000000.
constexpr uint64_t kFileTimeDay = 864000000000ULL;  // 100 ns units in a day

uint64_t EntryTime(uint16_t date, uint16_t time)
{
    uint64_t value = 0;
    // A date or time that does not convert yields kFileTime1980 instead of a zero or partial
    // value.
    return DosDateTimeToFileTime(date, time, value) ? value : kFileTime1980;
}

// The creation day must not lie after the day of the last access; times within the day are not compared,
// as for FAT (systems keep access dates only, or round them). A date that does not convert fails.
bool CreatedNoLaterThanAccessed(const uint8_t* e)
{
    uint64_t created = 0, accessed = 0;
    // Time 0 is passed, so only whole days are compared: a creation at 23:59 and an access at
    // 00:01 on the same day pass.
    if (!DosDateTimeToFileTime(Le16(e + CreateDate), 0, created)) return false;
    if (!DosDateTimeToFileTime(Le16(e + AccessedDate), 0, accessed)) return false;
    return created / kFileTimeDay <= accessed / kFileTimeDay;
}

}  // namespace

bool IsValidExFATEntry(const uint8_t* e)
{
    switch (e[0]) {
    case kTypeEnd:
        return true;
    case kTypeFile:
    case kTypeDeletedFile:
        // A set needs a stream extension and at least one name entry, so 2 is the minimum.
        if (e[SecondaryCount] < 2) return false;
        if (Le16(e + FileAttributes) & kAttrVolumeBit) return false;
        if (!IsValidDosDateTime(Le16(e + CreateDate), Le16(e + CreateTime)) ||
            !IsValidDosDateTime(Le16(e + ModifiedDate), Le16(e + ModifiedTime)) ||
            !IsValidDosDateTime(Le16(e + AccessedDate), Le16(e + AccessedTime)))
            return false;
        // A file appended to after its creation has a modification time after its last access: only the
        // creation and access days are compared.
        return CreatedNoLaterThanAccessed(e);
    case kTypeStream:
    case kTypeDeletedStream:
        // Only flags 1 (allocation possible) or 3 (also no FAT chain) pass; any other bit rejects
        // the entry.
        return (e[GeneralSecondaryFlags] == 1 || e[GeneralSecondaryFlags] == 3) && e[NameLength] >= 1 &&
               IsValidClusterNumber(Le32(e + FirstCluster));
    case kTypeName:
    case kTypeDeletedName:
        return true;
    case kTypeBitmap:
        return IsValidClusterNumber(Le32(e + FirstCluster)) && Le64(e + DataLength) != 0;
    case kTypeUpcase:
        // The up-case table length must match the fixed kUpcaseTableLength exactly.
        return IsValidClusterNumber(Le32(e + FirstCluster)) && Le64(e + DataLength) == kUpcaseTableLength;
    case kTypeLabel:
        // An unlabelled volume keeps a label entry of 0 characters.
        return e[CharacterCount] <= 15;
    default:
        return false;
    }
}

bool CExFATDirEntryFileType1::IsDirEntrySector(const uint8_t* sector)
{
    // 512 / 32 gives 16 entries per sector.
    constexpr size_t kEntries = 512 / kEntrySize;
    size_t collected = 0;
    int files = 0;
    bool bitmap = false, upcase = false, label = false;
    for (; collected < kEntries; ++collected) {
        const uint8_t* e = sector + collected * kEntrySize;
        const uint8_t type = e[0];
        if (type == kTypeEnd) break;
        // A bare 0x80 is an unused slot, which is not accepted here.
        if (type == kTypeUnusedBit) return false;
        // A second bitmap, up-case or label entry in one sector rejects it.
        bool* once = type == kTypeBitmap ? &bitmap : type == kTypeUpcase ? &upcase : type == kTypeLabel ? &label : nullptr;
        if (once) {
            if (*once) return false;
            *once = true;
        }
        if (!IsValidExFATEntry(e)) return false;
        if (IsFileEntryType(type)) ++files;
    }
    // Secondaries lying beyond `collected`, past the end marker or the sector, are not checked,
    // because a set may continue into the next sector.
    for (size_t i = 0; i < collected; ++i) {
        const uint8_t* e = sector + i * kEntrySize;
        if (!IsFileEntryType(e[0])) continue;
        const bool live = e[0] == kTypeFile;
        const size_t count = e[SecondaryCount];
        if (count < 2) return false;
        for (size_t k = 1; k <= count && i + k < collected; ++k) {
            const uint8_t type = sector[(i + k) * kEntrySize];
            if (k == 1) {
                if (type != (live ? kTypeStream : kTypeDeletedStream)) return false;
            } else if (live ? type < 0x81 : (type < 0x01 || type > 0x7F)) {
                return false;
            }
        }
    }
    // A sector holding only bitmap, up-case and label entries fails, because at least one file
    // entry is required.
    return files > 0;
}

int CExFATDirEntryFileType1::CheckStart(CFile& source, uint64_t offset)
{
    uint8_t buffer[512];
    const uint8_t* sector = PeekBytes(source, offset, buffer, 512);
    // A null from PeekBytes counts as no match.
    if (sector == nullptr) return 1;
    return IsDirEntrySector(sector) ? 0 : 1;
}

std::u16string GetExFATName(const CExFATEntrySet& set)
{
    if (set.size() < 3 || !IsStreamEntryType(set[1].bytes[0])) return {};
    // NameLength caps the characters taken; the loop also stops at the first entry that is not a
    // name entry.
    const size_t length = set[1].bytes[NameLength];
    std::u16string name;
    for (size_t i = 2; i < set.size() && name.size() < length; ++i) {
        const uint8_t* e = set[i].bytes;
        if (e[0] != kTypeName && e[0] != kTypeDeletedName) break;
        for (size_t c = 0; c < kNameCharsPerEntry && name.size() < length; ++c) {
            const char16_t ch = static_cast<char16_t>(Le16(e + FileName + 2 * c));
            // A NUL can end the name before NameLength is reached.
            if (ch == 0) return name;  // names end at the first NUL
            name.push_back(ch);
        }
    }
    return name;
}

std::u16string GetExFATComponent(const CExFATEntrySet& set, bool folder)
{
    std::u16string name = GetExFATName(set);
    for (char16_t& c : name)
        if (c == u'\\') c = u'_';
    // An empty name gets a generated one, so the path component is never empty.
    if (name.empty()) name = folder ? NextGeneratedDirName() : NextGeneratedFileName();
    return name;
}

uint64_t GetExFATCreationTime(const uint8_t* e)
{
    return EntryTime(Le16(e + CreateDate), Le16(e + CreateTime));
}

uint64_t GetExFATAccessTime(const uint8_t* e)
{
    return EntryTime(Le16(e + AccessedDate), Le16(e + AccessedTime));
}

uint64_t GetExFATWriteTime(const uint8_t* e)
{
    return EntryTime(Le16(e + ModifiedDate), Le16(e + ModifiedTime));
}

CExFATDirEntryFileType2::CExFATDirEntryFileType2(CFileTypeManager* manager, CResManager* texts)
    : CExFATDirEntryFileType1(manager, texts, true, CResManager::OrEmpty(texts).m_strEmptyName,
                              CResManager::OrEmpty(texts).m_strEmptyDescription, u"", u"", kCategorySystem, 0)
{
}

int CExFATDirEntryFileType2::Analyse(CVirtualFile& file)
{
    ResetAttributes(file);
    // Analyse reports 1 and Identify reports 0; both only reset the attributes.
    return 1;
}

int CExFATDirEntryFileType2::Identify(CVirtualFile& file)
{
    ResetAttributes(file);
    return 0;
}

}  // namespace kvt
