// The structure walk of a candidate bitmap: file header, info header (seven kinds), colour masks, colour
// table and pixel data (rows, run-length 8, 4 and 24, one-dimensional Huffman), the embedded profile, OS/2
// bitmap arrays and colour icons. Every size comes from the headers and is checked in 64 bits against the
// declared file size (or, where the header leaves it 0, the 4 GiB that a bitmap's sizes can state) before
// anything is read, so that absurd dimensions cost nothing. JPEG and PNG streams in place of rows are
// checked by the engine's own types of those formats, handed to the walk.
#pragma once

#include <cstdint>
#include <functional>

#include "filetypes/bmp/BMPTolerances.h"

namespace kvt {

class CAnalysisSource;

// The variant indices a walk reports (the type's registered variants, in registration order).
struct TBMPVariants {
    int nOS2v1 = 0;
    int nOS2v2 = 1;
    int nWinV1 = 2;
    int nWinV2 = 3;
    int nWinV3 = 4;
    int nWinV4 = 5;
    int nWinV5 = 6;
    int nOS2ColorIcon = 7;
    int nBitmapArray = 8;
};

// The checks of the pictures a bitmap may hold instead of rows (compression 4: a JPEG stream, 5: a PNG
// stream): each runs over a source positioned at the stream's first byte, whose segment ends with the image
// size, and answers 1 when the stream was verified to its own end. Without them the stream is only measured.
struct TBMPEmbeddedChecks {
    std::function<int(CAnalysisSource&)> jpeg;
    std::function<int(CAnalysisSource&)> png;
};

class CBMPWalker {
public:
    CBMPWalker(CAnalysisSource& src, const TBMPVariants& variants, const TBMPTolerances& tolerances = kBMPTolerances)
        : m_src(src), m_variants(variants), m_tol(tolerances)
    {
    }
    CBMPWalker(const CBMPWalker&) = delete;
    CBMPWalker& operator=(const CBMPWalker&) = delete;

    // From the candidate's first byte: 1 when the whole bitmap (every entry of an array) was verified.
    int Analyse();
    // The checks of embedded JPEG and PNG streams (kept by reference: they must outlive the walk).
    void SetEmbeddedChecks(const TBMPEmbeddedChecks* checks) { m_embedded = checks; }

    // The quick test on the first bytes (an array header, if any, then the file header and the info header
    // size): true when a bitmap starts there. `length` bytes are available.
    static bool JudgeStart(const uint8_t* head, uint32_t length);
    // Declared file size for Identify: 0 for arrays and colour icons.
    static uint64_t DeclaredSize(const uint8_t* head, uint32_t length);

private:
    struct TBitmap {
        uint64_t base = 0;        // where offsets count from: the file's start (the array's start in arrays)
        uint64_t fileStart = 0;   // the file header
        uint32_t fileSize = 0;
        uint32_t bitsOffset = 0;
        uint64_t infoStart = 0;
        uint32_t infoSize = 0;
        bool os2 = false;
        int64_t width = 0;
        uint64_t rows = 0;        // |height|
        uint16_t bitCount = 0;
        uint32_t compression = 0;
        uint32_t imageSize = 0;
        uint32_t coloursUsed = 0;
        uint32_t colourSpace = 0;
        uint32_t profileOffset = 0;
        uint32_t profileSize = 0;

        uint64_t measuredLimit = 0;  // the end of a bitmap whose file size is 0: as far as it may reach

        uint64_t End() const { return fileSize != 0 ? base + fileSize : base + measuredLimit; }
    };

    bool CheckFileHeader(TBitmap& bmp);
    bool CheckArrayHeader(uint32_t& next);
    bool CheckInfoHeader(TBitmap& bmp);
    bool CheckMasks(const TBitmap& bmp, uint32_t count);
    bool CheckColourTable(const TBitmap& bmp, bool checkOffset);
    // The pixel data at the position, read inside a segment that ends at the bitmap's declared end.
    bool CheckPixels(const TBitmap& bmp);
    bool CheckRows(const TBitmap& bmp);
    bool CheckRunLength(const TBitmap& bmp);
    // OS/2 one-dimensional Huffman data: each line's white and black runs must add up to the width.
    bool CheckHuffman(const TBitmap& bmp);
    bool SkipOpaque(const TBitmap& bmp);
    // A JPEG or PNG stream in place of rows, checked by its own type where the walk has its check.
    bool CheckEmbedded(const TBitmap& bmp);
    // The bytes from the position to a file size that ends in the sector of the last byte read.
    bool TakeTrailingPad(const TBitmap& bmp);
    bool CheckProfile(const TBitmap& bmp);
    // One bitmap of a file (not an array entry): headers, table, pixels, profile.
    bool CheckBitmap(uint64_t base);

    bool Field(uint64_t position, uint64_t length, bool holds);

    bool Expect(uint64_t position, bool holds);

    CAnalysisSource& m_src;
    const TBMPVariants& m_variants;
    const TBMPTolerances& m_tol;
    const TBMPEmbeddedChecks* m_embedded = nullptr;
};

}  // namespace kvt
