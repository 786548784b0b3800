#include "storage/CachedReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/OsFile.h"

namespace kvt {

CCachedReader::CCachedReader(uint32_t blockSize)
    : m_cacheMemory(2 * static_cast<size_t>(blockSize)), m_nBlockSize(blockSize)
{
    m_blockA.data = m_cacheMemory.data();
    m_blockA.capacity = blockSize;
    m_blockB.data = m_cacheMemory.data() + blockSize;
    m_blockB.capacity = blockSize;
}

CCachedReader::~CCachedReader() = default;

void CCachedReader::ResetStream()
{
    m_bShortRead = false;
    m_nPosition = 0;
    m_nLength = 0;
    m_loss = {};
    m_bDeviceGone = false;
    EmptyBlocks();
}

void CCachedReader::EmptyBlocks()
{
    m_blockA.position = m_blockB.position = 0;
    m_blockA.count = m_blockB.count = 0;
}

bool CCachedReader::PlaceHandle(uint64_t position)
{
    if (!IsOpen() || position > static_cast<uint64_t>(INT64_MAX)) return false;
    return OsFile().Seek(m_hFile, static_cast<int64_t>(position), SEEK_SET) == static_cast<int64_t>(position);
}

CCachedReader::TReadResult CCachedReader::ReadFromHandle(uint8_t* dest, uint32_t count)
{
    TReadResult result;
    COsFile& os = OsFile();
    while (result.got < count) {
        const int64_t n = os.Read(m_hFile, dest + result.got, count - result.got);
        if (n < 0) {
            if (errno == EINTR) continue;
            // An unplugged card or disk: every later read fails too.
            if (errno == ENODEV || errno == ENXIO || errno == ENOMEDIUM || errno == ESTALE)
                m_bDeviceGone = true;
            result.failed = true;
            break;
        }
        if (n == 0) break;
        result.got += static_cast<uint32_t>(std::min<int64_t>(n, count - result.got));
    }
    return result;
}

void CCachedReader::ThrowIfSourceLost() const
{
    if (m_loss.lost) throw CSourceLostException(GetFilePath(), m_loss.removed, m_loss.position, m_loss.length);
}

uint32_t CCachedReader::UsableSectorSize(bool answered, uint32_t bytes)
{
    if (!answered || bytes < 512 || bytes > 0x10000 || (bytes & (bytes - 1)) != 0) return 512;
    return bytes;
}

uint64_t CCachedReader::Seek(int64_t offset, uint32_t from)
{
    uint64_t target;
    switch (from) {
    case begin: target = static_cast<uint64_t>(offset); break;
    case current: target = m_nPosition + static_cast<uint64_t>(offset); break;
    case end: {
        const int64_t endPos = IsOpen() ? OsFile().Seek(m_hFile, 0, SEEK_END) : -1;
        if (endPos < 0) return m_nPosition;  // the end is unknown: stay
        target = static_cast<uint64_t>(endPos) + static_cast<uint64_t>(offset);
        break;
    }
    default: return m_nPosition;
    }
    if (target != m_nPosition) {
        m_nPosition = target;
        m_bShortRead = false;
    }
    return m_nPosition;
}

READ_CACHE_BLOCK& CCachedReader::BlockToRefill(uint64_t position)
{
    // An empty block first; then one that lies at or beyond the position (a forward reader keeps the block
    // behind it); then the older of two blocks that both lie behind.
    if (!m_blockA.IsUsable()) return m_blockA;
    if (!m_blockB.IsUsable()) return m_blockB;
    if (m_blockB.position >= position) return m_blockB;
    if (m_blockA.position >= position) return m_blockA;
    return m_blockA.position < m_blockB.position ? m_blockA : m_blockB;
}

uint32_t CCachedReader::Read(void* buffer, uint32_t count)
{
    if (count == 0 || buffer == nullptr) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t remaining = count;
    uint64_t pos = m_nPosition;
    const uint64_t start = pos;
    // Every pass copies bytes, transfers bytes or fills a block that the next pass copies from; a transfer
    // or fill that brings nothing ends the loop.
    while (remaining > 0) {
        READ_CACHE_BLOCK* hit = m_blockA.Holds(pos) ? &m_blockA : (m_blockB.Holds(pos) ? &m_blockB : nullptr);
        if (hit != nullptr) {
            const uint64_t available = hit->position + hit->count - pos;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(remaining, available));
            std::memcpy(out, hit->data + (pos - hit->position), n);
            out += n;
            pos += n;
            remaining -= n;
            continue;
        }
        if (remaining > m_nBlockSize) {
            // Large requests bypass the cache; only their last part below a block goes through it.
            const uint32_t wanted = remaining - remaining % m_nBlockSize;
            const uint32_t got = std::min(Transfer(pos, wanted, out), wanted);
            out += got;
            pos += got;
            remaining -= got;
            if (got < wanted) break;
            continue;
        }
        READ_CACHE_BLOCK& block = BlockToRefill(pos);
        block.position = pos;
        block.count = 0;
        block.count = std::min(Transfer(pos, block.capacity, block.data), block.capacity);
        if (block.count == 0) break;
    }
    m_nPosition = pos;
    m_bShortRead = remaining > 0;
    if (!m_loss.lost && (m_bDeviceGone || (m_bShortRead && pos < m_nLength))) {
        m_loss = {true, m_bDeviceGone, m_bDeviceGone ? start : pos, m_nLength};
        // A cut file says where it ends now (every transfer places the handle before it reads).
        const int64_t end = (m_bDeviceGone || !IsOpen()) ? -1 : OsFile().Seek(m_hFile, 0, SEEK_END);
        if (end >= 0 && static_cast<uint64_t>(end) < m_loss.position) m_loss.position = static_cast<uint64_t>(end);
    }
    return count - remaining;
}

void CCachedReader::UpdateCachedBytes(uint64_t position, const uint8_t* bytes, uint32_t count)
{
    for (READ_CACHE_BLOCK* block : {&m_blockA, &m_blockB}) {
        if (!block->IsUsable()) continue;
        const uint64_t from = std::max(position, block->position);
        const uint64_t to = std::min(position + count, block->position + block->count);
        if (from < to)
            std::memcpy(block->data + (from - block->position), bytes + (from - position),
                        static_cast<size_t>(to - from));
    }
}

void CCachedReader::DropCachedRange(uint64_t position, uint32_t count)
{
    for (READ_CACHE_BLOCK* block : {&m_blockA, &m_blockB}) {
        if (!block->IsUsable()) continue;
        if (position < block->position + block->count && block->position < position + count) block->count = 0;
    }
}

void CCachedReader::TakeHandlePosition()
{
    const int64_t pos = IsOpen() ? OsFile().Seek(m_hFile, 0, SEEK_CUR) : -1;
    if (pos < 0) return;
    if (static_cast<uint64_t>(pos) != m_nPosition) {
        m_nPosition = static_cast<uint64_t>(pos);
        m_bShortRead = false;
    }
}

void CCachedReader::Write(const void* buffer, uint32_t count)
{
    const uint64_t start = m_nPosition;
    try {
        CFile::Seek(static_cast<int64_t>(start), begin);
        CFile::Write(buffer, count);
    } catch (...) {
        // What reached the medium is unknown: forget the cached bytes of the range.
        DropCachedRange(start, count);
        TakeHandlePosition();
        throw;
    }
    // Cached bytes must not go stale: a read after a write (the file-backed bit map does read, modify,
    // write) has to see the new bytes.
    UpdateCachedBytes(start, static_cast<const uint8_t*>(buffer), count);
    m_nLength = std::max(m_nLength, start + count);
    TakeHandlePosition();
}

void CCachedReader::SetLength(uint64_t newLength)
{
    CFile::Seek(static_cast<int64_t>(newLength), begin);
    CFile::SetLength(newLength);
    EmptyBlocks();  // cut or grown: cached bytes beyond the old end no longer describe the file
    m_nLength = newLength;
    m_bShortRead = false;
    m_nPosition = 0;
}

void CCachedReader::Abort()
{
    CFile::Abort();
    m_bShortRead = false;
}

void CCachedReader::Flush()
{
    if (!IsOpen()) return;
    CFile::Seek(static_cast<int64_t>(m_nPosition), begin);
    CFile::Flush();
}

void CCachedReader::Close()
{
    m_bShortRead = false;
    CFile::Close();
}

}  // namespace kvt
