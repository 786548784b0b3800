// What every format's structure check needs of an analysis file: reads, seeks, positions, good and bad marks
// and the variant. The walkers are written against this small interface so that they run unchanged over a
// virtual file of the scan and over a buffer in memory (tests, fuzzing).
//
// Reads are bounded: a skip reads through the bytes it passes (a virtual file is assembled as it is read) and
// fails at the end of the data, and while a CSegmentLimit guards a length-prefixed structure (a chunk, marker
// segment, block, directory or resource) no read or skip passes that structure's end. A length read from the
// input thus cannot make a walk read more than the structure that holds it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ByteOrder.h"

namespace kvt {

class CVirtualFile;
class CResumePoints;

class CAnalysisSource {
public:
    virtual ~CAnalysisSource() = default;

    // Reads up to `count` bytes at the position, never past the current segment's end, and advances by the
    // bytes delivered.
    uint32_t Read(void* buffer, uint32_t count)
    {
        if (m_segmentEnd != kNoSegmentEnd) {
            const uint64_t room = SegmentRoom();
            if (room < count)
                count = static_cast<uint32_t>(room);
            if (count == 0)
                return 0;
        }
        return ReadRaw(buffer, count);
    }
    // Sets the position; true when it landed there.
    virtual bool SeekTo(uint64_t position) = 0;
    virtual uint64_t GetPosition() const = 0;
    virtual void MarkGood(uint64_t position, uint64_t length) = 0;
    virtual void MarkBad(uint64_t position, uint64_t length) = 0;
    virtual void SetVariant(int variant) = 0;
    // The size the format states for itself (the highest reported counts).
    virtual void ReportDeclaredSize(uint64_t /*size*/) {}

    // Bytes from the position to the end of the sector that holds it: a read of at most this many bytes
    // brings in no sector that the byte at the position does not already bring in.
    virtual uint32_t GetSectorSpan() const = 0;
    // End of the part of the file read so far, and a way to set it back after a block read that went
    // further than the bytes the check consumed (never below what was consumed, never into another sector).
    virtual uint64_t GetReadEnd() const = 0;
    virtual void SetReadEnd(uint64_t end) = 0;
    // The states that earlier analyses of this file saved (see CResumePoints), null when there are none.
    virtual CResumePoints* GetResumePoints() const { return nullptr; }
    // True when nothing has been marked bad so far, with the highest end of what was marked good: all that
    // the marks made so far leave for the analysis to go on with.
    virtual bool GetCleanMarks(uint64_t& /*goodEnd*/) const { return false; }

    // Reads `count` bytes; true when all arrived. A short read marks the missing bytes bad.
    bool ReadChecked(void* buffer, uint32_t count)
    {
        const uint64_t before = GetPosition();
        const uint32_t got = Read(buffer, count);
        if (got == count)
            return true;
        MarkBad(before + got, count - got);
        return false;
    }

    // Integers of the formats' two byte orders, read as ReadChecked reads: false (the missing bytes marked
    // bad) when they did not all arrive.
    bool ReadU8(uint8_t& v) { return ReadChecked(&v, 1); }
    bool ReadLe16(uint16_t& v) { return ReadInto<2>(v, &Le16); }
    bool ReadLe32(uint32_t& v) { return ReadInto<4>(v, &Le32); }
    bool ReadBe16(uint16_t& v) { return ReadInto<2>(v, &Be16); }
    bool ReadBe32(uint32_t& v) { return ReadInto<4>(v, &Be32); }
    bool ReadBe64(uint64_t& v)
    {
        uint32_t high = 0, low = 0;
        if (!ReadBe32(high) || !ReadBe32(low)) return false;
        v = static_cast<uint64_t>(high) << 32 | low;
        return true;
    }

    // What a skip marks: the bytes that are missing or lie past the segment's end (bad); those too and every
    // piece read (good), for data whose presence is all that can be checked; nothing (a look-ahead).
    enum class TSkipMarks { missing, all, none };
    // Reads and drops `count` bytes in pieces of at most 64 KiB. False when they are not all there, or when
    // they would pass the current segment's end (then nothing is read and the bytes past the end are marked).
    bool Skip(uint64_t count, TSkipMarks marks = TSkipMarks::missing);

    // End of the current segment (UINT64_MAX when no guard is active) and the bytes from the position to it.
    uint64_t GetSegmentEnd() const { return m_segmentEnd; }
    uint64_t SegmentRoom() const
    {
        const uint64_t position = GetPosition();
        return position < m_segmentEnd ? m_segmentEnd - position : 0;
    }

protected:
    // The subclass's read: up to `count` bytes at the position, advancing by the bytes delivered.
    virtual uint32_t ReadRaw(void* buffer, uint32_t count) = 0;

private:
    friend class CSegmentLimit;
    static constexpr uint64_t kNoSegmentEnd = UINT64_MAX;
    static constexpr uint32_t kSkipPiece = 64 * 1024;

    template <size_t N, typename T, typename R>
    bool ReadInto(T& v, R (*decode)(const uint8_t*))
    {
        uint8_t bytes[N];
        if (!ReadChecked(bytes, N)) return false;
        v = static_cast<T>(decode(bytes));
        return true;
    }

    uint64_t m_segmentEnd = kNoSegmentEnd;
    std::vector<uint8_t> m_skipPiece;
};

// Holds the reads and skips of a source inside the `length` bytes from its position for the guard's
// lifetime. Segments nest: an inner segment never reaches past the one around it, however long its stated
// length, and the outer end holds again when the inner guard ends.
class CSegmentLimit {
public:
    CSegmentLimit(CAnalysisSource& src, uint64_t length) : m_src(src), m_outerEnd(src.m_segmentEnd)
    {
        const uint64_t position = src.GetPosition();
        const uint64_t end = length > UINT64_MAX - position ? UINT64_MAX : position + length;
        src.m_segmentEnd = std::min(end, m_outerEnd);
    }
    ~CSegmentLimit() { m_src.m_segmentEnd = m_outerEnd; }
    CSegmentLimit(const CSegmentLimit&) = delete;
    CSegmentLimit& operator=(const CSegmentLimit&) = delete;

    uint64_t End() const { return m_src.m_segmentEnd; }

private:
    CAnalysisSource& m_src;
    const uint64_t m_outerEnd;
};

// The analysis file of the scan driver.
class CFileAnalysisSource final : public CAnalysisSource {
public:
    explicit CFileAnalysisSource(CVirtualFile& file) : m_file(file) {}

    bool SeekTo(uint64_t position) override;
    uint64_t GetPosition() const override;
    void MarkGood(uint64_t position, uint64_t length) override;
    void MarkBad(uint64_t position, uint64_t length) override;
    void SetVariant(int variant) override;
    void ReportDeclaredSize(uint64_t size) override;
    uint32_t GetSectorSpan() const override;
    uint64_t GetReadEnd() const override;
    void SetReadEnd(uint64_t end) override;
    CResumePoints* GetResumePoints() const override;
    bool GetCleanMarks(uint64_t& goodEnd) const override;

private:
    uint32_t ReadRaw(void* buffer, uint32_t count) override;

    CVirtualFile& m_file;
};

// A candidate held in memory. Marks are recorded in call order with the highest good end; reads never
// fail, and the sector span follows the given sector size so that block reads behave as on a device.
class CMemoryAnalysisSource final : public CAnalysisSource {
public:
    struct TMark {
        bool good;
        uint64_t position;
        uint64_t length;
    };

    explicit CMemoryAnalysisSource(std::vector<uint8_t> data, uint32_t sectorSize = 512);

    bool SeekTo(uint64_t position) override;
    uint64_t GetPosition() const override { return m_position; }
    void MarkGood(uint64_t position, uint64_t length) override;
    void MarkBad(uint64_t position, uint64_t length) override;
    void SetVariant(int variant) override { m_variant = variant; }
    void ReportDeclaredSize(uint64_t size) override { m_declaredSize = size > m_declaredSize ? size : m_declaredSize; }
    uint64_t GetDeclaredSize() const { return m_declaredSize; }
    uint32_t GetSectorSpan() const override;
    uint64_t GetReadEnd() const override { return m_readEnd; }
    void SetReadEnd(uint64_t end) override { m_readEnd = end; }

    const std::vector<TMark>& GetMarks() const { return m_marks; }
    // The first bad mark, or null when there is none.
    const TMark* FirstBad() const;
    uint64_t GetGoodEnd() const { return m_goodEnd; }
    int GetVariant() const { return m_variant; }
    const std::vector<uint8_t>& GetData() const { return m_data; }

private:
    uint32_t ReadRaw(void* buffer, uint32_t count) override;

    std::vector<uint8_t> m_data;
    uint32_t m_sectorSize;
    uint64_t m_position = 0;
    uint64_t m_readEnd = 0;
    uint64_t m_goodEnd = 0;
    int m_variant = -1;
    uint64_t m_declaredSize = 0;
    std::vector<TMark> m_marks;
};

}  // namespace kvt
