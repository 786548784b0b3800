// Hand-made bitmaps for the encodings no tool writes: OS/2 2.x bitmaps with one-dimensional Huffman data.
#pragma once

#include <cstdint>
#include <vector>

namespace kvt::test {

// An encoder of one-dimensional Huffman bitmap data: each line as alternating white and black runs (white
// first), each run as extended make-up, make-up and terminating codes of the T.4 tables; bits packed into
// 32-bit little-endian words from the most significant bit, the last word filled with zeros.
class HuffmanWriter {
public:
    void Bits(uint32_t code, int bits);
    void Eol();
    void Run(uint32_t run, bool black);
    // A line of runs, starting with white (a leading 0 for a line that starts black), after an end-of-line
    // code when `eol`.
    void Line(const std::vector<uint32_t>& runs, bool eol);
    // The data so far, as the words of the bitmap.
    std::vector<uint8_t> Words() const;
    uint64_t BitCount() const { return m_bits.size(); }

private:
    std::vector<uint8_t> m_bits;
};

// An OS/2 2.x bitmap (64-byte info header, 1 bit per pixel, two-colour table) with compression 3 and
// `data` as its pixel data; the data starts at byte 86.
std::vector<uint8_t> Os2HuffmanBmp(uint32_t width, uint32_t height, const std::vector<uint8_t>& data);

}  // namespace kvt::test
