#include "filesystems/fat/FATBootSector.h"

#include "base/EngineTexts.h"
#include "base/ResManager.h"
#include "filesystems/fat/FATLayout.h"
#include "storage/File.h"
#include "storage/SectorPeek.h"
#include "storage/VirtualFile.h"

namespace kvt {

using namespace fat;

namespace {

// Text 20, "FAT Boot Sector": the boot sector's only format variant.
constexpr uint16_t kTextFATBootSector = 20;

bool HasOneBitSet(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

bool CFATBootSectorFileType1::ReadBootSector(CFile& reader, uint64_t offset, uint8_t* sector)
{
    if (reader.Seek(static_cast<int64_t>(offset), CFile::begin) != offset) return false;
    return reader.Read(sector, kBootSectorSize) == kBootSectorSize;
}

bool CFATBootSectorFileType1::IsAcceptableBootSector(const uint8_t* s)
{
    const uint32_t bytesPerSector = Le16(s + BPB_BytsPerSec);
    if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096)
        return false;
    const uint32_t sectorsPerCluster = s[BPB_SecPerClus];
    // Clusters up to 64 KiB: Windows and mkfs.fat format FAT16 volumes of 2 GiB and more with them.
    if (!HasOneBitSet(sectorsPerCluster) || bytesPerSector * sectorsPerCluster > 65536) return false;
    if (Le16(s + BPB_RsvdSecCnt) < 1 || s[BPB_NumFATs] < 1) return false;
    const bool fat32 = Le16(s + BPB_RootEntCnt) == 0;
    const uint32_t total16 = Le16(s + BPB_TotSec16);
    const uint32_t total32 = Le32(s + BPB_TotSec32);
    if ((total16 != 0) == (total32 != 0)) return false;
    const uint32_t total = total16 != 0 ? total16 : total32;
    // Formatters write the partition's length whatever the cluster size, so the total need not be a multiple
    // of it. A FAT32 volume has at least 65,525 clusters counted over its whole length (mkfs.fat writes small
    // FAT32 volumes whose data area holds fewer); a FAT12/16 volume fewer than 65,525 counted over its data
    // area, as FAT drivers count them (a 1 GiB FAT16 card holds 65,517 data clusters in 65,535 of length).
    const uint64_t rootSectors =
        (static_cast<uint64_t>(Le16(s + BPB_RootEntCnt)) * 32 + bytesPerSector - 1) / bytesPerSector;
    const uint64_t systemSectors =
        Le16(s + BPB_RsvdSecCnt) + static_cast<uint64_t>(s[BPB_NumFATs]) * (fat32 ? Le32(s + BPB_FATSz32)
                                                                                   : Le16(s + BPB_FATSz16)) +
        rootSectors;
    if (fat32) {
        if (total / sectorsPerCluster < 65525) return false;
    } else {
        if (systemSectors >= total || (total - systemSectors) / sectorsPerCluster >= 65525) return false;
    }
    if (s[BPB_Media] != 0xF8 && s[BPB_Media] != 0xF0) return false;
    uint32_t tableSize;
    if (fat32) {
        if (Le16(s + BPB_FATSz16) != 0 || Le32(s + BPB_FATSz32) == 0) return false;
        tableSize = Le32(s + BPB_FATSz32);
    } else {
        if (Le16(s + BPB_FATSz16) == 0) return false;
        tableSize = Le16(s + BPB_FATSz16);
    }
    if (tableSize >= total) return false;
    // What the Linux FAT driver refuses to mount, read as it stands, would put every file and folder on the
    // wrong clusters under its real name. The fixed root folder fills whole sectors, and each table holds an
    // entry for every cluster of the data area (and the two reserved ones).
    if ((static_cast<uint64_t>(Le16(s + BPB_RootEntCnt)) * 32) % bytesPerSector != 0) return false;
    if (systemSectors >= total) return false;
    const uint64_t clusters = (total - systemSectors) / sectorsPerCluster;
    const uint64_t entryBits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
    if (static_cast<uint64_t>(tableSize) * bytesPerSector * 8 / entryBits < clusters + 2) return false;
    if (Le16(s + BPB_SecPerTrk) == 0) return false;
    if (fat32 && (Le32(s + BPB_RootClus) < 2 || Le16(s + BPB_FSInfo) == 0 || Le16(s + BPB_BkBootSec) == 0))
        return false;
    return s[BS_Signature] == 0x55 && s[BS_Signature + 1] == 0xAA;
}

bool CFATBootSectorFileType1::IsFAT32TableStart(const uint8_t* bytes, uint8_t media)
{
    const uint32_t first = Le32(bytes) & 0x0FFFFFFF, second = Le32(bytes + 4) & 0x03FFFFFF;
    return first == (0x0FFFFF00u | media) && second >= 0x03FFFFF8;
}

uint64_t CFATBootSectorFileType1::VolumeStart(CFile& reader, uint64_t offset, const uint8_t* sector)
{
    const uint64_t bytesPerSector = Le16(sector + BPB_BytsPerSec);
    const uint64_t back = Le16(sector + BPB_BkBootSec) * bytesPerSector;
    // Only FAT32 keeps a copy; FAT12 and FAT16 boot sectors have no such field.
    if (Le16(sector + BPB_RootEntCnt) != 0 || back == 0 || offset < back) return offset;
    uint8_t main[kBootSectorSize];
    if (ReadBootSector(reader, offset - back, main) && IsAcceptableBootSector(main)) return offset;
    // Either table may hold the evidence: the first one may have gone with the boot sector.
    const uint64_t reserved = Le16(sector + BPB_RsvdSecCnt) * bytesPerSector;
    const uint64_t tableBytes = Le32(sector + BPB_FATSz32) * bytesPerSector;
    const uint8_t media = sector[BPB_Media];
    auto tablesAt = [&](uint64_t start) {
        uint8_t bytes[8];
        for (uint32_t copy = 0; copy < sector[BPB_NumFATs] && copy < 2; ++copy) {
            const uint64_t at = start + reserved + copy * tableBytes;
            if (reader.Seek(static_cast<int64_t>(at), CFile::begin) == at && reader.Read(bytes, sizeof bytes) == sizeof bytes &&
                IsFAT32TableStart(bytes, media))
                return true;
        }
        return false;
    };
    return tablesAt(offset - back) && !tablesAt(offset) ? offset - back : offset;
}

int CFATBootSectorFileType1::CheckStart(CFile& source, uint64_t offset)
{
    uint8_t buffer[kBootSectorSize];
    const uint8_t* sector = PeekBytes(source, offset, buffer, kBootSectorSize);
    if (sector == nullptr) return 1;
    return IsAcceptableBootSector(sector) ? 0 : 1;
}

bool CFATBootSectorFileType1::IsBackupBootSector(uint64_t primary, uint64_t candidate, CFile& reader,
                                                 uint32_t sectorSize)
{
    uint8_t first[kBootSectorSize];
    uint8_t second[kBootSectorSize];
    if (!ReadBootSector(reader, primary, first) || Le16(first + BPB_RootEntCnt) != 0) return false;
    if (candidate <= primary) return false;
    if (candidate - primary != static_cast<uint64_t>(Le16(first + BPB_BkBootSec)) * sectorSize) return false;
    if (!ReadBootSector(reader, candidate, second) || Le16(second + BPB_RootEntCnt) != 0) return false;
    return Le32(first + BPB_HiddSec) == Le32(second + BPB_HiddSec) &&
           Le32(first + BPB_FATSz32) == Le32(second + BPB_FATSz32) && first[BPB_NumFATs] == second[BPB_NumFATs];
}

CFATBootSectorFileType2::CFATBootSectorFileType2(CFileTypeManager* manager, CResManager* texts)
    : CFATBootSectorFileType1(manager, texts, true, CResManager::OrEmpty(texts).m_strEmptyName,
                              CResManager::OrEmpty(texts).m_strEmptyDescription, u"", u"",
                              kCategorySystem, kBootSectorSize)
{
    m_nVariantBootSector = AddVariant(LoadEngineText(kTextFATBootSector));
    m_nDefaultVariant = m_nVariantBootSector;
}

int CFATBootSectorFileType2::Analyse(CVirtualFile& file)
{
    ResetAttributes(file);
    return 1;
}

int CFATBootSectorFileType2::Identify(CVirtualFile& file)
{
    ResetAttributes(file);
    return 0;
}

}  // namespace kvt
