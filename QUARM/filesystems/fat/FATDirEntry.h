// FAT directory entries: the validity rules for an entry given the one before it, short and long names, the
// recogniser of sectors full of directory entries and the walk that judges a whole folder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "filetypes/framework/FileType.h"
#include "platform/DosTime.h"

namespace kvt {

class CFile;
class CScanOptions;


// The 8.3 name of an entry: base and extension converted with the ANSI code page, trimmed, and each in lower
// case when the entry's case bits say so. A first byte 0xE5 (deleted) shows as `deletedFirst`, the byte
// the deletion mark replaced, or as "~" when that is 0 (unknown).
std::u16string GetShortName(const uint8_t* entry, uint8_t deletedFirst = 0);

// One 32-byte slot decoded once: what a walk or a parser needs of a short entry (a long-name slot is told as
// such and carries its checksum). The sector recogniser judges raw bytes; everything after it uses this.
struct TFATEntry {
    const uint8_t* bytes = nullptr;  // the slot as stored (valid while the caller's buffer is)
    bool endMarker = false;
    bool longName = false;
    bool deleted = false;
    bool label = false;
    bool folder = false;
    uint8_t checksum = 0;  // of a long-name slot: the checksum of the short name it belongs to
    uint32_t firstCluster = 0;
    uint64_t size = 0;
    // File times; a date that does not convert gives 1980-01-01 00:00.
    uint64_t creation = 0, access = 0, write = 0;
};
TFATEntry DecodeFATEntry(const uint8_t* slot);

// The 11 name bytes of a short entry whose first byte is known.
using TShortNameBytes = std::array<uint8_t, 11>;
// Siblings kept per folder to name its deleted entries: enough for any pattern a camera folder shows.
constexpr size_t kMaxSiblingNames = 4096;

// The first byte of a short name whose long-name entries carry `checksum`; 0 when that byte could not
// begin a name.
uint8_t FirstByteFromChecksum(const uint8_t* entry, uint8_t checksum);

// The byte a deletion mark replaced in the deleted short entry `entry`, or 0 when nothing decides it. The
// checksum of `longNameEntry` (the long-name entry just before it, or null) decides first; otherwise the
// siblings of the same folder whose names follow the same pattern (IMG_1001.JPG and IMG_1003.JPG make
// ~MG_1002.JPG IMG_1002.JPG), when they all begin alike.
uint8_t RecoverDeletedFirstByte(const uint8_t* entry, const uint8_t* longNameEntry,
                                const std::vector<TShortNameBytes>& siblings);

// Adds the name of `entry` (after `prev`, or null) to the siblings of its folder when its first byte is
// known: a live short entry, or a deleted one whose long-name checksum decides it. At most kMaxSiblingNames.
void CollectSiblingName(const uint8_t* prev, const uint8_t* entry, std::vector<TShortNameBytes>& siblings);

// The long-name checksum over the 11 name bytes.
uint8_t GetShortNameChecksum(const uint8_t* entry);

// The 13 characters of a long-name entry up to the first NUL.
std::u16string GetLongNamePiece(const uint8_t* entry);

// The strict test of an entry given the entry before it (`prev` is read only when `hasPrev`); short names
// must convert in `codePage` (a scan option: 0 ANSI, 1 OEM, otherwise a Windows code-page number).
bool IsValidDirEntry(const uint8_t* prev, const uint8_t* cur, bool hasPrev, uint32_t codePage);

// The three times of a short entry as file times; a date that does not convert gives 1980-01-01 00:00.
uint64_t GetEntryCreationTime(const uint8_t* entry);
uint64_t GetEntryAccessTime(const uint8_t* entry);
uint64_t GetEntryWriteTime(const uint8_t* entry);

// A long name as one component of an engine path: a "\" (which no FAT implementation writes, but a damaged
// or hostile medium may hold) would split it into folders or make it look like a folder; it becomes "_".
std::u16string LongNameAsComponent(std::u16string name);

// Gathers a long name while a folder is walked in physical order (the walk from the root). Pieces come last
// part first; each long-name entry either starts a new name or goes in front of the name gathered so far.
// A name has at most 20 pieces (255 characters); of a longer run of long-name entries (deleted ones carry no
// sequence number that would end it) only the 20 nearest the short entry are kept, as the backward search
// of entries found by content keeps them. Each entry costs the same however long the run.
class CLongNameGatherer {
public:
    static constexpr size_t kMaxPieces = 20;

    // Feeds one long-name entry; `first` tells that it is the first entry of the folder, `prevIsLong` that
    // the entry before it is a long-name entry.
    void Add(const uint8_t* entry, bool first, bool prevIsLong);
    // The name for the short entry `shortEntry` that follows `prev` (a long-name entry when `prevIsLong`):
    // the gathered name when the checksum of `prev` matches or the short entry is deleted; empty otherwise.
    std::u16string Take(const uint8_t* prev, bool prevIsLong, const uint8_t* shortEntry) const;
    void Clear() { m_nCount = 0; }
    // The name gathered so far: the pieces kept, the latest first.
    std::u16string Name() const;

private:
    std::array<std::u16string, kMaxPieces> m_pieces;  // a ring: the latest piece sits before m_nNext
    size_t m_nNext = 0;
    size_t m_nCount = 0;
};

class CFATDirEntryUtils1 : public CUtils {};
class CFATDirEntryUtils2 : public CFATDirEntryUtils1 {};

class CFATDirEntryFileType1 : public CFileType {
public:
    using CFileType::CFileType;

    // 0 when the 512 bytes at `offset` are a sector of directory entries, 1 otherwise.
    int CheckStart(CFile& source, uint64_t offset) override;
    bool MayStartWith(const uint8_t* sector) const override
    {
        return sector[0] != 0;  // a sector that opens with the end of a folder holds no entry
    }
    int CheckSector(const uint8_t* sector) override { return IsDirEntrySector(sector) ? 0 : 1; }
    // The same test on a sector in memory (512 bytes).
    bool IsDirEntrySector(const uint8_t* sector) const;

    // The options whose code page judges short names (the engine's scan options); without them code page 0.
    void SetOptions(const CScanOptions* options) { m_pOptions = options; }
    uint32_t GetCodePage() const;

protected:
    const CScanOptions* m_pOptions = nullptr;
    CFATDirEntryUtils1 m_utils1;
};

class CFATDirEntryFileType2 : public CFATDirEntryFileType1 {
public:
    CFATDirEntryFileType2(CFileTypeManager* manager, CResManager* texts);

    // Walks the analysis file 32 bytes at a time: 1 when it is a well-formed folder up to its end.
    int Analyse(CVirtualFile& file) override;
    int Identify(CVirtualFile& file) override;

protected:
    CFATDirEntryUtils2 m_utils2;
};

}  // namespace kvt
