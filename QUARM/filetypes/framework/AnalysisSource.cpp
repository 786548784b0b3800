/*
 * Implements the bounded skip shared by all sources and the two concrete sources.
 * CFileAnalysisSource forwards reads, seeks, marks and results to the scan's virtual file: its
 * read end is the extended end in the file's result, and its clean marks come from that result and
 * the file's first bad sector. CMemoryAnalysisSource serves a vector with its own position,
 * high-water read end, marks in call order and highest good end, so that a test can inspect what a
 * walk marked.
 */
#include "filetypes/framework/AnalysisSource.h"

#include <algorithm>
#include <cstring>

#include "storage/VirtualFile.h"

namespace kvt {

bool CAnalysisSource::Skip(uint64_t count, TSkipMarks marks)
{
    // With no guard active the segment end is UINT64_MAX, so only the position limits the room.
    const uint64_t room = SegmentRoom();
    if (count > room) {
        // Past the segment's end: the length that asked for it is wrong, whatever the data holds.
        if (marks != TSkipMarks::none)
            MarkBad(m_segmentEnd, count - room);
        return false;
    }
    if (count == 0)
        return true;
    // The buffer is sized to the smaller of the count and 64 KiB and only ever grows, so later
    // skips reuse it; a skip of 150000 bytes reads 65536, 65536 and 18928.
    const uint32_t pieceSize = static_cast<uint32_t>(std::min<uint64_t>(count, kSkipPiece));
    if (m_skipPiece.size() < pieceSize)
        m_skipPiece.resize(pieceSize);
    // Each round reads a piece or ends the skip.
    while (count > 0) {
        // The piece's start is taken before the read, which advances the position; a good mark for
        // the piece begins there.
        const uint64_t at = GetPosition();
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, pieceSize));
        // A look-ahead uses the plain read, so a short piece just ends the skip with nothing
        // marked bad.
        if (marks == TSkipMarks::none) {
            if (Read(m_skipPiece.data(), n) != n)
                return false;
        } else {
            // ReadChecked marks the missing tail of a short piece bad before the skip fails;
            // earlier pieces keep any good marks they got.
            if (!ReadChecked(m_skipPiece.data(), n))
                return false;
            if (marks == TSkipMarks::all)
                MarkGood(at, n);
        }
        count -= n;
    }
    return true;
}

uint32_t CFileAnalysisSource::ReadRaw(void* buffer, uint32_t count)
{
    return m_file.Read(buffer, count);
}

bool CFileAnalysisSource::SeekTo(uint64_t position)
{
    // Origin 0 counts from the file's start; true only when the file reports exactly the requested
    // position.
    return m_file.Seek(static_cast<int64_t>(position), 0) == position;
}

uint64_t CFileAnalysisSource::GetPosition() const
{
    return m_file.GetPosition();
}

void CFileAnalysisSource::MarkGood(uint64_t position, uint64_t length)
{
    m_file.MarkGood(position, length);
}

void CFileAnalysisSource::MarkBad(uint64_t position, uint64_t length)
{
    m_file.MarkBad(position, length);
}

void CFileAnalysisSource::SetVariant(int variant)
{
    m_file.SetVariant(variant);
}

void CFileAnalysisSource::ReportDeclaredSize(uint64_t size)
{
    m_file.ReportDeclaredSize(size);
}

uint32_t CFileAnalysisSource::GetSectorSpan() const
{
    // A sector size of 0 is taken as 512. At position 1000 with 512-byte sectors, 1000 % 512 = 488
    // and the span is 24.
    const uint32_t sector = m_file.GetSectorSize() ? m_file.GetSectorSize() : 512;
    return sector - static_cast<uint32_t>(m_file.GetPosition() % sector);
}

uint64_t CFileAnalysisSource::GetReadEnd() const
{
    return m_file.GetResult().uExtendedTo;
}

void CFileAnalysisSource::SetReadEnd(uint64_t end)
{
    m_file.GetResult().uExtendedTo = end;
}

CResumePoints* CFileAnalysisSource::GetResumePoints() const
{
    return m_file.GetResumePoints();
}

bool CFileAnalysisSource::GetCleanMarks(uint64_t& goodEnd) const
{
    // Any bad sector recorded so far makes the marks unusable, and goodEnd is then left unchanged.
    if (m_file.GetFirstBad() != kNoSector) return false;
    goodEnd = m_file.GetResult().uGoodEnd;
    return true;
}

// A sector size of 0 falls back to 512, as in the file source, so GetSectorSpan never divides by
// zero.
CMemoryAnalysisSource::CMemoryAnalysisSource(std::vector<uint8_t> data, uint32_t sectorSize)
    : m_data(std::move(data)), m_sectorSize(sectorSize ? sectorSize : 512)
{
}

uint32_t CMemoryAnalysisSource::ReadRaw(void* buffer, uint32_t count)
{
    // A position at or past the data's end, which SeekTo allows, yields 0 bytes.
    if (m_position >= m_data.size() || count == 0)
        return 0;
    const uint64_t left = m_data.size() - m_position;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, count));
    std::memcpy(buffer, m_data.data() + m_position, n);
    m_position += n;
    // The read end is a high-water mark over all reads, so a seek back does not lower it.
    m_readEnd = std::max(m_readEnd, m_position);
    return n;
}

bool CMemoryAnalysisSource::SeekTo(uint64_t position)
{
    // Any position is accepted, even past the data; reads from there return nothing.
    m_position = position;
    return true;
}

void CMemoryAnalysisSource::MarkGood(uint64_t position, uint64_t length)
{
    // Good marks are kept even at zero length and raise the good end to their end: marks (0, 100)
    // then (40, 20) leave it at 100.
    m_marks.push_back({true, position, length});
    m_goodEnd = std::max(m_goodEnd, position + length);
}

void CMemoryAnalysisSource::MarkBad(uint64_t position, uint64_t length)
{
    // A zero-length bad mark is dropped, so FirstBad never returns an empty mark.
    if (length == 0)
        return;
    m_marks.push_back({false, position, length});
}

uint32_t CMemoryAnalysisSource::GetSectorSpan() const
{
    return m_sectorSize - static_cast<uint32_t>(m_position % m_sectorSize);
}

const CMemoryAnalysisSource::TMark* CMemoryAnalysisSource::FirstBad() const
{
    // Marks are searched in call order, so the earliest recorded bad mark is returned, not the one
    // at the lowest position.
    for (const TMark& mark : m_marks)
        if (!mark.good)
            return &mark;
    return nullptr;
}

}  // namespace kvt
