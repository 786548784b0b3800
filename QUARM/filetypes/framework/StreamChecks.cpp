#include "filetypes/framework/StreamChecks.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kvt {

namespace {

constexpr uint32_t kPullBytes = 16 * 1024;

// Input of a check, pulled in pieces; knows the offset of every byte it hands out.
class CPulledBytes {
public:
    explicit CPulledBytes(const TStreamPull& pull) : m_pull(pull), m_buffer(kPullBytes) {}

    // The next byte; false at the end of the input.
    bool Next(uint8_t& byte)
    {
        if (m_at == m_size) {
            m_base += m_size;
            m_at = 0;
            m_size = m_ended ? 0 : m_pull(m_buffer.data(), kPullBytes);
            if (m_size == 0) {
                m_ended = true;
                return false;
            }
        }
        byte = m_buffer[m_at++];
        return true;
    }
    // Offset of the next byte Next delivers.
    uint64_t Offset() const { return m_base + m_at; }

private:
    const TStreamPull& m_pull;
    std::vector<uint8_t> m_buffer;
    uint32_t m_size = 0, m_at = 0;
    uint64_t m_base = 0;
    bool m_ended = false;
};

// Deflate's bits: least significant first, up to 57 held.
class CLsbBits {
public:
    explicit CLsbBits(CPulledBytes& in) : m_in(in) {}

    // Holds at least `n` bits (n ≤ 56) unless the input ends; true when it does.
    bool Fill(unsigned n)
    {
        while (m_count < n) {
            uint8_t byte;
            if (!m_in.Next(byte)) return false;
            m_bits |= static_cast<uint64_t>(byte) << m_count;
            m_count += 8;
        }
        return true;
    }
    bool Take(unsigned n, uint32_t& value)
    {
        if (!Fill(n)) return false;
        value = static_cast<uint32_t>(m_bits & ((uint64_t{1} << n) - 1));
        Drop(n);
        return true;
    }
    uint32_t Peek() const { return static_cast<uint32_t>(m_bits); }
    unsigned Held() const { return m_count; }
    void Drop(unsigned n)
    {
        m_bits >>= n;
        m_count -= n;
    }
    void AlignToByte() { Drop(m_count % 8); }
    // Offset of the byte that holds the next unread bit.
    uint64_t Offset() const { return m_in.Offset() - (m_count + 7) / 8; }

private:
    CPulledBytes& m_in;
    uint64_t m_bits = 0;
    unsigned m_count = 0;
};

// A canonical Huffman code of Deflate: codes up to kFastBits long are looked up at once, longer ones are
// decoded a bit at a time from the counts per length.
class CHuffman {
public:
    static constexpr unsigned kFastBits = 10;
    static constexpr unsigned kMaxBits = 15;

    // False for lengths that over-subscribe the code, or leave it incomplete where Deflate forbids that
    // (an incomplete code is allowed only when it is a single code of one bit, or when `allowEmpty` and
    // no symbol has a code).
    bool Build(const uint8_t* lengths, unsigned n, bool allowIncomplete)
    {
        std::fill(m_count.begin(), m_count.end(), 0);
        for (unsigned s = 0; s < n; ++s) ++m_count[lengths[s]];
        m_count[0] = 0;
        int left = 1;
        unsigned maxLength = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            left = left * 2 - m_count[len];
            if (left < 0) return false;
            if (m_count[len] != 0) maxLength = len;
        }
        m_empty = maxLength == 0;
        if (left > 0 && !allowIncomplete && maxLength != 1) return false;
        std::array<uint16_t, kMaxBits + 2> offsets{};
        for (unsigned len = 1; len <= kMaxBits; ++len) offsets[len + 1] = offsets[len] + m_count[len];
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s] != 0) m_symbol[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
        // The fast table: the code's bits reversed (Deflate sends a code's first bit first).
        std::fill(m_fast.begin(), m_fast.end(), 0);
        uint32_t code = 0;
        unsigned index = 0;
        for (unsigned len = 1; len <= kFastBits; ++len) {
            for (unsigned i = 0; i < m_count[len]; ++i, ++code, ++index) {
                uint32_t reversed = 0;
                for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1U) << (len - 1 - b);
                for (uint32_t fill = reversed; fill < (1U << kFastBits); fill += 1U << len)
                    m_fast[fill] = static_cast<uint16_t>(len << 10 | m_symbol[index]);
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, -1 for bits that are no code, -2 when the input ended.
    int Decode(CLsbBits& bits) const
    {
        bits.Fill(kMaxBits);
        const unsigned held = bits.Held();
        const uint16_t entry = m_fast[bits.Peek() & ((1U << kFastBits) - 1)];
        if (entry != 0) {
            const unsigned len = entry >> 10;
            if (len > held) return -2;
            bits.Drop(len);
            return entry & 0x3FF;
        }
        // Longer than the table: canonical decoding, one bit at a time.
        const uint32_t peek = bits.Peek();
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            if (len > held) return -2;
            code |= static_cast<int>((peek >> (len - 1)) & 1U);
            const int count = m_count[len];
            if (code - count < first) {
                bits.Drop(len);
                return m_symbol[index + (code - first)];
            }
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return -1;
    }
    bool Empty() const { return m_empty; }

private:
    std::array<uint16_t, kMaxBits + 1> m_count{};
    std::array<uint16_t, 320> m_symbol{};
    std::array<uint16_t, 1U << kFastBits> m_fast{};
    bool m_empty = true;
};

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The decoded data as far as Deflate refers back into it (32 KiB), and its Adler-32.
class CWindow {
public:
    CWindow() : m_data(kSize) {}
    void Put(uint8_t byte)
    {
        m_data[m_at++ & (kSize - 1)] = byte;
        m_a += byte;
        m_b += m_a;
        if (++m_pending == kAdlerRun) Reduce();
    }
    void Copy(uint32_t distance, uint32_t length)
    {
        for (uint32_t i = 0; i < length; ++i) Put(m_data[(m_at - distance) & (kSize - 1)]);
    }
    uint64_t Produced() const { return m_at; }
    uint32_t Adler()
    {
        Reduce();
        return static_cast<uint32_t>(m_b << 16 | m_a);
    }

private:
    static constexpr uint32_t kSize = 32 * 1024;
    // Sums stay within 64 bits for this many bytes before they are reduced.
    static constexpr uint32_t kAdlerRun = 1U << 20;
    void Reduce()
    {
        m_a %= 65521;
        m_b %= 65521;
        m_pending = 0;
    }
    std::vector<uint8_t> m_data;
    uint64_t m_at = 0;
    uint64_t m_a = 1, m_b = 0;
    uint32_t m_pending = 0;
};

}  // namespace

TStreamCheck CheckZlibStream(const TStreamPull& pull, uint64_t maxOutput)
{
    CPulledBytes in(pull);
    CLsbBits bits(in);
    CWindow window;
    TStreamCheck r;
    const auto fault = [&](uint64_t at) {
        r.status = TStreamCheck::kFault;
        r.faultAt = at;
        r.produced = window.Produced();
        return r;
    };
    const auto shortInput = [&]() {
        r.status = TStreamCheck::kShort;
        r.faultAt = in.Offset();
        r.produced = window.Produced();
        return r;
    };

    // RFC 1950: method 8 with a window of at most 32 KiB, the check bits, no preset dictionary.
    uint32_t cmf, flg;
    if (!bits.Take(8, cmf) || !bits.Take(8, flg)) return shortInput();
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20) != 0) return fault(0);

    CHuffman literals, distances;
    std::array<uint8_t, 320> lengths{};
    for (bool last = false; !last;) {
        const uint64_t blockAt = bits.Offset();
        uint32_t header;
        if (!bits.Take(3, header)) return shortInput();
        last = (header & 1U) != 0;
        const uint32_t type = header >> 1;
        if (type == 3) return fault(blockAt);
        if (type == 0) {
            bits.AlignToByte();
            uint32_t len, nlen;
            if (!bits.Take(16, len) || !bits.Take(16, nlen)) return shortInput();
            if ((len ^ 0xFFFF) != nlen) return fault(blockAt);
            for (uint32_t i = 0; i < len; ++i) {
                uint32_t byte;
                if (!bits.Take(8, byte)) return shortInput();
                window.Put(static_cast<uint8_t>(byte));
            }
            if (window.Produced() > maxOutput) return fault(bits.Offset());
            continue;
        }
        if (type == 1) {
            for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
            literals.Build(lengths.data(), 288, false);
            for (unsigned s = 0; s < 30; ++s) lengths[s] = 5;
            distances.Build(lengths.data(), 30, true);
        } else {
            uint32_t hlit, hdist, hclen;
            if (!bits.Take(5, hlit) || !bits.Take(5, hdist) || !bits.Take(4, hclen)) return shortInput();
            const unsigned nlen = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
            if (nlen > 286 || ndist > 30) return fault(blockAt);
            std::array<uint8_t, 19> codeLengths{};
            for (unsigned i = 0; i < ncode; ++i) {
                uint32_t v;
                if (!bits.Take(3, v)) return shortInput();
                codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
            }
            CHuffman codeCode;
            if (!codeCode.Build(codeLengths.data(), 19, false)) return fault(blockAt);
            std::fill(lengths.begin(), lengths.end(), 0);
            for (unsigned i = 0; i < nlen + ndist;) {
                const uint64_t at = bits.Offset();
                const int sym = codeCode.Decode(bits);
                if (sym == -2) return shortInput();
                if (sym < 0) return fault(at);
                if (sym < 16) {
                    lengths[i++] = static_cast<uint8_t>(sym);
                    continue;
                }
                uint32_t repeat;
                uint8_t value = 0;
                if (sym == 16) {
                    if (i == 0) return fault(at);
                    value = lengths[i - 1];
                    if (!bits.Take(2, repeat)) return shortInput();
                    repeat += 3;
                } else if (sym == 17) {
                    if (!bits.Take(3, repeat)) return shortInput();
                    repeat += 3;
                } else {
                    if (!bits.Take(7, repeat)) return shortInput();
                    repeat += 11;
                }
                if (i + repeat > nlen + ndist) return fault(at);
                while (repeat-- != 0) lengths[i++] = value;
            }
            if (lengths[256] == 0) return fault(blockAt);
            if (!literals.Build(lengths.data(), nlen, false)) return fault(blockAt);
            if (!distances.Build(lengths.data() + nlen, ndist, true)) return fault(blockAt);
        }
        for (;;) {
            const uint64_t at = bits.Offset();
            const int sym = literals.Decode(bits);
            if (sym == -2) return shortInput();
            if (sym < 0) return fault(at);
            if (sym < 256) {
                window.Put(static_cast<uint8_t>(sym));
                continue;
            }
            if (sym == 256) break;
            if (sym > 285) return fault(at);
            uint32_t extra;
            if (!bits.Take(kLengthExtra[sym - 257], extra)) return shortInput();
            const uint32_t length = kLengthBase[sym - 257] + extra;
            const int dsym = distances.Empty() ? -1 : distances.Decode(bits);
            if (dsym == -2) return shortInput();
            if (dsym < 0 || dsym > 29) return fault(at);
            if (!bits.Take(kDistanceExtra[dsym], extra)) return shortInput();
            const uint32_t distance = kDistanceBase[dsym] + extra;
            if (distance > window.Produced()) return fault(at);
            window.Copy(distance, length);
            if (window.Produced() > maxOutput) return fault(at);
        }
        if (window.Produced() > maxOutput) return fault(bits.Offset());
    }
    bits.AlignToByte();
    const uint64_t adlerAt = bits.Offset();
    uint32_t adler = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t byte;
        if (!bits.Take(8, byte)) return shortInput();
        adler = adler << 8 | byte;
    }
    if (adler != window.Adler()) return fault(adlerAt);
    r.status = TStreamCheck::kEnd;
    r.consumed = bits.Offset();
    r.produced = window.Produced();
    return r;
}

TStreamCheck CheckTiffLzwStream(const TStreamPull& pull, uint64_t maxOutput)
{
    constexpr uint32_t kClear = 256, kEndOfInformation = 257, kFirstFree = 258, kTableSize = 4096;
    CPulledBytes in(pull);
    TStreamCheck r;
    uint64_t bits = 0;
    unsigned held = 0;
    // The first two bytes tell the old bit order (least significant first) of early writers.
    uint8_t first[2];
    if (!in.Next(first[0]) || !in.Next(first[1])) {
        r.status = TStreamCheck::kShort;
        r.faultAt = in.Offset();
        return r;
    }
    if (first[0] == 0 && (first[1] & 1U) != 0) {
        r.status = TStreamCheck::kUnchecked;
        return r;
    }
    bits = static_cast<uint64_t>(first[0]) << 8 | first[1];
    held = 16;

    std::vector<uint16_t> length(kTableSize, 1);
    uint32_t next = kFirstFree;
    unsigned width = 9;
    int64_t previous = -1;
    uint64_t produced = 0;
    for (;;) {
        const uint64_t at = in.Offset() - (held + 7) / 8;
        while (held < width) {
            uint8_t byte;
            if (!in.Next(byte)) {
                // Writers end a strip with the end code; data that stops without it is whole when it
                // filled what it was to decode.
                r.status = produced == maxOutput ? TStreamCheck::kEnd : TStreamCheck::kShort;
                r.consumed = in.Offset();
                r.faultAt = in.Offset();
                r.produced = produced;
                return r;
            }
            bits = bits << 8 | byte;
            held += 8;
        }
        const uint32_t code = static_cast<uint32_t>(bits >> (held - width)) & ((1U << width) - 1);
        held -= width;
        bits &= (uint64_t{1} << held) - 1;
        if (code == kClear) {
            next = kFirstFree;
            width = 9;
            previous = -1;
            continue;
        }
        if (code == kEndOfInformation) {
            r.status = TStreamCheck::kEnd;
            r.consumed = in.Offset() - held / 8;
            r.produced = produced;
            return r;
        }
        uint32_t len;
        if (previous < 0) {
            if (code >= kClear) {
                r.faultAt = at;
                r.produced = produced;
                return r;
            }
            len = 1;
        } else {
            if (code < next) {
                len = code < kClear ? 1 : length[code];
            } else if (code == next && next < kTableSize) {
                len = length[static_cast<size_t>(previous)] + 1U;
            } else {
                r.faultAt = at;
                r.produced = produced;
                return r;
            }
            if (next < kTableSize) {
                length[next] = static_cast<uint16_t>(std::min<uint32_t>(length[static_cast<size_t>(previous)] + 1U, 0xFFFF));
                ++next;
                if (next >= (1U << width) - 1 && width < 12) ++width;
            }
        }
        produced += len;
        if (produced > maxOutput) {
            r.faultAt = at;
            r.produced = produced;
            return r;
        }
        previous = code;
    }
}

TStreamCheck CheckPackBitsRows(const TStreamPull& pull, uint64_t rows, uint64_t rowBytes)
{
    CPulledBytes in(pull);
    TStreamCheck r;
    for (uint64_t row = 0; row < rows; ++row) {
        const uint64_t rowAt = in.Offset();
        uint64_t out = 0;
        while (out < rowBytes) {
            uint8_t byte;
            if (!in.Next(byte)) {
                r.status = TStreamCheck::kShort;
                r.faultAt = in.Offset();
                return r;
            }
            // A header byte h: 0..127 copies h + 1 bytes, -127..-1 repeats the next byte 1 - h times, -128 is
            // nothing.
            const int8_t header = static_cast<int8_t>(byte);
            uint64_t take = 0;
            if (header >= 0) {
                take = static_cast<uint64_t>(header) + 1;
                out += take;
            } else if (header != -128) {
                take = 1;
                out += static_cast<uint64_t>(1 - header);
            }
            if (out > rowBytes) {
                // The run that passes the row's end may follow foreign bytes anywhere in the row.
                r.faultAt = rowAt;
                r.faultEnd = in.Offset();
                r.produced = row * rowBytes;
                return r;
            }
            for (uint64_t i = 0; i < take; ++i) {
                if (!in.Next(byte)) {
                    r.status = TStreamCheck::kShort;
                    r.faultAt = in.Offset();
                    return r;
                }
            }
        }
    }
    r.status = TStreamCheck::kEnd;
    r.consumed = in.Offset();
    r.produced = rows * rowBytes;
    return r;
}

}  // namespace kvt
