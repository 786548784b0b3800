// The one-dimensional modified Huffman code of ITU-T T.4 (the fax code that OS/2 bitmaps with
// compression 3 use): white and black run lengths as terminating codes (0-63) and make-up codes (multiples
// of 64), the extended make-up codes shared by both colours, and the end-of-line code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvt {

struct TT4Code {
    uint16_t run;   // run length in pixels
    uint8_t bits;   // code length
    uint16_t code;  // the code, right-aligned
};

// The codes of one colour: its terminating and make-up codes, then the shared extended make-up codes.
struct TT4CodeTable {
    const TT4Code* codes;
    size_t count;
};
TT4CodeTable T4Codes(bool black);

constexpr uint16_t kT4EOLCode = 0x001;  // eleven zeros and a one
constexpr uint8_t kT4EOLBits = 12;

// A decoding tree over one colour's codes and the end-of-line code; walked one bit at a time.
class CT4Decoder {
public:
    static const CT4Decoder& ForColour(bool black);

    // Results of a step.
    static constexpr int kMore = -1;     // a prefix of some code: feed the next bit
    static constexpr int kInvalid = -2;  // no code starts with these bits
    static constexpr int kEOL = -3;      // the end-of-line code (after any fill zeros)

    // From `node` (0: a code's first bit) and one bit: kMore with `node` moved on, kInvalid, kEOL, or
    // the run length of a complete code (`node` back at 0).
    int Step(int& node, int bit) const;

private:
    explicit CT4Decoder(bool black);
    void Add(uint16_t code, uint8_t bits, int value);

    static constexpr int kMaxNodes = 2048;
    int16_t m_child[kMaxNodes][2];
    int16_t m_value[kMaxNodes];  // at leaves: run length or kEOL; kMore at inner nodes
    int m_nodes = 1;
    int m_fillNode = 0;          // the node after eleven zeros, where fill zeros may repeat
};

}  // namespace kvt
