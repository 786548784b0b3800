/*
 * Reads an exFAT volume's geometry from its boot sector, maps clusters to sectors through the
 * allocation table and the allocation bitmap, and walks the folder tree from the root, reporting
 * live files and folders and gathering deleted ones. InitFromBootSector must succeed first: it
 * fills the offsets every other method uses and clears the walk's state. The bitmap's location is
 * taken from the root folder's bitmap entry, so until the root has been read IsClusterFree answers
 * free and AllocatedRun returns its maximum. EnumerateDirectory groups slots into entry sets and
 * hands each to ProcessEntrySet, which recurses into live subfolders through EnumerateDirectory
 * and into deleted ones through RecoverDeletedFolder.
 */
#include "filesystems/exfat/ExFATSys.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/Communicator.h"
#include "filesystems/FolderWalk.h"
#include "filesystems/VolumeHost.h"
#include "filesystems/exfat/ExFATBootSector.h"
#include "filesystems/exfat/ExFATLayout.h"
#include "filesystems/fatcommon/FATFile.h"
#include "findings/Options.h"
#include "storage/BitArray.h"
#include "storage/File.h"

namespace kvt {

using namespace exfat;

// ---------------------------------------------------------------------------------------------------------
// Geometry

bool CExFATSys::InitFromBootSector(uint64_t offset)
{
    // Cleared first so that a failed read leaves no bytes of an earlier sector for the getters
    // that read m_exfatBootSector.
    std::memset(m_exfatBootSector, 0, sizeof(m_exfatBootSector));
    if (!m_pReader) return false;
    // Both the seek and a full read of the sector must succeed; a short read rejects the
    // candidate.
    if (m_pReader->Seek(static_cast<int64_t>(offset), CFile::begin) != offset) return false;
    if (m_pReader->Read(m_exfatBootSector, kBootSectorSize) != kBootSectorSize) return false;
    // Only a sector that passes the boot-sector test gives shifts and lengths that can be computed with.
    if (!CExFATBootSectorFileType1::IsAcceptableBootSector(m_exfatBootSector)) return false;
    const uint32_t bytesPerSector = 1u << m_exfatBootSector[BytesPerSectorShift];
    // A volume whose main boot sector is gone is found through its backup; it begins 12 sectors before it.
    const uint64_t startSector = CExFATBootSectorFileType1::VolumeStart(*m_pReader, offset, m_exfatBootSector) / bytesPerSector;
    // VolumeLength counts sectors, not bytes.
    const uint64_t volumeLength = Le64(m_exfatBootSector + VolumeLength);
    // Rejects a length whose end, (volumeLength + startSector) * bytesPerSector, would not fit in
    // 64 bits; it is checked before any m_n geometry field is set, so a rejected sector leaves
    // those fields as they were.
    if (volumeLength > UINT64_MAX / bytesPerSector - startSector) return false;
    m_nBytesPerSector = bytesPerSector;
    m_nStartSector = startSector;
    // Every exFAT table entry is 32 bits wide.
    m_nEntryBits = 32;
    // FatOffset is counted from the volume's start, so the start sector is added before scaling: a
    // start of 2048, FatOffset 128 and 512-byte sectors put the table at byte 1,114,112.
    m_nFATOffset = (startSector + Le32(m_exfatBootSector + FatOffset)) * bytesPerSector;
    m_nFATSize = static_cast<uint64_t>(Le32(m_exfatBootSector + FatLength)) * bytesPerSector;
    m_nStartOffset = startSector * bytesPerSector;
    m_nEndOffset = (volumeLength + startSector) * bytesPerSector;
    // A new boot sector starts a new volume: the deleted entries, walked folders and bitmap
    // location of any earlier one are dropped, and the bitmap is found again when the root is
    // walked.
    m_mapDeletedEntries.RemoveAll();
    m_setWalkedFolders.clear();
    m_nBitmapCluster = 0;
    m_nBitmapLength = 0;
    return true;
}

uint32_t CExFATSys::GetSectorsPerCluster() const
{
    // The boot sector stores the size as a power of two: a shift of 3 gives 8 sectors per cluster.
    return 1u << m_exfatBootSector[SectorsPerClusterShift];
}

uint64_t CExFATSys::GetClusterCount() const
{
    return Le32(m_exfatBootSector + ClusterCount);
}

bool CExFATSys::IsValidCluster(uint64_t cluster) const
{
    // Cluster numbers run from 2 to ClusterCount + 1; anything else names no cluster of this volume.
    return IsValidClusterNumber(cluster) && cluster <= GetClusterCount() + 1;
}

uint64_t CExFATSys::ClusterToSector(uint64_t cluster) const
{
    // Clusters 0 and 1 have no place in the heap.
    if (cluster < 2) return kNoSector;
    // Cluster 2 is the heap's first. With 8 sectors per cluster, ClusterHeapOffset 4096 and a
    // start of 2048, cluster 5 is sector 3*8 + 4096 + 2048 = 6168; the result is a sector of the
    // source, not of the volume.
    return (cluster - 2) * GetSectorsPerCluster() + Le32(m_exfatBootSector + ClusterHeapOffset) + m_nStartSector;
}

bool CExFATSys::SectorToCluster(uint64_t sector, uint64_t& cluster) const
{
    const uint64_t heap = m_nStartSector + Le32(m_exfatBootSector + ClusterHeapOffset);
    // Sectors before the heap (the boot region and the table) or past the volume's end belong to
    // no cluster.
    if (sector < heap || sector >= m_nStartSector + Le64(m_exfatBootSector + VolumeLength)) return false;
    // The inverse of ClusterToSector, rounding down inside a cluster: in the example above, sector
    // 6175 is still cluster 5.
    cluster = (sector - heap) / GetSectorsPerCluster() + 2;
    return true;
}

bool CExFATSys::ReadTableEntry(uint64_t cluster, uint32_t& value)
{
    // Entries are 4 bytes each, indexed by cluster number from the table's start, so cluster 10
    // lies at byte 40.
    const uint64_t entryOffset = cluster * 4;
    if (entryOffset + 4 > m_nFATSize) return false;
    // ReadBits takes a bit offset on the source, hence the factor 8.
    return ReadBits((m_nFATOffset + entryOffset) * 8, 32, value);
}

bool CExFATSys::GetNextCluster(uint64_t cluster, uint64_t& next)
{
    uint32_t value = 0;
    if (!ReadTableEntry(cluster, value)) return false;
    if (value == 0) {
        // A file stored without a chain leaves its entries 0: it continues with the next cluster.
        next = cluster + 1;
        return true;
    }
    // Any other value that names no heap cluster, the end-of-chain and bad-cluster markers among
    // them, ends the chain with false.
    if (!IsValidCluster(value)) return false;
    next = value;
    return true;
}

bool CExFATSys::ValidateAllocationTable()
{
    return CFATCommonSys::ValidateAllocationTable();
}

uint64_t CExFATSys::GetRootCluster() const
{
    return Le32(m_exfatBootSector + FirstClusterOfRootDirectory);
}

uint64_t CExFATSys::GetTotalSectors() const
{
    return Le64(m_exfatBootSector + VolumeLength);
}

bool CExFATSys::OpenClusters(CFATFile& file, uint32_t firstCluster, uint64_t size, bool contiguous)
{
    if (!contiguous) return file.OpenChain(m_pReader, m_nSourceSectorSize, this, firstCluster, size);
    const uint64_t clusterBytes = static_cast<uint64_t>(GetSectorsPerCluster()) * m_nBytesPerSector;
    // The size is rounded up to whole clusters, with at least one: with 4096-byte clusters, size
    // 5000 gives 2 and size 0 gives 1.
    const uint64_t clusters = std::max<uint64_t>(1, (size + clusterBytes - 1) / clusterBytes);
    return file.OpenContiguous(m_pReader, m_nSourceSectorSize, this, firstCluster, clusters, size);
}

bool CExFATSys::IsClusterFree(uint64_t cluster)
{
    // Before the root's bitmap entry has been read, and for cluster numbers below 2, a cluster
    // counts as free.
    if (m_nBitmapCluster == 0 || cluster < 2) return true;
    const uint64_t index = cluster - 2;
    // Clusters past the bitmap's DataLength likewise count as free.
    if (index / 8 >= m_nBitmapLength) return true;
    CFATFile bitmap;
    // The bitmap is opened anew on each call; a failure to open or read it also answers free.
    if (!bitmap.OpenChain(m_pReader, m_nSourceSectorSize, this, m_nBitmapCluster, m_nBitmapLength)) return true;
    uint8_t byte = 0;
    bitmap.Seek(static_cast<int64_t>(index / 8), CFile::begin);
    if (bitmap.Read(&byte, 1) != 1) return true;
    // Bit k of the bitmap is cluster k + 2, least significant bit first: cluster 13 is bit 3 of
    // byte 1.
    return (byte & (1u << (index % 8))) == 0;
}

uint64_t CExFATSys::AllocatedRun(uint64_t firstCluster, uint64_t maxClusters)
{
    // Without a bitmap or a usable start the run is not limited, and the caller's maximum comes
    // back unchanged.
    if (m_nBitmapCluster == 0 || firstCluster < 2 || maxClusters == 0) return maxClusters;
    CFATFile bitmap;
    if (!bitmap.OpenChain(m_pReader, m_nSourceSectorSize, this, m_nBitmapCluster, m_nBitmapLength)) return maxClusters;
    // The bitmap is read a block at a time from the first cluster's bit until a clear bit or the end.
    const uint64_t firstIndex = firstCluster - 2;
    uint64_t run = 0;
    uint8_t block[4096];
    uint64_t byteAt = firstIndex / 8;
    if (byteAt >= m_nBitmapLength) return maxClusters;  // beyond what the bitmap covers: not judged
    bitmap.Seek(static_cast<int64_t>(byteAt), CFile::begin);
    while (run < maxClusters && byteAt < m_nBitmapLength) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(sizeof block, m_nBitmapLength - byteAt));
        const uint32_t got = bitmap.Read(block, want);
        // A read that returns nothing ends the run at what has been counted so far.
        if (got == 0) return run;
        for (uint32_t i = 0; i < got && run < maxClusters; ++i) {
            const uint64_t base = (byteAt + i) * 8;
            for (uint32_t bit = 0; bit < 8 && run < maxClusters; ++bit) {
                // The first block starts at the byte holding firstIndex, so that byte's lower bits
                // belong to earlier clusters: for cluster 13 (index 11), bits 0 to 2 of byte 1 are
                // passed over.
                if (base + bit < firstIndex) continue;
                // The result is the number of allocated clusters from firstCluster on, at most
                // maxClusters.
                if ((block[i] & (1u << bit)) == 0) return run;
                ++run;
            }
        }
        byteAt += got;
    }
    return run;
}

// ---------------------------------------------------------------------------------------------------------
// Folder walk

uint64_t CExFATSys::WalkExFATFromRoot()
{
    // Each walk starts from empty state, so that a second walk does not find its folders already
    // entered.
    m_mapDeletedEntries.RemoveAll();
    m_setWalkedFolders.clear();
    CFATFile root;
    // Size 0 is passed because the boot sector records the root's first cluster but not its
    // length.
    if (!root.OpenChain(m_pReader, m_nSourceSectorSize, this, GetRootCluster(), 0)) return 0;
    MarkFolderClusters(GetRootCluster(), kMaxFolderBytes, false, m_pSource->GetAnalysed());
    // Registering the root's offset lets EnterFolder in ProcessEntrySet refuse a subfolder entry
    // that points back at the root.
    EnterFolder(root.GetStartOffset());
    return EnumerateDirectory(root, u"\\", m_pSource->GetAnalysed(), m_pSource->GetRegistry());
}

uint64_t CExFATSys::EnumerateDirectory(CVirtualFile& folder, const std::u16string& parentPath, CBitArray* analysed,
                                       CFileInfoMap& registry)
{
    // Past kMaxFolderDepth a folder yields no entries; CWalkDepthGuard ties the depth count to
    // this call's scope.
    if (m_nDepth >= kMaxFolderDepth) return 0;
    CWalkDepthGuard depth(m_nDepth);
    const CCommunicator& comm = m_pSource->GetCommunicator();
    const CScanOptions& options = m_pSource->GetOptions();
    // Deleted sets are assembled when either kind of deleted item is wanted; ProcessEntrySet then
    // drops the kind not asked for.
    const bool gatherDeleted = options.bCollectDeletedFile || options.bCollectDeletedDirectory;
    // Only the root folder may supply the allocation bitmap.
    const bool root = parentPath == u"\\";
    // Rewinds so the folder is read from its first slot, wherever an earlier reader left it.
    folder.Seek(0, CFile::begin);

    // A chain that loops comes back to slots already read; the walk ends there. No folder holds more than
    // 256 MiB of entries.
    std::unordered_set<uint64_t> slotsRead;
    uint64_t slots = 0;
    constexpr uint64_t kMaxSlots = kMaxFolderBytes / kEntrySize;
    bool ended = false;
    // Reads the next slot; false at the folder's end (short read, end marker, a slot read before, the bound).
    auto readSlot = [&](EXFAT_DIR_ENTRY& slot, uint64_t& location) {
        // Once ended, every later call fails at once, so the secondary loop and the outer loop
        // both stop.
        if (ended || slots >= kMaxSlots) return ended = true, false;
        location = folder.GetSourceOffset();
        // Slots are keyed by their offset on the source rather than in the folder, so a revisited
        // cluster is recognised.
        if (!slotsRead.insert(location).second) return ended = true, false;
        ++slots;
        if (folder.Read(slot.bytes, kEntrySize) < kEntrySize || slot.bytes[0] == kTypeEnd) return ended = true, false;
        return true;
    };

    uint64_t count = 0;
    while (!ended) {
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        EXFAT_DIR_ENTRY first;
        uint64_t location = 0;
        if (!readSlot(first, location)) break;
        const uint8_t type = first.bytes[0];
        // Only the root's first bitmap entry is taken; its DataLength is the bitmap's length in
        // bytes, one bit per cluster.
        if (type == kTypeBitmap && root && m_nBitmapCluster == 0) {
            m_nBitmapCluster = Le32(first.bytes + FirstCluster);
            m_nBitmapLength = Le64(first.bytes + DataLength);
            continue;
        }
        const bool live = type == kTypeFile;
        // Only file entries, live or (when wanted) deleted, open a set; other primaries and stray
        // secondaries are passed over one slot at a time.
        if (!live && !(type == kTypeDeletedFile && gatherDeleted)) continue;

        CExFATEntrySet set{first};
        const uint32_t secondaries = first.bytes[SecondaryCount];
        for (uint32_t i = 0; i < secondaries; ++i) {
            EXFAT_DIR_ENTRY next;
            uint64_t at = 0;
            if (!readSlot(next, at)) break;
            const uint8_t t = next.bytes[0];
            // A deleted set is a deleted stream extension followed by deleted secondaries; an entry in use
            // ends it and is read again as the start of what follows.
            if (!live && (i == 0 ? t != kTypeDeletedStream : (t < 0x01 || t > 0x7F))) {
                if (t >= 0x80) {
                    // Un-reading removes the slot's offset and count so that readSlot accepts it
                    // again, and the seek puts the reader back on it; a deleted slot that does not
                    // fit is dropped without a rewind.
                    slotsRead.erase(at);
                    --slots;
                    folder.Seek(-static_cast<int64_t>(kEntrySize), CFile::current);
                }
                break;
            }
            set.push_back(next);
        }
        // A set cut short by the folder's end is still handed on; ProcessEntrySet rejects any set
        // of fewer than three slots.
        count += ProcessEntrySet(parentPath, set, location, analysed, registry);
    }
    return count;
}

uint64_t CExFATSys::ProcessEntrySet(const std::u16string& parentPath, const CExFATEntrySet& set, uint64_t position,
                                    CBitArray* analysed, CFileInfoMap& registry)
{
    // A set needs a file entry, a stream extension and at least one name entry.
    if (set.size() < 3) return 0;
    const CScanOptions& options = m_pSource->GetOptions();
    const uint8_t* file = set[0].bytes;
    const uint8_t* stream = set[1].bytes;
    const bool deleted = file[0] == kTypeDeletedFile;
    const bool folder = (Le16(file + FileAttributes) & kAttrFolder) != 0;
    // A deleted folder is kept only with bCollectDeletedDirectory, a deleted file only with
    // bCollectDeletedFile.
    if (deleted && !(folder ? options.bCollectDeletedDirectory : options.bCollectDeletedFile)) return 0;

    const std::u16string path = WithSeparator(parentPath) + GetExFATComponent(set, folder);
    // The first cluster and the no-chain flag are taken only when the second slot is a stream
    // extension.
    const bool isStream = IsStreamEntryType(stream[0]);
    const uint32_t firstCluster = isStream ? Le32(stream + FirstCluster) : 0;
    const uint64_t size = Le64(stream + DataLength);
    const bool contiguous = isStream && (stream[GeneralSecondaryFlags] & kFlagNoFatChain) != 0;
    const uint64_t creation = GetExFATCreationTime(file);
    const uint64_t access = GetExFATAccessTime(file);
    const uint64_t write = GetExFATWriteTime(file);

    if (deleted && folder)
        return RecoverDeletedFolder(path, firstCluster, size, creation, access, write, analysed, registry);
    if (deleted) {
        AddDeletedFileEntry(position, path, firstCluster, size, creation, access, write);
        return 0;
    }
    // A live empty file has no clusters and is reported at once, at offset 0.
    if (!folder && firstCluster == 0 && size == 0) {
        Report(path, path, 0, KVT_FILE_ATTRIBUTE_NORMAL, 0, false, 100, creation, access, write);
        return 1;
    }
    // From here on, a live item must name a heap cluster; one that does not is dropped uncounted.
    if (!IsValidCluster(firstCluster)) return 0;
    if (!folder)
        return ReportChainFile(path, path, firstCluster, size, false, creation, access, write, analysed, registry,
                               contiguous);

    // The source byte offset of the folder's first cluster, which also keys EnterFolder.
    const uint64_t offset = ClusterToSector(firstCluster) * m_nBytesPerSector;
    // A folder met before on this walk (one pointing back at an ancestor) is neither reported nor walked again.
    if (!EnterFolder(offset)) return 0;
    // The folder is reported before it is opened, so one whose clusters cannot be opened still
    // counts once.
    Report(path, path, offset, KVT_FILE_ATTRIBUTE_DIRECTORY, 0, false, 0, creation, access, write);
    CFATFile sub;
    // Reads are capped at kMaxFolderBytes whatever DataLength claims.
    if (!OpenClusters(sub, firstCluster, std::min(size, kMaxFolderBytes), contiguous)) return 1;
    MarkFolderClusters(firstCluster, std::min(size, kMaxFolderBytes), contiguous, analysed);
    // The count is this folder plus everything found beneath it.
    return 1 + EnumerateDirectory(sub, path, analysed, registry);
}

// ---------------------------------------------------------------------------------------------------------
// Deleted entries and folders

void CExFATSys::AddDeletedFileEntry(uint64_t position, const std::u16string& path, uint32_t firstCluster,
                                    uint64_t size, uint64_t creation, uint64_t access, uint64_t write)
{
    // The one path serves as both of AddDeletedEntry's path arguments.
    AddDeletedEntry(position, path, path, firstCluster, size, creation, access, write);
}

uint64_t CExFATSys::RecoverDeletedFolder(const std::u16string& path, uint32_t firstCluster, uint64_t size,
                                         uint64_t creation, uint64_t access, uint64_t write, CBitArray* analysed,
                                         CFileInfoMap& registry)
{
    // Only the stored first cluster is tried: exFAT keeps all 32 bits of it on deletion.
    bool usable = IsValidCluster(firstCluster);
    uint64_t offset = 0;
    if (usable) {
        offset = ClusterToSector(firstCluster) * m_nBytesPerSector;
        // The offset must lie on the source and inside this volume.
        usable = m_pReader && offset < m_pReader->GetLength() && ContainsOffset(offset);
    }
    if (usable && analysed) {
        // One analysed bit stands for one source sector; a sector already claimed by an earlier
        // find makes the cluster unusable.
        const uint64_t bit = offset / m_nSourceSectorSize;
        usable = !(bit < analysed->GetBitCount() && analysed->TestBit(bit));
    }
    // A cluster the allocation bitmap gives to something live is not the deleted folder's any more.
    if (usable) usable = IsClusterFree(firstCluster);
    if (usable) {
        CFileType* type = GetDirEntryFileType();
        // The cluster must begin the way the engine's directory-entry type expects a
        // directory-entry sector to begin.
        usable = type && type->CheckStart(*m_pReader, offset) == 0;
    }
    if (!usable) {
        // A folder that cannot be rebuilt is still reported as deleted, with offset 0, and adds
        // nothing to the count.
        Report(path, path, 0, KVT_FILE_ATTRIBUTE_DIRECTORY, 0, true, 0, creation, access, write);
        return 0;
    }
    // A folder already entered on this walk is neither reported nor read again.
    if (!EnterFolder(offset)) return 0;

    // The folder's extent is its DataLength (a deleted folder's chain is freed; it is read as consecutive
    // clusters), at most the largest folder exFAT allows; without a length, one cluster.
    const uint64_t clusterBytes = static_cast<uint64_t>(GetSectorsPerCluster()) * m_nBytesPerSector;
    const uint64_t length = size == 0 ? clusterBytes : std::min(size, kMaxFolderBytes);
    CFATFile contents;
    const bool opened = OpenClusters(contents, firstCluster, length, true);
    if (opened && analysed) {
        // Whole clusters are marked: with 4096-byte clusters and a length of 5000, end is offset +
        // 8192, and every sector from offset up to end is set.
        const uint64_t end = offset + (length + clusterBytes - 1) / clusterBytes * clusterBytes;
        for (uint64_t s = offset / m_nSourceSectorSize; s < analysed->GetBitCount() && s * m_nSourceSectorSize < end; ++s)
            analysed->SetBit(s);
    }
    // Reported at its offset even when its clusters cannot be opened; unlike a live folder, the
    // folder itself is not counted.
    Report(path, path, offset, KVT_FILE_ATTRIBUTE_DIRECTORY, 0, true, 0, creation, access, write);
    if (!opened) return 0;
    // Its entries are walked like a live folder's, and only their count is returned.
    return EnumerateDirectory(contents, path, analysed, registry);
}

}  // namespace kvt
