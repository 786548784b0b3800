// Records of the JPEG structure check: the decode context that the frame walkers fill from the table
// segments and the frame and scan headers, and that the entropy decoders read. Nothing here holds sample
// values; only what later segments and the syntax check of the scan data need.
#pragma once

#include <cstdint>
#include <vector>

namespace kvt {

// Marker codes as FF00 + the byte after FF. All multi-byte JPEG fields are big-endian.
enum JPEGMarker : uint16_t {
    kJpegSOF0 = 0xFFC0,
    kJpegSOF1 = 0xFFC1,
    kJpegSOF2 = 0xFFC2,
    kJpegSOF3 = 0xFFC3,
    kJpegDHT = 0xFFC4,
    kJpegJPG = 0xFFC8,
    kJpegSOF9 = 0xFFC9,
    kJpegSOF10 = 0xFFCA,
    kJpegSOF11 = 0xFFCB,
    kJpegDAC = 0xFFCC,
    kJpegRST0 = 0xFFD0,
    kJpegRST7 = 0xFFD7,
    kJpegSOI = 0xFFD8,
    kJpegEOI = 0xFFD9,
    kJpegSOS = 0xFFDA,
    kJpegDQT = 0xFFDB,
    kJpegDNL = 0xFFDC,
    kJpegDRI = 0xFFDD,
    kJpegDHP = 0xFFDE,
    kJpegEXP = 0xFFDF,
    kJpegAPP0 = 0xFFE0,
    kJpegAPP1 = 0xFFE1,
    kJpegAPP2 = 0xFFE2,
    kJpegAPP8 = 0xFFE8,
    kJpegAPP15 = 0xFFEF,
    kJpegCOM = 0xFFFE,
};

// Any start-of-frame code: FFC0-FFC3, FFC5-FFC7, FFC9-FFCB, FFCD-FFCF.
constexpr bool IsJpegSOF(uint16_t code)
{
    return code >= 0xFFC0 && code <= 0xFFCF && code != kJpegDHT && code != kJpegJPG && code != kJpegDAC;
}

// Coding modes of a frame.
enum JPEGMode : uint8_t {
    kJpegModeBaseline = 0,     // SOF0
    kJpegModeExtended = 1,     // SOF1, SOF9
    kJpegModeProgressive = 2,  // SOF2, SOF10
    kJpegModeLossless = 3,     // SOF3, SOF11
};

// Kinds of progressive scan, from Ss, Se and Ah.
enum JPEGBandKind : uint8_t {
    kJpegBandNone = 0,
    kJpegBandDCFirst = 1,
    kJpegBandDCRefine = 2,
    kJpegBandACFirst = 3,
    kJpegBandACRefine = 4,
};

// Components a frame may have: 1 (grey), 3 (YCbCr, RGB) or 4 (CMYK, YCCK as Adobe writes them). A scan
// holds at most 4 as well.
constexpr int kJpegMaxComponents = 4;

namespace nsJPEGDefs2 {

// A run of coefficients (zig-zag order) coded together in a progressive frame; nBit is the Al of the last
// scan that coded it, 0 when the band is coded to full precision.
struct JPEG_PROGRESSIVE_BAND {
    uint8_t nStart = 0;
    uint8_t nEnd = 0;
    uint8_t nBit = 0;
};

// Per block of a progressive frame: bit k is set when an earlier AC scan coded coefficient k (zig-zag
// order) as non-zero. Refinement scans cannot be parsed without this history; one bit per coefficient is
// all they need, so a block costs 8 bytes.
struct JPEG_COFF_BLOCK {
    uint64_t nNonZero = 0;
};

}  // namespace nsJPEGDefs2

struct JPEG_FRAME_INFO {
    uint8_t nComponents = 0;  // Nf: 1, 3 or 4
    uint8_t nPrecision = 8;   // P
    uint16_t nLines = 0;      // Y
    uint16_t nSamplesPerLine = 0;  // X
    uint8_t aComponentId[kJpegMaxComponents] = {};
    uint8_t aHSampling[kJpegMaxComponents] = {};
    uint8_t aVSampling[kJpegMaxComponents] = {};
    uint8_t aQuantTable[kJpegMaxComponents] = {};
    uint8_t nMode = 0;
    bool bFirstScan = true;
    bool abQuantDefined[4] = {};    // defined before or during the first scan
    bool abQuantRedefined[4] = {};  // (re)defined since the previous scan header, after the first scan
    bool bFrameSeen = false;        // a frame header has been accepted
};

struct JPEG_SCAN_INFO {
    uint8_t nScanComponents = 0;
    uint8_t aScanComponent[kJpegMaxComponents] = {};  // frame index of each scan component, in scan order
    uint8_t aDCTable[kJpegMaxComponents] = {};        // per frame component
    uint8_t aACTable[kJpegMaxComponents] = {};        // per frame component
    uint8_t nSs = 0, nSe = 0, nAh = 0, nAl = 0;
    uint8_t nBandKind = kJpegBandNone;  // progressive scans: which of the four procedures codes the scan
    std::vector<nsJPEGDefs2::JPEG_PROGRESSIVE_BAND> arrBands[kJpegMaxComponents];
    bool abScanned[kJpegMaxComponents] = {};
    bool abDCDefined[4] = {};
    bool abACDefined[4] = {};
    uint8_t nMode = 0;
};

// One Huffman table in the form the decoder walks: per code length 1..16 (index 0..15) the number of codes,
// the index of the first symbol of that length and the smallest and largest code. The look-up settles every
// code of up to kJpegLookBits bits by the leading bits of the data: an entry holds the code length in its
// high byte (0 when the code is longer, or no code starts with these bits) and the symbol in its low byte.
// Nine bits cover nearly every code of the usual tables; longer ones take the length-by-length walk.
constexpr int kJpegLookBits = 9;
// The second look-up of a table, by kJpegGroupBits leading bits of the data, of one of three kinds.
// kJpegGroupSeries (AC tables of sequential scans): several symbols at a time. An entry settles the longest
// series of symbols lying wholly in those bits, each a coded coefficient (value size 1..10, value bits
// included), a run of 16 zeros, or an end of block (which ends the series): the bits the series takes in bits
// 0-3 (0 when the first symbol is none of these or does not fit), in bits 4-10 the block positions it needs (a
// coded coefficient and the zeros before it, 16 for a run of zeros, and one for an end of block, so that the
// whole series lies inside the block exactly when the position it starts at plus this is at most 64), and in
// bit 11 whether it ends with an end of block.
// kJpegGroupDifference (DC tables): a difference's category code and its value bits together, for categories
// 0..11 (allowed at every precision): the bits taken, 0 for anything else.
// kJpegGroupCoefficient (AC tables of progressive first scans, which record where each coefficient lies): one
// coded coefficient (value size 1..10) with its value bits: the bits taken in bits 0-3 and the zeros before
// it in bits 4-7; 0 for anything else.
// Everything else takes the symbol look-up.
constexpr uint8_t kJpegGroupSeries = 0;
constexpr uint8_t kJpegGroupDifference = 1;
constexpr uint8_t kJpegGroupCoefficient = 2;
constexpr int kJpegGroupBits = 12;

struct JPEG_HUFFMAN_TABLE {
    uint16_t anFirstIndex[16] = {};
    uint16_t anCount[16] = {};
    uint8_t abySymbols[256] = {};
    uint16_t anMaxCode[16] = {};
    uint16_t anMinCode[16] = {};
    uint16_t anLook[1 << kJpegLookBits] = {};
    uint16_t anGroup[1 << kJpegGroupBits] = {};
    uint8_t nGroupKind = kJpegGroupSeries;
};

struct JPEG_DECODE_CONTEXT {
    JPEG_FRAME_INFO frame;
    JPEG_SCAN_INFO scan;
    bool bArithmetic = false;
    JPEG_HUFFMAN_TABLE aHuffman[8];  // DC tables 0..3, then AC tables 0..3
    uint8_t abyDCL[4] = {};          // arithmetic conditioning per DC (lossless) table
    uint8_t abyDCU[4] = {};
    uint8_t abyACK[4] = {};          // Kx per AC table
    uint16_t nRestartInterval = 0;
    uint16_t nMCUsPerLine = 0;
    uint16_t nMCULines = 0;
    uint32_t nMCUsDecoded = 0;  // up to 65535 x 65535, so unsigned
    // Decoder state kept across the scans of a frame.
    uint8_t nCurComponent = 0;
    int32_t nEOBRun = 0;
    int32_t anBlockCursor[kJpegMaxComponents] = {};
    std::vector<nsJPEGDefs2::JPEG_COFF_BLOCK> arrBlocks[kJpegMaxComponents];
    uint64_t nBlocksHeld = 0;  // blocks of all the arrays together
    // What the walk tolerates in the segments it hands to the checks (from its tolerance table): 16-bit
    // quantisation entries in a frame of 8-bit samples that is not baseline.
    bool bWideTablesIn8Bit = false;
};

}  // namespace kvt
