#include "filesystems/fat/FATSys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/Communicator.h"
#include "filesystems/FolderWalk.h"
#include "filesystems/VolumeHost.h"
#include "filesystems/fat/FATBootSector.h"
#include "filesystems/fat/FATCameraNames.h"
#include "filesystems/fat/FATDirEntry.h"
#include "filesystems/fatcommon/FATFile.h"
#include "filesystems/fat/FATFolderChains.h"
#include "filesystems/fat/FATLayout.h"
#include "findings/Options.h"
#include "platform/Text.h"
#include "storage/BitArray.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

using namespace fat;

CFATSys::CFATSys(CVolumeHost* host, CFile* reader, uint32_t sourceSectorSize)
    : CFATCommonSys(host, reader, sourceSectorSize)
{
    std::memset(m_bootSector, 0, sizeof(m_bootSector));
}

CFATSys::~CFATSys() = default;

// ---------------------------------------------------------------------------------------------------------
// Geometry

uint32_t CFATSys::GetSectorsPerCluster() const
{
    return m_bootSector[BPB_SecPerClus];
}

uint64_t CFATSys::GetRootCluster() const
{
    return Le32(m_bootSector + BPB_RootClus);
}

uint64_t CFATSys::GetTotalSectors() const
{
    const uint16_t total16 = Le16(m_bootSector + BPB_TotSec16);
    return total16 != 0 ? total16 : Le32(m_bootSector + BPB_TotSec32);
}

uint64_t CFATSys::GetRootFolderSector() const
{
    const uint64_t tableSectors = m_bFAT32 ? Le32(m_bootSector + BPB_FATSz32) : Le16(m_bootSector + BPB_FATSz16);
    return m_nStartSector + Le16(m_bootSector + BPB_RsvdSecCnt) + m_bootSector[BPB_NumFATs] * tableSectors;
}

uint64_t CFATSys::GetRootFolderBytes() const
{
    return m_bFAT32 ? 0 : static_cast<uint64_t>(Le16(m_bootSector + BPB_RootEntCnt)) * kDirEntrySize;
}

uint64_t CFATSys::GetDataStartSector() const
{
    // FAT12 and FAT16 keep the root folder in a fixed region after the tables; cluster 2 follows it.
    const uint64_t rootSectors =
        m_nBytesPerSector == 0 ? 0 : (GetRootFolderBytes() + m_nBytesPerSector - 1) / m_nBytesPerSector;
    return GetRootFolderSector() + rootSectors;
}

uint64_t CFATSys::GetClusterCount() const
{
    const uint32_t spc = GetSectorsPerCluster();
    const uint64_t end = m_nStartSector + GetTotalSectors();
    const uint64_t data = GetDataStartSector();
    return spc == 0 || end <= data ? 0 : (end - data) / spc;
}

bool CFATSys::IsValidCluster(uint64_t cluster) const
{
    if (cluster <= 1) return false;
    if (m_bFAT32) return cluster < 0x0FFFFFF8 && cluster != 0x0FFFFFF7;
    if (IsFAT12()) return cluster < 0xFF8 && cluster != 0xFF7;
    return cluster < 0xFFF8 && cluster != 0xFFF7;
}

uint64_t CFATSys::ClusterToSector(uint64_t cluster) const
{
    if (cluster < 2) return kNoSector;
    return (cluster - 2) * GetSectorsPerCluster() + GetDataStartSector();
}

bool CFATSys::SectorToCluster(uint64_t sector, uint64_t& cluster) const
{
    const uint32_t spc = GetSectorsPerCluster();
    if (spc == 0) return false;
    const uint64_t data = GetDataStartSector();
    if (sector < data || sector >= m_nStartSector + GetTotalSectors()) return false;
    cluster = (sector - data) / spc + 2;
    return true;
}

bool CFATSys::InitFromBootSector(uint64_t offset)
{
    if (!m_pReader || !CFATBootSectorFileType1::ReadBootSector(*m_pReader, offset, m_bootSector)) return false;
    const uint32_t bytesPerSector = Le16(m_bootSector + BPB_BytsPerSec);
    // A candidate that did not pass the boot-sector test may come here too; without a sector size no
    // geometry can be derived.
    if (bytesPerSector == 0) return false;
    m_nBytesPerSector = bytesPerSector;
    // A volume whose boot sector is gone is found through the copy a few sectors in; it begins before it.
    const uint64_t start = CFATBootSectorFileType1::IsAcceptableBootSector(m_bootSector)
                               ? CFATBootSectorFileType1::VolumeStart(*m_pReader, offset, m_bootSector)
                               : offset;
    m_nStartSector = start / bytesPerSector;
    m_bFAT32 = Le16(m_bootSector + BPB_RootEntCnt) == 0;
    const uint64_t tableSectors = m_bFAT32 ? Le32(m_bootSector + BPB_FATSz32) : Le16(m_bootSector + BPB_FATSz16);
    m_nFATOffset = (m_nStartSector + Le16(m_bootSector + BPB_RsvdSecCnt)) * bytesPerSector;
    m_nFATSize = tableSectors * bytesPerSector;
    m_nStartOffset = m_nStartSector * bytesPerSector;
    m_nEndOffset = (m_nStartSector + GetTotalSectors()) * bytesPerSector;
    // FAT12 packs two entries into three bytes; it is told from FAT16 by its cluster count, as every FAT
    // driver does.
    m_nEntryBits = m_bFAT32 ? 32 : 16;
    if (!m_bFAT32 && GetClusterCount() < 4085) m_nEntryBits = 12;
    m_mapDeletedEntries.RemoveAll();
    m_setWalkedFolders.clear();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Allocation table

// ---------------------------------------------------------------------------------------------------------
// Chains and found files

// ---------------------------------------------------------------------------------------------------------
// Folder walk

uint64_t CFATSys::WalkFromRoot()
{
    m_mapDeletedEntries.RemoveAll();
    m_setWalkedFolders.clear();
    if (m_bFAT32) {
        CFATFile root;
        if (!root.OpenChain(m_pReader, m_nSourceSectorSize, this, GetRootCluster(), 0)) return 0;
        MarkFolderClusters(GetRootCluster(), kMaxFolderBytes, false, m_pSource->GetAnalysed());
        EnterFolder(root.GetStartOffset());
        return EnumerateDirectory(root, u"\\", m_pSource->GetAnalysed(), m_pSource->GetRegistry());
    }
    // FAT12 and FAT16: the root folder is the fixed region of RootEntCnt entries after the tables.
    const uint64_t rootOffset = GetRootFolderSector() * m_nBytesPerSector;
    const uint64_t rootBytes = GetRootFolderBytes();
    if (!m_pReader || rootBytes == 0 || rootOffset >= m_pReader->GetLength()) return 0;
    CVirtualFile root;
    if (!root.Open(m_pReader, rootOffset, nullptr, m_nSourceSectorSize, 1, nullptr, false)) return 0;
    root.GetResult().uSizeLimit = rootBytes;
    EnterFolder(rootOffset);
    return EnumerateDirectory(root, u"\\", m_pSource->GetAnalysed(), m_pSource->GetRegistry());
}

uint64_t CFATSys::EnumerateDirectory(CVirtualFile& folder, const std::u16string& parentPath, CBitArray* analysed,
                                     CFileInfoMap& registry)
{
    if (m_nDepth >= kMaxFolderDepth) return 0;
    CWalkDepthGuard depth(m_nDepth);
    const CCommunicator& comm = m_pSource->GetCommunicator();
    folder.Seek(0, CFile::begin);
    uint8_t prev[kDirEntrySize] = {};
    uint8_t entry[kDirEntrySize];
    bool hasPrev = false;
    CLongNameGatherer longName;
    TFolderSiblings siblings{folder, false, {}};
    uint64_t count = 0;
    // A folder whose chain loops comes back to slots it has read: the walk ends there.
    std::unordered_set<uint64_t> slotsRead;
    for (uint64_t index = 0; index < kMaxFolderEntries; ++index) {
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        const uint64_t location = folder.GetSourceOffset();
        if (!slotsRead.insert(location).second) break;
        if (folder.Read(entry, kDirEntrySize) < kDirEntrySize || IsEndMarker(entry)) break;
        count += ProcessEntry(entry, prev, hasPrev, location, parentPath, longName, siblings, analysed, registry);
        std::memcpy(prev, entry, kDirEntrySize);
        hasPrev = true;
    }
    return count;
}

const std::vector<TShortNameBytes>& CFATSys::GetFolderSiblings(TFolderSiblings& siblings)
{
    if (siblings.read) return siblings.names;
    siblings.read = true;
    CVirtualFile& folder = siblings.folder;
    const uint64_t resume = folder.GetPosition();
    folder.Seek(0, CFile::begin);
    uint8_t prev[kDirEntrySize] = {};
    uint8_t entry[kDirEntrySize];
    bool hasPrev = false;
    // The same bounds as the walk: the largest folder, and no slot read twice along a looping chain.
    std::unordered_set<uint64_t> slotsRead;
    for (uint64_t index = 0; index < kMaxFolderEntries; ++index) {
        if (!slotsRead.insert(folder.GetSourceOffset()).second) break;
        if (folder.Read(entry, kDirEntrySize) < kDirEntrySize || IsEndMarker(entry)) break;
        CollectSiblingName(hasPrev ? prev : nullptr, entry, siblings.names);
        std::memcpy(prev, entry, kDirEntrySize);
        hasPrev = true;
    }
    folder.Seek(static_cast<int64_t>(resume), CFile::begin);
    return siblings.names;
}

uint64_t CFATSys::ProcessEntry(const uint8_t* entry, const uint8_t* prev, bool hasPrev, uint64_t location,
                               const std::u16string& parentPath, CLongNameGatherer& longName,
                               TFolderSiblings& siblings, CBitArray* analysed, CFileInfoMap& registry)
{
    const CScanOptions& options = m_pSource->GetOptions();
    const TFATEntry e = DecodeFATEntry(entry);
    const bool prevIsLong = hasPrev && IsLongNameEntry(prev);

    if (e.longName) {
        if (!e.deleted || options.bCollectDeletedFile || options.bCollectDeletedDirectory)
            longName.Add(entry, !hasPrev, prevIsLong);
        return 0;
    }
    // A short entry ends whatever long name came before it.
    const std::u16string gathered = longName.Take(prev, prevIsLong, entry);
    longName.Clear();

    if (e.label) return 0;
    const bool deleted = e.deleted, folder = e.folder;
    if (deleted && !(folder ? options.bCollectDeletedDirectory : options.bCollectDeletedFile)) return 0;

    // A deleted entry gets back the first letter that the deletion mark replaced when its long-name checksum
    // or its siblings decide it; the siblings are read only when the checksum does not.
    uint8_t deletedFirst = 0;
    if (deleted) {
        if (prevIsLong && IsDeletedEntry(prev)) deletedFirst = FirstByteFromChecksum(entry, prev[DIR_CrtTimeTenth]);
        if (deletedFirst == 0) deletedFirst = RecoverDeletedFirstByte(entry, nullptr, GetFolderSiblings(siblings));
    }
    const std::u16string shortName = GetShortName(entry, deletedFirst);
    const std::u16string parent = WithSeparator(parentPath);
    const std::u16string shortPath = parent + shortName;
    // A long name whose checksum does not match is not this entry's; the entry keeps its short name then.
    std::u16string longPath = gathered.empty() ? shortPath : parent + gathered;
    // A camera's name in a camera's folder whose names are all deleted gets its first letter back by the
    // camera's naming rule; the short name keeps what the medium holds, so that the guess shows.
    if (deleted && gathered.empty() && deletedFirst == 0)
        if (const char16_t letter = GuessCameraFirstLetter(shortName, PathNamePart(parentPath), folder)) {
            std::u16string guessed = shortName;
            guessed[0] = letter;
            longPath = parent + guessed;
        }
    const uint32_t firstCluster = e.firstCluster;
    const uint64_t size = e.size;
    const uint64_t creation = e.creation, access = e.access, write = e.write;

    if (deleted && folder)
        return RecoverDeletedFolder(shortPath, longPath, firstCluster, creation, access, write, analysed, registry);
    if (deleted) {
        AddDeletedEntry(location, shortPath, longPath, firstCluster, size, creation, access, write);
        return 0;
    }
    if (!folder && firstCluster == 0 && size == 0) {
        Report(shortPath, longPath, 0, KVT_FILE_ATTRIBUTE_NORMAL, 0, false, 100, creation, access, write);
        return 1;
    }
    if (!IsValidCluster(firstCluster)) return 0;
    if (!folder)
        return ReportChainFile(shortPath, longPath, firstCluster, size, false, creation, access, write, analysed,
                               registry);

    if (shortName == u"." || shortName == u"..") return 0;
    const uint64_t position = ClusterToSector(firstCluster) * m_nBytesPerSector;
    // A folder met before on this walk (a chain pointing back at an ancestor, or two entries of one folder)
    // is neither reported again nor walked again.
    if (!EnterFolder(position)) return 0;
    Report(shortPath, longPath, position, KVT_FILE_ATTRIBUTE_DIRECTORY, 0, false, 0, creation, access, write);
    CFATFile sub;
    if (!sub.OpenChain(m_pReader, m_nSourceSectorSize, this, firstCluster, 0)) return 1;
    MarkFolderClusters(firstCluster, kMaxFolderBytes, false, analysed);
    return 1 + EnumerateDirectory(sub, longPath, analysed, registry);
}

// ---------------------------------------------------------------------------------------------------------
// Deleted folders

bool CFATSys::IsUsableFolderStart(uint64_t cluster, CBitArray* analysed)
{
    if (!IsValidCluster(cluster)) return false;
    const uint64_t sector = ClusterToSector(cluster);
    if (sector == kNoSector) return false;
    const uint64_t offset = sector * m_nBytesPerSector;
    if (!m_pReader || offset >= m_pReader->GetLength()) return false;
    if (analysed) {
        const uint64_t bit = offset / m_nSourceSectorSize;
        if (bit < analysed->GetBitCount() && analysed->TestBit(bit)) return false;
    }
    if (!ContainsOffset(offset)) return false;
    // A cluster the table gives to a live chain belongs to a live file or folder, not to a deleted folder.
    uint64_t link = 0;
    if (GetNextCluster(cluster, link) && link != 0) return false;
    CFileType* type = GetDirEntryFileType();
    return type && type->CheckStart(*m_pReader, offset) == 0;
}

uint64_t CFATSys::RecoverDeletedFolder(const std::u16string& shortPath, const std::u16string& longPath,
                                       uint32_t firstCluster, uint64_t creation, uint64_t access, uint64_t write,
                                       CBitArray* analysed, CFileInfoMap& registry)
{
    // The stored first cluster is often wrong: many FAT32 implementations clear its high word on deletion.
    uint64_t start = 0;
    if (IsUsableFolderStart(firstCluster, analysed)) {
        start = firstCluster;
    } else if (HasLostHighWords() && firstCluster < kClusterHighWordUnit) {
        // FAT12 and FAT16 entries have no high word to lose.
        for (uint64_t high = 1; high <= 65535; ++high) {
            const uint64_t candidate = high * kClusterHighWordUnit + firstCluster;
            // Higher candidates lie further out: once one is beyond the volume, all the rest are.
            const uint64_t sector = ClusterToSector(candidate);
            if (!IsValidCluster(candidate) || sector == kNoSector || sector * m_nBytesPerSector >= m_nEndOffset) break;
            if (IsNamedExactly(candidate)) continue;
            if (IsUsableFolderStart(candidate, analysed)) {
                start = candidate;
                break;
            }
        }
    }
    if (start == 0) {
        Report(shortPath, longPath, 0, KVT_FILE_ATTRIBUTE_DIRECTORY, 0, true, 0, creation, access, write);
        return 0;
    }

    const uint64_t position = ClusterToSector(start) * m_nBytesPerSector;
    if (!EnterFolder(position)) return 0;
    const uint64_t clusterBytes = static_cast<uint64_t>(GetSectorsPerCluster()) * m_nBytesPerSector;
    const uint32_t sectorsPerCluster = static_cast<uint32_t>(std::max<uint64_t>(1, clusterBytes / m_nSourceSectorSize));
    // The folder's entries judged as a file of the directory-entry type, read through the clusters that
    // continue it.
    CFileInfo content(GetDirEntryFileType(), position);
    SeedDeletedFolderRunMap(position, content.m_runMap);
    m_pSource->ReconstructRunMap(content, sectorsPerCluster);
    CRunMap& runMap = content.m_runMap;
    // The folder is as long as its entries were verified.
    const uint64_t length = content.m_result.uGoodEnd;
    if (analysed && length > 0) {
        CVirtualFile marker;
        if (marker.Open(m_pReader, position, &runMap, m_nSourceSectorSize, sectorsPerCluster, nullptr, false))
            marker.MarkSectorsAnalysed(length, *analysed);
    }
    Report(shortPath, longPath, position, KVT_FILE_ATTRIBUTE_DIRECTORY, 0, true, 0, creation, access, write);
    if (length == 0) return 0;
    CVirtualFile folder;
    if (!folder.Open(m_pReader, position, &runMap, m_nSourceSectorSize, sectorsPerCluster, nullptr, false)) return 0;
    folder.GetResult().uSizeLimit = length;
    return EnumerateDirectory(folder, longPath, analysed, registry);
}

void CFATSys::SeedDeletedFolderRunMap(uint64_t position, CRunMap& runMap)
{
    if (!m_pChains || m_nBytesPerSector == 0) return;
    const auto& fragments = m_pChains->Fragments();
    const size_t at = m_pChains->FragmentAt(position);
    if (at == CFATFolderChains::kNone || fragments[at].start != position || !fragments[at].head) return;
    const uint64_t bytesPerSector = m_nBytesPerSector;
    const uint64_t clusterBytes = GetSectorsPerCluster() * bytesPerSector;
    const std::vector<size_t> folder = m_pChains->FolderOf(at);
    for (size_t i = 0; i + 1 < folder.size(); ++i) {
        const CFATFolderChains::TFragment& from = fragments[folder[i]];
        const CFATFolderChains::TFragment& to = fragments[folder[i + 1]];
        uint64_t fromCluster = 0, toCluster = 0, link = 0;
        if (!SectorToCluster((from.end - 1) / bytesPerSector, fromCluster) ||
            !SectorToCluster(to.start / bytesPerSector, toCluster))
            break;
        const uint64_t fromEnd = ClusterToSector(fromCluster) * bytesPerSector + clusterBytes;
        // A sector the recogniser did not take split one cluster into two fragments: read on.
        if (to.start < fromEnd) continue;
        // The folder goes on only at the start of a cluster that no live chain holds.
        if (ClusterToSector(toCluster) * bytesPerSector != to.start) break;
        if (GetNextCluster(toCluster, link) && link != 0) break;
        if (to.start == fromEnd) continue;
        runMap[fromEnd / m_nSourceSectorSize - 1] = to.start / m_nSourceSectorSize;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Deleted entries

}  // namespace kvt
