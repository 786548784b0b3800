#include "storage/DeviceFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/OsFile.h"
#include "storage/SourcePath.h"

namespace kvt {

CDeviceFile::CDeviceFile() : CCachedReader(kBlockSize)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0 && (page & (page - 1)) == 0) m_nPageSize = static_cast<uint32_t>(page);
}

bool CDeviceFile::IsPhysicalDrive() const
{
    return GetSourcePathKind(GetFilePath()) == kPhysicalDrive;
}

bool CDeviceFile::Open(const std::u16string& path, uint32_t openFlags, CFileException* error)
{
    ResetStream();
    m_nSectorSize = 512;
    m_bClampToLength = false;
    if (!CFile::Open(path, openFlags, error)) return false;

    uint32_t bytes = 0;
    const bool answered = OsFile().SectorSize(m_hFile, bytes);
    m_nSectorSize = UsableSectorSize(answered, bytes);

    // Transfers are 128 sectors into page-aligned memory, the alignment unbuffered device reads need.
    m_nTransferSize = m_nSectorsPerTransfer * m_nSectorSize;
    m_transferBuffer.reset();
    const size_t allocation = (static_cast<size_t>(m_nTransferSize) + m_nPageSize - 1) / m_nPageSize * m_nPageSize;
    m_transferBuffer.reset(static_cast<uint8_t*>(std::aligned_alloc(m_nPageSize, allocation)));
    if (!m_transferBuffer) {
        CFile::Abort();
        throw CMemoryException();
    }

    const SourcePathKind kind = GetSourcePathKind(path);
    uint64_t length = 0;
    switch (kind) {
    case kPhysicalDrive:
        if (!OsFile().DeviceLength(m_hFile, length)) length = 0;
        break;
    case kLogicalDrive:
        if (!OsFile().VolumeSize(path, length)) length = 0;
        break;
    case kImageFile:
        try {
            length = CFile::GetLength();
        } catch (const CFileException&) {
            length = 0;
        }
        break;
    }
    m_nLength = length;
    m_bClampToLength = (kind == kPhysicalDrive);
    return true;
}

CDeviceFile::TBlock CDeviceFile::ReadBlock(uint64_t offset)
{
    uint32_t request = m_nTransferSize;
    if (m_bClampToLength) {
        if (offset >= m_nLength) return {};
        request = static_cast<uint32_t>(std::min<uint64_t>(request, m_nLength - offset));
    }
    // Failed sectors of the block arrive as zeros, counted as read (see ReadMapped).
    const uint32_t got = ReadMapped(offset, request, m_transferBuffer.get());
    return {got, got == 0};
}

uint32_t CDeviceFile::Transfer(uint64_t position, uint32_t count, uint8_t* dest)
{
    if (count == 0 || !m_transferBuffer || m_nTransferSize == 0) return 0;
    const uint32_t block = m_nTransferSize;
    const uint8_t* buffer = m_transferBuffer.get();
    const uint32_t off = static_cast<uint32_t>(position % block);
    uint64_t offset = position - off;
    uint32_t total = 0;

    if (off != 0) {
        // The head: the rest of the block that holds the position.
        const TBlock b = ReadBlock(offset);
        if (b.got <= off) return 0;
        total = std::min(b.got - off, count);
        std::memcpy(dest, buffer + off, total);
        // A block shorter than asked is the end of the medium (or the length on a physical drive).
        if (b.stop || b.got < block) return total;
        offset += block;
    }

    // Whole blocks, then the tail (one more whole block read, of which only the wanted part is copied).
    while (total < count) {
        const TBlock b = ReadBlock(offset);
        if (b.got == 0) break;
        const uint32_t n = std::min(b.got, count - total);
        std::memcpy(dest + total, buffer, n);
        total += n;
        if (b.stop || b.got < block) break;
        offset += block;
    }
    return total;
}

}  // namespace kvt
