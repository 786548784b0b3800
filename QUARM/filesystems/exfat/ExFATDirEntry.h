// exFAT directory entries: the validity rule of one entry, the recogniser of sectors of directory entries,
// names from entry sets and the times of a file entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filetypes/framework/FileType.h"

namespace kvt {

class CFile;

// One 32-byte entry, as the walks and the sector parser collect them.
struct EXFAT_DIR_ENTRY {
    uint8_t bytes[32];
};
using CExFATEntrySet = std::vector<EXFAT_DIR_ENTRY>;

bool IsValidExFATEntry(const uint8_t* entry);
// The name of an entry set (file entry, stream extension, name entries): NameLength characters from the name
// entries that follow the stream extension, up to the first NUL. Empty without a stream extension in second
// place or with fewer than three entries.
std::u16string GetExFATName(const CExFATEntrySet& set);
// The name of an entry set as one component of a found item's path: a "\" in it (which exFAT forbids, but a
// damaged or hostile volume may hold) becomes "_" as in FAT long names, so that it never splits the name into
// folders; an empty name (NameLength 0, or a NUL first) becomes a generated one ("File12", "Dir3"), so that
// the path never ends in a separator or holds an empty component.
std::u16string GetExFATComponent(const CExFATEntrySet& set, bool folder);
// The times of a file entry as file times (local wall-clock time; the UTC offsets and 10 ms fields are not
// applied); a date that does not convert gives 1980-01-01 00:00.
uint64_t GetExFATCreationTime(const uint8_t* fileEntry);
uint64_t GetExFATAccessTime(const uint8_t* fileEntry);
uint64_t GetExFATWriteTime(const uint8_t* fileEntry);

class CExFATDirEntryUtils1 : public CUtils {};
class CExFATDirEntryUtils2 : public CExFATDirEntryUtils1 {};

class CExFATDirEntryFileType1 : public CFileType {
public:
    using CFileType::CFileType;

    // 0 when the 512 bytes at `offset` are a sector of exFAT directory entries, 1 otherwise.
    int CheckStart(CFile& source, uint64_t offset) override;
    bool MayStartWith(const uint8_t* sector) const override
    {
        // A sector of entry sets opens with an entry of a known type (not the end of a folder).
        switch (sector[0]) {
        case 0x85: case 0x05: case 0xC0: case 0x40: case 0xC1: case 0x41: case 0x81: case 0x82: case 0x83:
            return true;
        default:
            return false;
        }
    }
    int CheckSector(const uint8_t* sector) override { return IsDirEntrySector(sector) ? 0 : 1; }
    // The same test on a sector in memory (512 bytes).
    static bool IsDirEntrySector(const uint8_t* sector);

protected:
    CExFATDirEntryUtils1 m_utils1;
};

class CExFATDirEntryFileType2 : public CExFATDirEntryFileType1 {
public:
    CExFATDirEntryFileType2(CFileTypeManager* manager, CResManager* texts);

    int Analyse(CVirtualFile& file) override;
    int Identify(CVirtualFile& file) override;

protected:
    CExFATDirEntryUtils2 m_utils2;
};

}  // namespace kvt
