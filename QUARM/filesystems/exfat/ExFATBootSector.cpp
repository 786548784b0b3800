/*
 * Recognises exFAT boot sectors by checking their fields against each other, tells a backup copy
 * from its primary, and works out where a volume starts when the sector found may be the backup.
 * CheckStart peeks one sector and applies IsAcceptableBootSector; IsExFATBackupBootSector and
 * VolumeStart read further sectors through the reader's seek and read. The second type registers
 * with the empty name and description and only resets attributes.
 */
#include "filesystems/exfat/ExFATBootSector.h"

#include <cstring>

#include "base/ResManager.h"
#include "filesystems/exfat/ExFATLayout.h"
#include "storage/File.h"
#include "storage/SectorPeek.h"
#include "storage/VirtualFile.h"

namespace kvt {

using namespace exfat;

// True only when every check passes; `s` must hold a whole boot sector, since fields up to the
// signature are read.
bool CExFATBootSectorFileType1::IsAcceptableBootSector(const uint8_t* s)
{
    const uint64_t volumeLength = Le64(s + VolumeLength);
    const uint64_t fatOffset = Le32(s + FatOffset);
    const uint64_t fatLength = Le32(s + FatLength);
    const uint64_t heapOffset = Le32(s + ClusterHeapOffset);
    const uint64_t clusterCount = Le32(s + ClusterCount);
    const uint64_t rootCluster = Le32(s + FirstClusterOfRootDirectory);
    const uint32_t sectorShift = s[BytesPerSectorShift];
    const uint32_t clusterShift = s[SectorsPerClusterShift];
    const uint32_t fats = s[NumberOfFats];
    // The fields are checked against each other as the exFAT drivers check them: a volume whose fields
    // disagree would send every later computation (cluster positions, chain lengths, run lengths) off the
    // volume.
    if (std::memcmp(s + FileSystemName, "EXFAT   ", 8) != 0) return false;
    for (size_t i = MustBeZero; i < MustBeZero + kMustBeZeroLength; ++i)
        if (s[i] != 0) return false;
    // Sectors of 512 to 4096 bytes (shift 9 to 12), and a cluster of at most 2^25 bytes.
    if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) return false;
    if (fats != 1 && fats != 2) return false;
    // At least a megabyte, as the format asks.
    if (volumeLength == 0 || volumeLength < (uint64_t{1} << 20 >> sectorShift)) return false;
    // The field counts sectors: the table begins no earlier than sector 24 and inside the volume.
    if (fatOffset < 24 || fatOffset >= volumeLength) return false;
    if (fatLength == 0 || fatOffset + fatLength * fats >= volumeLength) return false;
    if (heapOffset < fatOffset + fatLength * fats || heapOffset >= volumeLength) return false;
    // Cluster numbers run from 2 to clusterCount + 1, so with 3 clusters a root at cluster 4
    // passes and one at 5 fails; rootCluster < 2 is tested first, so rootCluster - 1 cannot wrap.
    if (clusterCount < 3 || clusterCount > 0xFFFFFFF5 || rootCluster < 2 || rootCluster - 1 > clusterCount)
        return false;
    // The table holds an entry for every cluster (and the two reserved ones).
    if (((clusterCount + 2) * 4 + (uint64_t{1} << sectorShift) - 1) >> sectorShift > fatLength) return false;
    // clusterShift ≤ 16 here, and the count has 32 bits: the product fits in 64 bits.
    if (heapOffset + (clusterCount << clusterShift) > volumeLength) return false;
    // The sector must also end in the 0x55 0xAA signature.
    return s[BootSignature] == 0x55 && s[BootSignature + 1] == 0xAA;
}

int CExFATBootSectorFileType1::CheckStart(CFile& source, uint64_t offset)
{
    uint8_t buffer[kBootSectorSize];
    const uint8_t* sector = PeekBytes(source, offset, buffer, kBootSectorSize);
    // A sector that cannot be peeked counts as no match; 0 means a match and 1 no match.
    if (sector == nullptr) return 1;
    return IsAcceptableBootSector(sector) ? 0 : 1;
}

bool CExFATBootSectorFileType1::AreSameBootSector(const uint8_t* a, const uint8_t* b)
{
    for (size_t i = 0; i < kBootSectorSize; ++i) {
        // Volume flags and the percent in use may differ between a backup and its primary, so
        // these bytes are not compared.
        if (i == VolumeFlags || i == VolumeFlags + 1 || i == PercentInUse) continue;
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool CExFATBootSectorFileType1::IsExFATBackupBootSector(CFile& reader, uint64_t primary, uint64_t candidate)
{
    uint8_t first[kBootSectorSize];
    uint8_t second[kBootSectorSize];
    auto read = [&reader](uint64_t offset, uint8_t* sector) {
        return reader.Seek(static_cast<int64_t>(offset), CFile::begin) == offset &&
               reader.Read(sector, kBootSectorSize) == kBootSectorSize;
    };
    if (!read(primary, first) || !read(candidate, second)) return false;
    // A candidate before the primary, or overlapping it, is not its backup.
    if (candidate < primary || candidate - primary < kBootSectorSize) return false;
    return AreSameBootSector(first, second);
}

bool CExFATBootSectorFileType1::IsTableStart(const uint8_t* bytes)
{
    // `bytes` must hold at least 8 bytes: the first two little-endian table entries.
    return Le32(bytes) == 0xFFFFFFF8 && Le32(bytes + 4) == 0xFFFFFFFF;
}

// Returns `offset`, or a start kBackupBootSector sectors earlier when the tables show that
// `sector` is a backup copy.
uint64_t CExFATBootSectorFileType1::VolumeStart(CFile& reader, uint64_t offset, const uint8_t* sector)
{
    const uint64_t bytesPerSector = uint64_t{1} << sector[BytesPerSectorShift];
    const uint64_t back = kBackupBootSector * bytesPerSector;
    // Too close to the start of the source for a main copy to lie before it.
    if (offset < back) return offset;
    auto read = [&reader](uint64_t at, uint8_t* bytes, uint32_t count) {
        return reader.Seek(static_cast<int64_t>(at), CFile::begin) == at && reader.Read(bytes, count) == count;
    };
    uint8_t main[kBootSectorSize];
    if (read(offset - back, main, kBootSectorSize) && IsAcceptableBootSector(main)) return offset;
    // Either table may hold the evidence (a volume may keep two).
    const uint64_t fatOffset = Le32(sector + FatOffset) * bytesPerSector;
    // FatOffset and FatLength count sectors; these are byte distances from a volume start.
    const uint64_t fatLength = Le32(sector + FatLength) * bytesPerSector;
    auto tablesAt = [&](uint64_t start) {
        uint8_t bytes[8];
        // At most two copies are looked at; with one table, only the first.
        for (uint32_t copy = 0; copy < sector[NumberOfFats] && copy < 2; ++copy)
            if (read(start + fatOffset + copy * fatLength, bytes, sizeof bytes) && IsTableStart(bytes)) return true;
        return false;
    };
    // The earlier start is taken only when a table begins at FatOffset from it and none does from
    // `offset` itself; otherwise `offset` stands.
    return tablesAt(offset - back) && !tablesAt(offset) ? offset - back : offset;
}

// With a null `texts`, OrEmpty supplies empty name and description texts for the registration.
CExFATBootSectorFileType2::CExFATBootSectorFileType2(CFileTypeManager* manager, CResManager* texts)
    : CExFATBootSectorFileType1(manager, texts, true, CResManager::OrEmpty(texts).m_strEmptyName,
                                CResManager::OrEmpty(texts).m_strEmptyDescription, u"", u"", kCategorySystem, 0)
{
}

// Analyse and Identify only reset the file's attributes; Analyse returns 1 and Identify 0,
// whatever the file holds.
int CExFATBootSectorFileType2::Analyse(CVirtualFile& file)
{
    ResetAttributes(file);
    return 1;
}

int CExFATBootSectorFileType2::Identify(CVirtualFile& file)
{
    ResetAttributes(file);
    return 0;
}

}  // namespace kvt
