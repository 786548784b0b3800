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
#include "filesystems/fat/FATFile.h"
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
    : CFileSys(host, reader, sourceSectorSize), m_nSourceSectorSize(sourceSectorSize ? sourceSectorSize : 512)
{
    std::memset(m_bootSector, 0, sizeof(m_bootSector));
}

CFATSys::~CFATSys() = default;

// ---------------------------------------------------------------------------------------------------------
// Geometry

bool CFATSys::ContainsOffset(uint64_t offset) const
{
    return m_nStartOffset <= offset && offset < m_nEndOffset;
}

uint32_t CFATSys::GetBytesPerSector() const
{
    return m_nBytesPerSector;
}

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

uint64_t CFATSys::GetSourceSectorCount() const
{
    return m_pReader ? m_pReader->GetLength() / m_nSourceSectorSize : 0;
}

bool CFATSys::InitFromBootSector(uint64_t offset)
{
    if (!m_pReader || !CFATBootSectorFileType1::ReadBootSector(*m_pReader, offset, m_bootSector)) return false;
    const uint32_t bytesPerSector = Le16(m_bootSector + BPB_BytsPerSec);
    // A candidate that did not pass the boot-sector test may come here too; without a sector size no
    // geometry can be derived.
    if (bytesPerSector == 0) return false;
    m_nBytesPerSector = bytesPerSector;
    m_nStartSector = offset / bytesPerSector;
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

bool CFATSys::ReadBits(uint64_t bitPosition, uint32_t count, uint32_t& value)
{
    if (count == 0 || count > 32 || !m_pReader) return false;
    const uint64_t byteOffset = bitPosition / 8;
    const uint32_t shift = static_cast<uint32_t>(bitPosition % 8);
    const uint32_t bytes = (shift + count + 7) / 8;  // at most 5
    uint8_t buffer[8] = {};
    if (m_pReader->Seek(static_cast<int64_t>(byteOffset), CFile::begin) != byteOffset) return false;
    if (m_pReader->Read(buffer, bytes) != bytes) return false;
    uint64_t raw = 0;
    for (uint32_t i = 0; i < bytes; ++i) raw |= static_cast<uint64_t>(buffer[i]) << (8 * i);
    raw >>= shift;
    value = static_cast<uint32_t>(count == 32 ? raw : raw & ((1ULL << count) - 1));
    return true;
}

bool CFATSys::GetNextCluster(uint64_t cluster, uint64_t& next)
{
    const uint64_t bitOffset = cluster * m_nEntryBits;
    // The whole entry must lie inside the table, not only its first byte.
    if ((bitOffset + m_nEntryBits + 7) / 8 > m_nFATSize) return false;
    uint32_t value = 0;
    if (!ReadBits(m_nFATOffset * 8 + bitOffset, m_nEntryBits, value)) return false;
    next = value;
    return true;
}

bool CFATSys::IsClusterAllocated(uint64_t cluster)
{
    uint64_t link = 0;
    return IsValidCluster(cluster) && GetNextCluster(cluster, link) && link != 0;
}

bool CFATSys::ValidateAllocationTable()
{
    const uint64_t entries = m_nFATSize * 8 / m_nEntryBits;
    const uint32_t endLimit = m_bFAT32 ? 0x0FFFFFF7u : IsFAT12() ? 0xFF7u : 0xFFF7u;
    if (!m_pReader || entries == 0) return true;
    // An entry that cannot be read makes the table invalid; a table reaching past the source's end has one.
    if (m_nFATOffset + m_nFATSize > m_pReader->GetLength()) return false;

    // One bit per cluster number a link may name: links are below both the entry count and the end limit.
    const uint64_t limit = std::min<uint64_t>(entries, endLimit);
    std::vector<uint64_t> seen((limit + 63) / 64, 0);

    // The table is read in pieces that hold whole entries of every width (a multiple of 12 bytes).
    constexpr uint32_t kChunk = 65532;
    std::vector<uint8_t> chunk(kChunk + 8, 0);
    uint64_t chunkStart = 0;   // byte offset in the table of chunk[0]
    uint64_t chunkLength = 0;  // bytes of the table in chunk
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t bit = i * m_nEntryBits;
        const uint64_t byte = bit / 8;
        const uint32_t width = (bit % 8 + m_nEntryBits + 7) / 8;
        if (byte < chunkStart || byte + width > chunkStart + chunkLength) {
            chunkStart = byte;
            chunkLength = std::min<uint64_t>(kChunk, m_nFATSize - byte);
            if (chunkLength < width) return false;
            const uint64_t at = m_nFATOffset + chunkStart;
            if (m_pReader->Seek(static_cast<int64_t>(at), CFile::begin) != at) return false;
            if (m_pReader->Read(chunk.data(), static_cast<uint32_t>(chunkLength)) != chunkLength) return false;
        }
        const uint8_t* p = chunk.data() + (byte - chunkStart);
        uint32_t v;
        if (m_nEntryBits == 32)
            v = Le32(p);
        else if (m_nEntryBits == 16)
            v = Le16(p);
        else
            v = (i % 2 == 0) ? (Le16(p) & 0x0FFF) : (Le16(p) >> 4);
        if (v == 0 || v >= endLimit) continue;
        if (v < 2 || v >= entries) return false;
        uint64_t& word = seen[v / 64];
        const uint64_t mask = 1ULL << (v % 64);
        if (word & mask) return false;  // a cluster with two predecessors
        word |= mask;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Chains and found files

void CFATSys::MapClusterChain(uint64_t firstCluster, uint64_t size, CRunMap& runMap, CBitArray* analysed,
                              bool contiguous)
{
    const uint64_t clusterBytes = static_cast<uint64_t>(GetSectorsPerCluster()) * m_nBytesPerSector;
    if (clusterBytes == 0) return;
    const uint64_t sourceSectors = GetSourceSectorCount();
    // A chain that loops is cut after as many clusters as the volume has.
    const uint64_t maxClusters = GetClusterCount() + 1;
    uint64_t mapped = 0;
    uint64_t previousEnd = 0;  // byte just after the previous cluster
    bool hasPrevious = false;
    uint64_t cluster = firstCluster;
    for (uint64_t n = 0; n < maxClusters && IsValidCluster(cluster); ++n) {
        if (mapped >= size) break;
        const uint64_t start = ClusterToSector(cluster) * m_nBytesPerSector;
        if (analysed) {
            const uint64_t first = start / m_nSourceSectorSize;
            const uint64_t last = (start + clusterBytes - 1) / m_nSourceSectorSize;
            for (uint64_t s = first; s <= last && s < sourceSectors && s < analysed->GetBitCount(); ++s)
                analysed->SetBit(s);
        }
        if (hasPrevious && start != previousEnd)
            runMap[previousEnd / m_nSourceSectorSize - 1] = start / m_nSourceSectorSize;
        mapped += clusterBytes;
        previousEnd = start + clusterBytes;
        hasPrevious = true;
        uint64_t next = cluster + 1;
        if (!contiguous && !GetNextCluster(cluster, next)) break;
        cluster = next;
    }
}

void CFATSys::Report(const std::u16string& shortPath, const std::u16string& longPath, uint64_t position,
                     uint32_t attributes, uint64_t size, bool deleted, uint32_t recoverable, uint64_t creation,
                     uint64_t access, uint64_t write)
{
    m_pSource->ReportItem(shortPath, longPath, position, MakeAttributeData(attributes, size, creation, access, write),
                          deleted, recoverable);
}

uint64_t CFATSys::ReportChainFile(const std::u16string& shortPath, const std::u16string& longPath,
                                  uint64_t firstCluster, uint64_t size, bool deleted, uint64_t creation,
                                  uint64_t access, uint64_t write, CBitArray* analysed, CFileInfoMap& registry,
                                  bool contiguous)
{
    const CScanOptions& options = m_pSource->GetOptions();
    const uint64_t position = ClusterToSector(firstCluster) * m_nBytesPerSector;
    CFileInfo* info = registry.Lookup(position);
    if (!info) {
        if (!ContainsOffset(position) || !options.bCollectAllOtherTypeFile) return 0;
        CFileType* unknown = m_pSource->GetUnknownType();
        info = registry.SetAt(position, std::make_unique<CFileInfo>(unknown, position));
    } else if (info->m_bFoundThroughFileSystem) {
        // Two entries sharing a first cluster (a cross-link): the item has its names and is reported already.
        return 0;
    }
    // Everything the host may ask about is in place before the item is reported.
    std::u16string shortName = shortPath, longName = longPath;
    if (options.bFixIncorrectFileExt && info->m_pType) {
        info->m_pType->FixExtension(shortName);
        info->m_pType->FixExtension(longName);
    }
    info->m_result.uLength = size;
    info->m_attributes.m_strText1 = shortName;
    info->m_attributes.m_strText2 = longName;
    info->m_attributes.m_nValue1 = creation;
    info->m_attributes.m_nValue2 = access;
    info->m_attributes.m_nValue3 = write;
    info->m_runMap.clear();
    MapClusterChain(firstCluster, size, info->m_runMap, analysed, contiguous);
    info->m_bFoundThroughFileSystem = true;
    Report(shortName, longName, position, KVT_FILE_ATTRIBUTE_NORMAL, size, deleted, 100, creation, access, write);
    return 1;
}

void CFATSys::AddDeletedEntry(uint64_t location, const std::u16string& shortPath, const std::u16string& longPath,
                              uint32_t firstCluster, uint64_t size, uint64_t creation, uint64_t access, uint64_t write)
{
    auto record = std::make_unique<CFileDirEntryInfo>();
    record->m_strShortPath = shortPath;
    record->m_strLongPath = longPath;
    record->m_nStartCluster = firstCluster;
    record->m_nSize = size;
    record->m_nCreationTime = creation;
    record->m_nAccessTime = access;
    record->m_nWriteTime = write;
    record->m_nLocation = location;
    record->m_bDeleted = true;
    m_mapDeletedEntries.Add(firstCluster, std::move(record));
}

// ---------------------------------------------------------------------------------------------------------
// Folder walk

bool CFATSys::EnterFolder(uint64_t position)
{
    return m_setWalkedFolders.insert(position).second;
}

uint64_t CFATSys::WalkFromRoot()
{
    m_mapDeletedEntries.RemoveAll();
    m_setWalkedFolders.clear();
    if (m_bFAT32) {
        CFATFile root;
        if (!root.OpenChain(m_pReader, m_nSourceSectorSize, this, GetRootCluster(), 0)) return 0;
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
    const bool deleted = IsDeletedEntry(entry);
    const bool prevIsLong = hasPrev && IsLongNameEntry(prev);

    if (IsLongNameEntry(entry)) {
        if (!deleted || options.bCollectDeletedFile || options.bCollectDeletedDirectory)
            longName.Add(entry, !hasPrev, prevIsLong);
        return 0;
    }
    // A short entry ends whatever long name came before it.
    const std::u16string gathered = longName.Take(prev, prevIsLong, entry);
    longName.Clear();

    if (IsLabelEntry(entry)) return 0;
    const bool folder = IsFolderEntry(entry);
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
    const uint32_t firstCluster = GetFirstCluster(entry);
    const uint64_t size = Le32(entry + DIR_FileSize);
    const uint64_t creation = GetEntryCreationTime(entry);
    const uint64_t access = GetEntryAccessTime(entry);
    const uint64_t write = GetEntryWriteTime(entry);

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
    } else if (HasLostHighWords() && firstCluster < 65536) {
        // FAT12 and FAT16 entries have no high word to lose.
        for (uint64_t high = 1; high <= 65535; ++high) {
            const uint64_t candidate = high * 65536 + firstCluster;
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
    CFileType* type = GetDirEntryFileType();
    const CScanOptions& options = m_pSource->GetOptions();
    const uint64_t clusterBytes = static_cast<uint64_t>(GetSectorsPerCluster()) * m_nBytesPerSector;
    const uint32_t sectorsPerCluster = static_cast<uint32_t>(std::max<uint64_t>(1, clusterBytes / m_nSourceSectorSize));
    CRunMap runMap;
    SeedDeletedFolderRunMap(position, runMap);
    TAnalysisResult result;
    CFileAttributes attributes;
    m_pSource->ReconstructRunMap(*type, *m_pReader, position, runMap, result, attributes, m_nSourceSectorSize,
                      sectorsPerCluster, analysed, options.dwReparseCount);
    // The folder is as long as its entries were verified.
    const uint64_t length = result.uGoodEnd;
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

bool CFATSys::IsNamedExactly(uint64_t cluster)
{
    if (cluster > 0xFFFFFFFFULL) return false;
    const uint32_t key = static_cast<uint32_t>(cluster);
    if (CFileDirEntryInfoArray* group = m_mapDeletedEntries.Lookup(key); group && !group->empty()) return true;
    if (CFileDirEntryInfoArray* group = m_pSource->GetDirEntries().Lookup(key))
        for (const auto& entry : *group)
            if (!entry->IsDotEntry() && entry->m_nLocation != 0) return true;
    return false;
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

CFileDirEntryInfo* CFATSys::FindEntryForOffset(uint64_t offset, const std::u16string& extension)
{
    if (m_nBytesPerSector == 0) return nullptr;
    uint64_t cluster = 0;
    if (!SectorToCluster(offset / m_nBytesPerSector, cluster) || cluster > 0xFFFFFFFFULL) return nullptr;
    CFileDirEntryInfoArray* group = m_mapDeletedEntries.Lookup(static_cast<uint32_t>(cluster));
    if ((!group || group->empty()) && HasLostHighWords() && cluster >= 65536 && !IsNamedExactly(cluster)) {
        // Entries whose high cluster word was cleared on deletion; never for a cluster that another entry
        // names as it is.
        group = m_mapDeletedEntries.Lookup(static_cast<uint32_t>(cluster % 65536));
    }
    if (!group || group->empty()) return nullptr;
    return FindUnusedEntry(*group, extension);
}

namespace {

// A file found by content that the content stage left unreported because a deleted entry names it (the
// content stage reports such files only when lost files are not collected). Its names are still empty.
bool IsSuppressedContentFile(const CFileInfo* info)
{
    return info && info->m_pType && !info->m_bFoundThroughFileSystem && info->m_attributes.m_strText1.empty() &&
           info->m_attributes.m_strText2.empty();
}

}  // namespace

CFileInfo* CFATSys::FindSuppressedContentFile(uint32_t cluster, CFileInfoMap& registry)
{
    auto at = [&](uint64_t c) -> CFileInfo* {
        if (!IsValidCluster(c)) return nullptr;
        const uint64_t position = ClusterToSector(c) * m_nBytesPerSector;
        if (!ContainsOffset(position)) return nullptr;
        CFileInfo* info = registry.Lookup(position);
        return IsSuppressedContentFile(info) ? info : nullptr;
    };
    if (CFileInfo* info = at(cluster)) return info;
    if (cluster >= 65536 || !HasLostHighWords()) return nullptr;
    // The entry may have lost its high cluster word on deletion.
    for (uint64_t high = 1; high <= 65535; ++high) {
        const uint64_t candidate = high * 65536 + cluster;
        if (!IsValidCluster(candidate) || ClusterToSector(candidate) * m_nBytesPerSector >= m_nEndOffset) break;
        if (IsNamedExactly(candidate)) continue;
        if (CFileInfo* info = at(candidate)) return info;
    }
    return nullptr;
}

void CFATSys::AdoptContentFile(CFileInfo& info, CFileDirEntryInfo& entry)
{
    const CScanOptions& options = m_pSource->GetOptions();
    CBitArray* analysed = m_pSource->GetAnalysed();
    const uint64_t clusterBytes = static_cast<uint64_t>(GetSectorsPerCluster()) * m_nBytesPerSector;
    const uint32_t sectorsPerCluster = static_cast<uint32_t>(std::max<uint64_t>(1, clusterBytes / m_nSourceSectorSize));
    // The extent as the content stage finds it for a file named by an entry: the entry's size bounds it.
    info.m_result.uSizeLimit = entry.m_nSize;
    m_pSource->ReconstructRunMap(*info.m_pType, *m_pReader, info.m_nPosition, info.m_runMap, info.m_result,
                      info.m_attributes, m_nSourceSectorSize, sectorsPerCluster, analysed, options.dwReparseCount);
    info.m_result.uLength = info.m_result.uExtendedTo;
    std::u16string shortPath = entry.m_strShortPath, longPath = entry.m_strLongPath;
    if (options.bFixIncorrectFileExt) {
        info.m_pType->FixExtension(shortPath);
        info.m_pType->FixExtension(longPath);
    }
    info.m_attributes.m_strText1 = shortPath;
    info.m_attributes.m_strText2 = longPath;
    info.m_attributes.m_nValue1 = entry.m_nCreationTime;
    info.m_attributes.m_nValue2 = entry.m_nAccessTime;
    info.m_attributes.m_nValue3 = entry.m_nWriteTime;
    info.m_bFoundThroughFileSystem = true;
    Report(shortPath, longPath, info.m_nPosition, KVT_FILE_ATTRIBUTE_NORMAL, info.m_result.uLength, true, 100,
           entry.m_nCreationTime, entry.m_nAccessTime, entry.m_nWriteTime);
    entry.m_bUsed = true;
}

uint64_t CFATSys::ReportUnattachedEntries(CFileInfoMap& registry)
{
    const CCommunicator& comm = m_pSource->GetCommunicator();
    const uint64_t clusterBytes = static_cast<uint64_t>(GetSectorsPerCluster()) * m_nBytesPerSector;
    const uint32_t sectorsPerCluster = static_cast<uint32_t>(std::max<uint64_t>(1, clusterBytes / m_nSourceSectorSize));
    uint64_t count = 0;
    for (auto& group : m_mapDeletedEntries.GetGroups()) {
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        const uint32_t cluster = group.first;
        for (auto& entry : group.second) {
            if (entry->m_bUsed) continue;
            // A file found by content that this entry names but that nothing reported yet is reported with
            // the entry's names; otherwise it would be lost, since the entry's position holds a found file.
            if (CFileInfo* content = FindSuppressedContentFile(cluster, registry)) {
                AdoptContentFile(*content, *entry);
                ++count;
                continue;
            }
            // An entry without a valid first cluster (an empty file) names no data on the volume.
            if (!IsValidCluster(cluster)) continue;
            const uint64_t position = ClusterToSector(cluster) * m_nBytesPerSector;
            if (!ContainsOffset(position)) continue;
            if (registry.Lookup(position)) continue;
            // A cluster that a live file holds now, or that a listed file's extent covers, is not the
            // deleted file's any more.
            if (IsClusterAllocated(cluster)) continue;
            if (CBitArray* analysed = m_pSource->GetAnalysed()) {
                const uint64_t bit = position / m_nSourceSectorSize;
                if (bit < analysed->GetBitCount() && analysed->TestBit(bit)) continue;
            }
            if (m_pSource->ReportEntryFile(*entry, position, sectorsPerCluster, true)) ++count;
        }
    }
    return count;
}

}  // namespace kvt
