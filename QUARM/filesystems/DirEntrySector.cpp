/*
 * Reads one sector of directory entries from the source and hands each fixed-size slot to the
 * kind-specific ParseEntry. Records that come back with a non-zero first cluster are moved into
 * the host's directory-entry map.
 */
#include "filesystems/DirEntrySector.h"

#include "filesystems/VolumeHost.h"
#include "findings/FileInfo.h"
#include "storage/File.h"

namespace kvt {

CDirEntrySector::CDirEntrySector(CVolumeHost& host, CFile& reader, uint64_t offset, uint32_t sectorSize)
    : m_host(host), m_reader(reader), m_nOffset(offset), m_nSectorSize(sectorSize)
{
}

CDirEntrySector::~CDirEntrySector() = default;

uint64_t CDirEntrySector::ParseSector()
{
    const uint32_t entrySize = GetEntrySize();
    // A zero entry size would divide by zero in the loop bound, so the sector files nothing.
    if (m_nSectorSize == 0 || entrySize == 0) return 0;
    m_buffer.assign(m_nSectorSize, 0);
    // A seek that lands elsewhere or a short read, for example past the end of the source, files
    // nothing.
    if (m_reader.Seek(static_cast<int64_t>(m_nOffset), CFile::begin) != m_nOffset) return 0;
    if (m_reader.Read(m_buffer.data(), m_nSectorSize) != m_nSectorSize) return 0;

    uint64_t filed = 0;
    // With 512-byte sectors and 32-byte entries this visits 16 slots; bytes after the last whole
    // entry are not parsed.
    for (uint32_t i = 0; i < m_nSectorSize / entrySize; ++i) {
        uint32_t firstCluster = 0;
        std::unique_ptr<CFileDirEntryInfo> record;
        const int result = ParseEntry(m_nOffset + static_cast<uint64_t>(i) * entrySize,
                                      m_buffer.data() + static_cast<size_t>(i) * entrySize, entrySize, firstCluster,
                                      record);
        // kParseEnd stops the sector: later slots are not parsed.
        if (result == kParseEnd) break;
        // Long-name results and records without a first cluster are not filed; their unique_ptr
        // frees them at the end of the iteration.
        if ((result == kParseEntry || result == kParseSkipped) && record && firstCluster != 0) {
            m_host.GetDirEntries().Add(firstCluster, std::move(record));
            ++filed;
        }
    }
    return filed;
}

}  // namespace kvt
