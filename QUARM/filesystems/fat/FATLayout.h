// On-disk layout of FAT volumes: little-endian field readers, the boot-sector fields the engine uses and the
// 32-byte directory entry with its predicates. Field names are those of the published FAT documentation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ByteOrder.h"

namespace kvt::fat {

// The byte-order readers of all layouts.
using ::kvt::Le16;
using ::kvt::Le32;

constexpr size_t kBootSectorSize = 512;

// Boot-sector field offsets.
constexpr size_t BPB_BytsPerSec = 11;
constexpr size_t BPB_SecPerClus = 13;
constexpr size_t BPB_RsvdSecCnt = 14;
constexpr size_t BPB_NumFATs = 16;
constexpr size_t BPB_RootEntCnt = 17;
constexpr size_t BPB_TotSec16 = 19;
constexpr size_t BPB_Media = 21;
constexpr size_t BPB_FATSz16 = 22;
constexpr size_t BPB_SecPerTrk = 24;
constexpr size_t BPB_HiddSec = 28;
constexpr size_t BPB_TotSec32 = 32;
constexpr size_t BPB_FATSz32 = 36;
constexpr size_t BPB_RootClus = 44;
constexpr size_t BPB_FSInfo = 48;
constexpr size_t BPB_BkBootSec = 50;
constexpr size_t BS_Signature = 510;

// Directory entries.
constexpr size_t kDirEntrySize = 32;
// The largest folder FAT allows: 65,536 entries of 32 bytes. Every walk over a folder's entries stops there.
constexpr uint64_t kMaxFolderEntries = 65536;
constexpr uint64_t kMaxFolderBytes = kMaxFolderEntries * kDirEntrySize;
constexpr size_t DIR_Attr = 11;
constexpr size_t DIR_NTRes = 12;         // case bits of the short name
constexpr size_t DIR_CrtTimeTenth = 13;  // the checksum in a long-name entry
constexpr size_t DIR_CrtTime = 14;
constexpr size_t DIR_CrtDate = 16;
constexpr size_t DIR_LstAccDate = 18;
constexpr size_t DIR_FstClusHI = 20;
constexpr size_t DIR_WrtTime = 22;
constexpr size_t DIR_WrtDate = 24;
constexpr size_t DIR_FstClusLO = 26;
constexpr size_t DIR_FileSize = 28;

constexpr uint8_t kEndMarker = 0x00;
constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kKanjiDeletedMark = 0x05;  // a live name whose first byte is 0xE5 stores 0x05
constexpr uint8_t kLowerCaseBase = 0x08;      // DIR_NTRes: the base is shown in lower case
constexpr uint8_t kLowerCaseExtension = 0x10; // DIR_NTRes: the extension is shown in lower case
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrFolder = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kLastLongEntry = 0x40;  // marks the physically first entry of a long name

inline bool IsLongNameEntry(const uint8_t* e)
{
    return e[DIR_Attr] == kAttrLongName;
}
inline bool IsLabelEntry(const uint8_t* e)
{
    return e[DIR_Attr] != kAttrLongName && (e[DIR_Attr] & kAttrLabel) != 0;
}
inline bool IsFolderEntry(const uint8_t* e)
{
    return e[DIR_Attr] != kAttrLongName && (e[DIR_Attr] & kAttrFolder) != 0;
}
inline bool IsDeletedEntry(const uint8_t* e)
{
    return e[0] == kDeletedMark;
}
inline bool IsEndMarker(const uint8_t* e)
{
    return e[0] == kEndMarker;
}
inline uint32_t GetFirstCluster(const uint8_t* e)
{
    return (static_cast<uint32_t>(Le16(e + DIR_FstClusHI)) << 16) | Le16(e + DIR_FstClusLO);
}
inline uint8_t GetLongNameOrdinal(const uint8_t* e)
{
    return static_cast<uint8_t>(e[0] & 0xBF);
}

}  // namespace kvt::fat
