#include "filesystems/fatcommon/FATCommonSys.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Communicator.h"
#include "filesystems/VolumeHost.h"
#include "filesystems/fatcommon/FATFile.h"
#include "filetypes/framework/FileType.h"
#include "findings/Options.h"
#include "storage/BitArray.h"
#include "storage/File.h"
#include "storage/VirtualFile.h"

namespace kvt {

CFATCommonSys::CFATCommonSys(CVolumeHost* host, CFile* reader, uint32_t sourceSectorSize)
    : CFileSys(host, reader, sourceSectorSize), m_nSourceSectorSize(sourceSectorSize ? sourceSectorSize : 512)
{
}

CFATCommonSys::~CFATCommonSys() = default;

namespace {

// A file found by content that the content stage left unreported because a deleted entry names it (the
// content stage reports such files only when lost files are not collected). Its names are still empty.
bool IsSuppressedContentFile(const CFileInfo* info)
{
    return info && info->m_pType && !info->m_bFoundThroughFileSystem && info->m_attributes.m_strText1.empty() &&
           info->m_attributes.m_strText2.empty();
}

}  // namespace

bool CFATCommonSys::ContainsOffset(uint64_t offset) const
{
    return m_nStartOffset <= offset && offset < m_nEndOffset;
}

uint32_t CFATCommonSys::GetBytesPerSector() const
{
    return m_nBytesPerSector;
}

uint64_t CFATCommonSys::GetSourceSectorCount() const
{
    return m_pReader ? m_pReader->GetLength() / m_nSourceSectorSize : 0;
}

bool CFATCommonSys::ReadBits(uint64_t bitPosition, uint32_t count, uint32_t& value)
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

bool CFATCommonSys::GetNextCluster(uint64_t cluster, uint64_t& next)
{
    const uint64_t bitOffset = cluster * m_nEntryBits;
    // The whole entry must lie inside the table, not only its first byte.
    if ((bitOffset + m_nEntryBits + 7) / 8 > m_nFATSize) return false;
    uint32_t value = 0;
    if (!ReadBits(m_nFATOffset * 8 + bitOffset, m_nEntryBits, value)) return false;
    next = value;
    return true;
}

bool CFATCommonSys::IsClusterAllocated(uint64_t cluster)
{
    uint64_t link = 0;
    return IsValidCluster(cluster) && GetNextCluster(cluster, link) && link != 0;
}

bool CFATCommonSys::ValidateAllocationTable()
{
    const uint64_t entries = m_nFATSize * 8 / m_nEntryBits;
    // From this value on an entry marks a bad cluster or the end of a chain.
    const uint32_t endLimit = m_nEntryBits == 32 ? 0x0FFFFFF7u : m_nEntryBits == 12 ? 0xFF7u : 0xFFF7u;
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

void CFATCommonSys::MarkBytesAnalysed(uint64_t start, uint64_t bytes, CBitArray* analysed)
{
    if (!analysed || bytes == 0 || m_nSourceSectorSize == 0) return;
    const uint64_t first = start / m_nSourceSectorSize;
    const uint64_t end =
        std::min({(start + bytes - 1) / m_nSourceSectorSize + 1, GetSourceSectorCount(), analysed->GetBitCount()});
    for (uint64_t s = first; s < end; ++s) analysed->SetBit(s);
}

void CFATCommonSys::MarkFolderClusters(uint64_t firstCluster, uint64_t size, bool contiguous, CBitArray* analysed)
{
    if (!analysed) return;
    CRunMap runMap;
    MapClusterChain(firstCluster, size, runMap, analysed, contiguous);
}

CFATCommonSys::TChainExtent CFATCommonSys::MapClusterChain(uint64_t firstCluster, uint64_t size, CRunMap& runMap,
                                                          CBitArray* analysed, bool contiguous)
{
    TChainExtent extent;
    const uint64_t clusterBytes = static_cast<uint64_t>(GetSectorsPerCluster()) * m_nBytesPerSector;
    if (clusterBytes == 0 || size == 0 || !IsValidCluster(firstCluster)) return extent;
    auto markAnalysed = [&](uint64_t start, uint64_t bytes) { MarkBytesAnalysed(start, bytes, analysed); };
    if (contiguous) {
        // One run of clusters: no longer than the entry's size, than the clusters left in the heap, than the
        // volume, and than the clusters the volume marks in use (a live file's clusters all are). Its length
        // is computed, never stepped through, so that a size of 2^62 costs nothing.
        const uint64_t wanted = size / clusterBytes + (size % clusterBytes != 0 ? 1 : 0);
        uint64_t clusters = std::min(wanted, GetClusterCount() + 2 - firstCluster);
        const uint64_t start = ClusterToSector(firstCluster) * m_nBytesPerSector;
        if (start >= m_nEndOffset) return extent;
        clusters = std::min(clusters, (m_nEndOffset - start) / clusterBytes);
        clusters = AllocatedRun(firstCluster, clusters);
        if (clusters == 0) return extent;
        extent.bytes = std::min(size, clusters * clusterBytes);
        markAnalysed(start, clusters * clusterBytes);
        return extent;
    }
    // No chain is longer than the volume has clusters.
    const uint64_t maxClusters = GetClusterCount() + 1;
    // A chain that loops ends where it comes back to a cluster it holds already. The jump back is kept in
    // the run map, as going on round the loop would write it (every later step would only write again what
    // the first round wrote); nothing else the loop would give is new, so the walk stops there.
    std::unordered_set<uint64_t> visited;
    uint64_t mapped = 0;
    uint64_t previousEnd = 0;  // byte just after the previous cluster
    bool hasPrevious = false;
    uint64_t cluster = firstCluster;
    for (uint64_t n = 0; n < maxClusters && IsValidCluster(cluster); ++n) {
        if (mapped >= size) break;
        const uint64_t start = ClusterToSector(cluster) * m_nBytesPerSector;
        if (!visited.insert(cluster).second) {
            if (hasPrevious && start != previousEnd)
                runMap[previousEnd / m_nSourceSectorSize - 1] = start / m_nSourceSectorSize;
            extent.looped = true;
            break;
        }
        markAnalysed(start, clusterBytes);
        if (hasPrevious && start != previousEnd)
            runMap[previousEnd / m_nSourceSectorSize - 1] = start / m_nSourceSectorSize;
        mapped += clusterBytes;
        previousEnd = start + clusterBytes;
        hasPrevious = true;
        uint64_t next = cluster + 1;
        if (!GetNextCluster(cluster, next)) break;
        cluster = next;
    }
    extent.bytes = std::min(size, mapped);
    return extent;
}

void CFATCommonSys::Report(const std::u16string& shortPath, const std::u16string& longPath, uint64_t position,
                     uint32_t attributes, uint64_t size, bool deleted, uint32_t recoverable, uint64_t creation,
                     uint64_t access, uint64_t write)
{
    m_pSource->ReportItem(shortPath, longPath, position, MakeAttributeData(attributes, size, creation, access, write),
                          deleted, recoverable);
}

uint64_t CFATCommonSys::ReportChainFile(const std::u16string& shortPath, const std::u16string& longPath,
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
    info->m_attributes.m_strText1 = shortName;
    info->m_attributes.m_strText2 = longName;
    info->m_attributes.m_nValue1 = creation;
    info->m_attributes.m_nValue2 = access;
    info->m_attributes.m_nValue3 = write;
    info->m_runMap.clear();
    // The file ends where its chain ends: an entry stating more (0xFFFFFFFF bytes for one cluster) never
    // makes the file run on into what follows. A chain that loops is read round its loop as far as the
    // entry states (the readers walk each jump once).
    const TChainExtent extent =
        MapClusterChain(firstCluster, size, info->m_runMap, contiguous ? nullptr : analysed, contiguous);
    uint64_t length = extent.looped ? size : extent.bytes;
    if (contiguous) {
        // A run whose entry states more than its clusters hold is not trusted to its end either: it also
        // ends where another found file begins (the next picture of a camera folder), and only its own
        // part is marked analysed, so that the files after it are read from their own sectors.
        if (length < size) {
            const uint64_t other = registry.NextPosition(position + 1);
            if (other != UINT64_MAX && other - position < length) length = other - position;
        }
        const uint64_t clusterBytes = static_cast<uint64_t>(GetSectorsPerCluster()) * m_nBytesPerSector;
        if (clusterBytes != 0)
            MarkBytesAnalysed(position, (length + clusterBytes - 1) / clusterBytes * clusterBytes, analysed);
    }
    info->m_result.uLength = length;
    info->m_nStatedSize = size;
    info->m_check = CFileInfo::ECheck::kUnchecked;
    info->m_bFoundThroughFileSystem = true;
    info->m_bDeleted = deleted;
    Report(shortName, longName, position, KVT_FILE_ATTRIBUTE_NORMAL, length, deleted, 100, creation, access, write);
    return 1;
}

void CFATCommonSys::AddDeletedEntry(uint64_t location, const std::u16string& shortPath, const std::u16string& longPath,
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

bool CFATCommonSys::EnterFolder(uint64_t position)
{
    return m_setWalkedFolders.insert(position).second;
}

bool CFATCommonSys::IsNamedExactly(uint64_t cluster)
{
    if (cluster > 0xFFFFFFFFULL) return false;
    const uint32_t key = static_cast<uint32_t>(cluster);
    if (CFileDirEntryInfoArray* group = m_mapDeletedEntries.Lookup(key); group && !group->empty()) return true;
    if (CFileDirEntryInfoArray* group = m_pSource->GetDirEntries().Lookup(key))
        for (const auto& entry : *group)
            if (!entry->IsDotEntry() && entry->m_nLocation != 0) return true;
    return false;
}

CFileDirEntryInfo* CFATCommonSys::FindEntryForOffset(uint64_t offset, const std::u16string& extension)
{
    if (m_nBytesPerSector == 0) return nullptr;
    uint64_t cluster = 0;
    if (!SectorToCluster(offset / m_nBytesPerSector, cluster) || cluster > 0xFFFFFFFFULL) return nullptr;
    CFileDirEntryInfoArray* group = m_mapDeletedEntries.Lookup(static_cast<uint32_t>(cluster));
    if ((!group || group->empty()) && HasLostHighWords() && cluster >= kClusterHighWordUnit && !IsNamedExactly(cluster)) {
        // Entries whose high cluster word was cleared on deletion; never for a cluster that another entry
        // names as it is.
        group = m_mapDeletedEntries.Lookup(static_cast<uint32_t>(cluster % kClusterHighWordUnit));
    }
    if (!group || group->empty()) return nullptr;
    return FindUnusedEntry(*group, extension);
}

CFileInfo* CFATCommonSys::FindSuppressedContentFile(uint32_t cluster, CFileInfoMap& registry)
{
    auto at = [&](uint64_t c) -> CFileInfo* {
        if (!IsValidCluster(c)) return nullptr;
        const uint64_t position = ClusterToSector(c) * m_nBytesPerSector;
        if (!ContainsOffset(position)) return nullptr;
        CFileInfo* info = registry.Lookup(position);
        return IsSuppressedContentFile(info) ? info : nullptr;
    };
    if (CFileInfo* info = at(cluster)) return info;
    if (cluster >= kClusterHighWordUnit || !HasLostHighWords()) return nullptr;
    // The entry may have lost its high cluster word on deletion.
    for (uint64_t high = 1; high <= 65535; ++high) {
        const uint64_t candidate = high * kClusterHighWordUnit + cluster;
        if (!IsValidCluster(candidate) || ClusterToSector(candidate) * m_nBytesPerSector >= m_nEndOffset) break;
        if (IsNamedExactly(candidate)) continue;
        if (CFileInfo* info = at(candidate)) return info;
    }
    return nullptr;
}

void CFATCommonSys::AdoptContentFile(CFileInfo& info, CFileDirEntryInfo& entry)
{
    const CScanOptions& options = m_pSource->GetOptions();
    const uint64_t clusterBytes = static_cast<uint64_t>(GetSectorsPerCluster()) * m_nBytesPerSector;
    const uint32_t sectorsPerCluster = static_cast<uint32_t>(std::max<uint64_t>(1, clusterBytes / m_nSourceSectorSize));
    // The extent as the content stage finds it for a file named by an entry: the entry's size bounds it.
    m_pSource->MeasureEntryFile(info, entry.m_nSize, sectorsPerCluster);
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

uint64_t CFATCommonSys::ReportUnattachedEntries(CFileInfoMap& registry)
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
