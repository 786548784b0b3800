// Byte input of the entropy decoders. Entropy-coded data is consumed a byte at a time and every byte
// consumed is marked good; doing that through the analysis file would cost several virtual calls and a
// reader seek per byte. This input reads the file a sector at a time instead, serves bytes from memory,
// gathers the good marks into one, and on Finish leaves the file exactly as byte-wise reading would have:
// positioned after the last byte consumed, with the read end at the furthest byte read. Reads never go past
// the sector that holds the next byte, so no sector is brought in that byte-wise reading would not bring in.
#pragma once

#include <algorithm>
#include <cstdint>

#include "filetypes/framework/AnalysisSource.h"

namespace kvt {

class CJPEGBlockInput {
public:
    explicit CJPEGBlockInput(CAnalysisSource& src)
        : m_src(src), m_bufPos(src.GetPosition()), m_readEndBefore(src.GetReadEnd())
    {
    }
    CJPEGBlockInput(const CJPEGBlockInput&) = delete;
    CJPEGBlockInput& operator=(const CJPEGBlockInput&) = delete;

    uint64_t Position() const { return m_bufPos + m_idx; }

    // One byte, as a plain read (no mark). False when the file has no more bytes.
    bool ReadByte(uint8_t& byte)
    {
        if (m_idx == m_len && !Refill())
            return false;
        byte = m_buf[m_idx++];
        const uint64_t end = Position();
        if (end > m_readEnd)
            m_readEnd = end;
        return true;
    }

    // One byte of entropy-coded data: read and marked good.
    bool ReadEntropyByte(uint8_t& byte)
    {
        if (!ReadByte(byte))
            return false;
        const uint64_t end = Position();
        if (!m_hasGood) {
            m_hasGood = true;
            m_goodStart = end - 1;
            m_goodEnd = end;
        }
        m_goodStart = std::min(m_goodStart, end - 1);
        m_goodEnd = std::max(m_goodEnd, end);
        return true;
    }

    // The byte `ahead` bytes after the position when it is already in memory; nothing is read.
    bool PeekBuffered(uint32_t ahead, uint8_t& byte) const
    {
        if (m_len - m_idx <= ahead)
            return false;
        byte = m_buf[m_idx + ahead];
        return true;
    }

    // Direct access to the bytes already in memory after the position, for decoders that look ahead:
    // Skip moves over them without counting them as read; Consumed then states how far the data was used.
    const uint8_t* Cursor() const { return m_buf + m_idx; }
    uint32_t Buffered() const { return m_len - m_idx; }
    void Skip(uint32_t count) { m_idx += std::min(count, m_len - m_idx); }
    // The bytes from `start` to `end` were consumed as entropy-coded data: read and good.
    void Consumed(uint64_t start, uint64_t end)
    {
        if (end <= start)
            return;
        if (end > m_readEnd)
            m_readEnd = end;
        if (!m_hasGood) {
            m_hasGood = true;
            m_goodStart = start;
            m_goodEnd = end;
        }
        m_goodStart = std::min(m_goodStart, start);
        m_goodEnd = std::max(m_goodEnd, end);
    }

    // Reads `count` bytes; a short read marks the missing bytes bad.
    bool ReadChecked(uint8_t* out, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            if (!ReadByte(out[i])) {
                MarkBad(Position(), count - i);
                return false;
            }
        }
        return true;
    }

    // The furthest byte read so far (as byte-wise reading counts it).
    uint64_t ReadEnd() const { return m_readEnd; }
    // Goes on at `position` as an input that had already read as far as `readEnd` (a decoder resuming from a
    // saved state). True when the position landed.
    bool ResumeAt(uint64_t position, uint64_t readEnd)
    {
        if (!SeekTo(position) || Position() != position)
            return false;
        m_readEnd = std::max(m_readEnd, readEnd);
        return true;
    }

    bool SeekTo(uint64_t position)
    {
        if (position >= m_bufPos && position <= m_bufPos + m_len) {
            m_idx = static_cast<uint32_t>(position - m_bufPos);
            return true;
        }
        m_bufPos = position;
        m_len = m_idx = 0;
        return m_src.SeekTo(position);
    }

    void MarkGood(uint64_t position, uint64_t length)
    {
        FlushGood();
        m_src.MarkGood(position, length);
    }
    void MarkBad(uint64_t position, uint64_t length)
    {
        FlushGood();
        m_src.MarkBad(position, length);
    }
    void MarkRange(bool good, uint64_t position, uint64_t length)
    {
        if (good)
            MarkGood(position, length);
        else
            MarkBad(position, length);
    }

    // Hands the marks over and leaves the file at Position(), with its read end where byte-wise reading
    // would have left it. True when the final seek landed.
    bool Finish()
    {
        FlushGood();
        const uint64_t wanted = std::max(m_readEndBefore, m_readEnd);
        if (m_src.GetReadEnd() > wanted)
            m_src.SetReadEnd(wanted);
        return m_src.SeekTo(Position());
    }

private:
    static constexpr uint32_t kBufferSize = 4096;

    bool Refill()
    {
        // The file stands at m_bufPos + m_len, which is the position when the buffer is used up.
        const uint64_t position = Position();
        const uint32_t span = std::min(m_src.GetSectorSpan(), kBufferSize);
        const uint32_t got = m_src.Read(m_buf, span ? span : 1);
        m_bufPos = position;
        m_len = got;
        m_idx = 0;
        return got > 0;
    }

    void FlushGood()
    {
        if (m_hasGood) {
            m_src.MarkGood(m_goodStart, m_goodEnd - m_goodStart);
            m_hasGood = false;
        }
    }

    CAnalysisSource& m_src;
    uint8_t m_buf[kBufferSize];
    uint32_t m_len = 0;
    uint32_t m_idx = 0;
    uint64_t m_bufPos;
    uint64_t m_readEndBefore;
    uint64_t m_readEnd = 0;
    bool m_hasGood = false;
    uint64_t m_goodStart = 0;
    uint64_t m_goodEnd = 0;
};

}  // namespace kvt
