// What every format's structure check needs of an analysis file: reads, seeks, positions, good and bad marks
// and the variant. The walkers are written against this small interface so that they run unchanged over a
// virtual file of the scan and over a buffer in memory (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ByteOrder.h"

namespace kvt {

class CVirtualFile;

class CAnalysisSource {
public:
    virtual ~CAnalysisSource() = default;

    // Reads up to `count` bytes at the position and advances by the bytes delivered.
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;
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

private:
    template <size_t N, typename T, typename R>
    bool ReadInto(T& v, R (*decode)(const uint8_t*))
    {
        uint8_t bytes[N];
        if (!ReadChecked(bytes, N)) return false;
        v = static_cast<T>(decode(bytes));
        return true;
    }
};

// The analysis file of the scan driver.
class CFileAnalysisSource final : public CAnalysisSource {
public:
    explicit CFileAnalysisSource(CVirtualFile& file) : m_file(file) {}

    uint32_t Read(void* buffer, uint32_t count) override;
    bool SeekTo(uint64_t position) override;
    uint64_t GetPosition() const override;
    void MarkGood(uint64_t position, uint64_t length) override;
    void MarkBad(uint64_t position, uint64_t length) override;
    void SetVariant(int variant) override;
    void ReportDeclaredSize(uint64_t size) override;
    uint32_t GetSectorSpan() const override;
    uint64_t GetReadEnd() const override;
    void SetReadEnd(uint64_t end) override;

private:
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

    uint32_t Read(void* buffer, uint32_t count) override;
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
