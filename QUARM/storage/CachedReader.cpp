#include "storage/CachedReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    m_pBadAreas = std::make_shared<CBadAreaMap>();
}

CCachedReader::~CCachedReader() = default;

void CCachedReader::ResetStream()
{
    m_bShortRead = false;
    m_nPosition = 0;
    m_nLength = 0;
    m_loss = {};
    m_bDeviceGone = false;
    m_nSkipStep = 0;
    m_nFailedReads = m_nSlowReads = 0;
    // A map of its own describes the medium opened before; a shared one belongs to the source.
    if (m_pBadAreas.use_count() == 1) m_pBadAreas = std::make_shared<CBadAreaMap>();
    m_nMapClearings = m_pBadAreas->GetClearings();
    EmptyBlocks();
}

void CCachedReader::SetBadAreaMap(std::shared_ptr<CBadAreaMap> map)
{
    m_pBadAreas = map ? std::move(map) : std::make_shared<CBadAreaMap>();
    m_nMapClearings = m_pBadAreas->GetClearings();
    EmptyBlocks();
}

void CCachedReader::SetSkipPolicy(const TSkipPolicy& policy)
{
    m_skip = policy;
    m_nSkipStep = 0;
}

void CCachedReader::ForgetStaleZeros()
{
    const uint64_t clearings = m_pBadAreas->GetClearings();
    if (clearings == m_nMapClearings) return;
    m_nMapClearings = clearings;
    EmptyBlocks();
}

int64_t CCachedReader::ReadOneSector(uint64_t sector, std::vector<uint8_t>& sectorBuffer)
{
    const uint64_t size = m_pBadAreas->GetSectorSize();
    sectorBuffer.resize(size);
    if (!PlaceHandle(sector * size)) return -1;
    const TReadResult r = ReadFromHandle(sectorBuffer.data(), static_cast<uint32_t>(size));
    if (r.failed) return -1;
    return r.got;
}

void CCachedReader::SkipAfterFailure(uint64_t end)
{
    if (!m_skip.enabled) return;
    const uint64_t size = m_pBadAreas->GetSectorSize();
    m_nSkipStep = m_nSkipStep == 0 ? m_skip.firstStep : std::min(m_nSkipStep * 2, m_skip.maxStep);
    const uint64_t first = (end + size - 1) / size;
    uint64_t last = (end + m_nSkipStep) / size;
    if (m_nLength != 0) last = std::min(last, (m_nLength + size - 1) / size);
    m_pBadAreas->MarkUntriedWhereUnknown(first, last);
}

uint32_t CCachedReader::ReadMapped(uint64_t position, uint32_t count, uint8_t* dest)
{
    const uint64_t size = m_pBadAreas->GetSectorSize();
    uint32_t done = 0;
    while (done < count) {
        const uint64_t at = position + done;
        const uint64_t sector = at / size;
        CBadAreaMap::TArea area;
        const bool found = m_pBadAreas->Find(sector, area);
        if (found && area.begin <= sector) {
            // Known to fail, or skipped: zeros without asking the medium (never past the end of the file).
            uint64_t areaEnd = area.end * size;
            if (m_nLength > at) areaEnd = std::min(areaEnd, m_nLength);
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - done, areaEnd - at));
            std::memset(dest + done, 0, n);
            done += n;
            continue;
        }
        uint64_t limit = count - done;
        if (found) limit = std::min(limit, area.begin * size - at);
        const TSpan span = ReadUnmapped(at, static_cast<uint32_t>(limit), dest + done);
        done += span.delivered;
        if (span.stop) break;
    }
    return done;
}

CCachedReader::TSpan CCachedReader::ReadUnmapped(uint64_t position, uint32_t count, uint8_t* dest)
{
    if (!PlaceHandle(position)) return {0, true};
    const auto started = std::chrono::steady_clock::now();
    const TReadResult r = ReadFromHandle(dest, count);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (!r.failed) {
        if (m_skip.enabled && took.count() > m_skip.slowSeconds) {
            // Its data came and is kept; but a medium this slow here is likely failing further on.
            ++m_nSlowReads;
            SkipAfterFailure(position + r.got);
        } else if (r.got != 0) {
            m_nSkipStep = 0;
        }
        return {r.got, r.got < count};
    }
    if (m_bDeviceGone) {
        // Nothing on it can be read any more: zeros, and the loss is reported, not mapped.
        std::memset(dest + r.got, 0, count - r.got);
        return {count, false};
    }
    ++m_nFailedReads;

    // Narrow the failure down to sectors. Bytes of a sector outside [position, end) are not the caller's.
    const uint64_t size = m_pBadAreas->GetSectorSize();
    const uint64_t end = position + count;
    const uint64_t endSector = (end + size - 1) / size;
    std::vector<uint8_t> sector;
    auto deliver = [&](uint64_t s, const uint8_t* bytes, uint64_t got) {
        const uint64_t from = std::max(position, s * size), to = std::min(end, s * size + size);
        for (uint64_t p = from; p < to; ++p) dest[p - position] = p - s * size < got ? bytes[p - s * size] : 0;
    };
    auto zeroSectors = [&](uint64_t first, uint64_t last) {
        const uint64_t from = std::max(position, first * size), to = std::min(end, last * size);
        if (from < to) std::memset(dest + (from - position), 0, static_cast<size_t>(to - from));
    };
    auto gone = [&] {
        std::memset(dest, 0, count);
        return TSpan{count, false};
    };

    // The head: a call that returned bytes before it failed stopped at the failing sector; otherwise the
    // sectors are read one by one from the first until one fails.
    uint64_t head = (position + r.got) / size;
    if (r.got == 0 || (position + r.got) % size != 0) {
        for (; head < endSector; ++head) {
            const int64_t got = ReadOneSector(head, sector);
            if (got < 0) break;
            deliver(head, sector.data(), static_cast<uint64_t>(got));
            if (static_cast<uint64_t>(got) < size) return {static_cast<uint32_t>(std::min(end, head * size + got) - position), true};
        }
        if (m_bDeviceGone) return gone();
        if (head == endSector) return {count, false};  // it read this time
    }
    m_pBadAreas->Mark(head, head + 1, CBadAreaMap::EState::kBad);
    zeroSectors(head, head + 1);

    // The tail, backward from the last sector until one fails.
    uint64_t tail = endSector;
    while (tail > head + 1) {
        const int64_t got = ReadOneSector(tail - 1, sector);
        if (got < 0) {
            if (m_bDeviceGone) return gone();
            m_pBadAreas->Mark(tail - 1, tail, CBadAreaMap::EState::kBad);
            zeroSectors(tail - 1, tail);
            --tail;
            break;
        }
        deliver(tail - 1, sector.data(), static_cast<uint64_t>(got));
        --tail;
    }

    // Between two failures: left for later when skipping, otherwise read one by one.
    if (tail > head + 1) {
        if (m_skip.enabled) {
            m_pBadAreas->Mark(head + 1, tail, CBadAreaMap::EState::kUntried);
            zeroSectors(head + 1, tail);
        } else {
            for (uint64_t s = head + 1; s < tail; ++s) {
                const int64_t got = ReadOneSector(s, sector);
                if (got < 0) {
                    if (m_bDeviceGone) return gone();
                    m_pBadAreas->Mark(s, s + 1, CBadAreaMap::EState::kBad);
                    zeroSectors(s, s + 1);
                } else {
                    deliver(s, sector.data(), static_cast<uint64_t>(got));
                }
            }
        }
    }
    SkipAfterFailure(endSector * size);
    return {count, false};
}

uint64_t CCachedReader::TrimUntried(uint64_t scrapeLimit, const std::function<void()>& checkStop)
{
    uint64_t cleared = 0;
    std::vector<uint8_t> sector;
    // Reads sector `s`: true when it read (it leaves the map), false when it failed (it becomes bad).
    auto attempt = [&](uint64_t s) {
        if (checkStop) checkStop();
        if (ReadOneSector(s, sector) < 0) {
            if (!m_bDeviceGone) m_pBadAreas->Mark(s, s + 1, CBadAreaMap::EState::kBad);
            return false;
        }
        m_pBadAreas->Clear(s, s + 1);
        ++cleared;
        return true;
    };
    for (const CBadAreaMap::TArea& area : m_pBadAreas->Areas(CBadAreaMap::EState::kUntried)) {
        if (m_bDeviceGone) break;
        uint64_t begin = area.begin, end = area.end;
        while (begin < end && attempt(begin)) ++begin;
        if (begin < end) ++begin;  // the sector that failed
        while (end > begin && attempt(end - 1)) --end;
        if (end > begin) --end;
        if (end > begin && end - begin <= scrapeLimit)
            for (uint64_t s = begin; s < end && !m_bDeviceGone; ++s) attempt(s);
    }
    ForgetStaleZeros();
    return cleared;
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
    ForgetStaleZeros();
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
