// The structure walk of a candidate PNG: signature, IHDR, then every chunk up to IEND with its place in the
// chunk order, its length, its fields and its CRC. Image data is not inflated; IDAT chunks are judged by
// their CRCs, which is also what shows where a fragmented file breaks off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filetypes/png/PNGTolerances.h"

namespace kvt {

class CAnalysisSource;

// The variant indices a walk reports (the type's registered variants).
struct TPNGVariants {
    int nPNG10 = 0;
    int nPNG11 = 1;
    int nPNG12 = 2;
};

// CRC-32 of PNG chunks (reflected polynomial EDB88320), continued over several pieces: start with
// kPNGCrcStart, finish by complementing.
constexpr uint32_t kPNGCrcStart = 0xFFFFFFFFu;
uint32_t PNGCrcUpdate(uint32_t crc, const uint8_t* data, size_t length);

class CPNGWalker {
public:
    CPNGWalker(CAnalysisSource& src, const TPNGVariants& variants, const TPNGTolerances& tolerances = kPNGTolerances)
        : m_src(src), m_variants(variants), m_tol(tolerances)
    {
    }
    CPNGWalker(const CPNGWalker&) = delete;
    CPNGWalker& operator=(const CPNGWalker&) = delete;

    // The 8 signature bytes at the position.
    bool CheckSignature();
    // The IHDR chunk at the position; `colourType` is set whenever the colour type was reached.
    bool CheckHeader(uint8_t& colourType);
    // From the candidate's first byte: 1 when the walk reached a sound IEND, 0 otherwise.
    int Analyse();

private:
    // What a streamed read of a chunk's data keeps: its first bytes, the CRC so far and, for chunks that
    // start with a keyword, where the keyword ends and what follows it.
    struct TChunk {
        uint64_t start = 0;  // position of the length field
        uint32_t length = 0;
        uint8_t type[4] = {};
        uint8_t head[64] = {};  // the first data bytes (all of them for the fixed-size chunks)
        uint32_t crc = kPNGCrcStart;
        // Keyword scan over the whole data.
        uint64_t firstZero = UINT64_MAX;    // index of the first zero byte
        uint64_t firstBadByte = UINT64_MAX;  // index of the first byte before it that no keyword may hold
        uint8_t afterKeyword[2] = {};       // the two bytes after the keyword's zero
        uint32_t afterKeywordCount = 0;
        uint32_t zerosLater = 0;             // zero bytes after those two (at most 2 counted)

        uint64_t DataStart() const { return start + 8; }
    };

    enum class TFlag : uint32_t {
        IDAT = 1u << 0, PLTE = 1u << 1, bKGD = 1u << 2, iCCP = 1u << 3, cHRM = 1u << 4, gAMA = 1u << 5,
        hIST = 1u << 6, pHYs = 1u << 7, sBIT = 1u << 8, tIME = 1u << 9, tRNS = 1u << 10, sRGB = 1u << 11,
    };
    bool Seen(TFlag flag) const { return (m_seen & static_cast<uint32_t>(flag)) != 0; }
    void SetSeen(TFlag flag) { m_seen |= static_cast<uint32_t>(flag); }

    // Reads the chunk's data (length bytes after the type field) in blocks inside the chunk's segment,
    // continuing its CRC.
    bool ReadData(TChunk& chunk, bool scanKeyword);
    // Reads the CRC field after the data and compares: good 4 or bad 4.
    bool CheckCrc(const TChunk& chunk);
    // Marks the length field good or bad by a length rule; false when it fails.
    bool LengthRule(const TChunk& chunk, bool holds);
    // The keyword rule on a scanned chunk; marks the keyword and its zero.
    bool KeywordRule(const TChunk& chunk);
    // Marks one data byte good or bad by `holds`.
    bool Field(const TChunk& chunk, uint64_t index, bool holds);
    // The chunk whose length and type were read at `chunk.start`, of a known or unknown type.
    bool CheckChunk(TChunk& chunk);
    bool CheckIdatRun(TChunk& chunk);

    CAnalysisSource& m_src;
    const TPNGVariants& m_variants;
    const TPNGTolerances& m_tol;
    std::vector<uint8_t> m_block;
    uint8_t m_colourType = 0;
    uint32_t m_seen = 0;
    int m_level = 1;
};

}  // namespace kvt
