// The bitmap walk's table of what it accepts from real writers of Windows and OS/2 bitmaps beyond their
// documents, and of its limits: the one place CBMPWalker takes them from.
#pragma once

#include <cstdint>

namespace kvt {

struct TBMPTolerances {
    // Info headers of 52 and 56 bytes (the V2 and V3 headers with colour masks that Photoshop writes) are
    // known besides the documented 12, 40, 64 (OS/2 2.x), 108 and 124.
    bool adobeHeaderSizes = true;
    // Uncompressed and bit-field bitmaps may state an image size of 0: the documented value for
    // uncompressed rows, which many converters write since the rows' size follows from the header.
    bool imageSizeZero = true;
    // Uncompressed image sizes two bytes larger than the rows: writers that count a 2-byte pad after the
    // last row (Photoshop's bitmaps among them).
    bool imageSizePlusTwo = true;
    // Run-length rows may end at the width rounded up to 4 pixels instead of the width itself: some writers
    // pad their run-length rows.
    bool paddedRunLengthRows = true;
    // A run-length bitmap may end (end-of-bitmap code) on its last row, without the end-of-line that would
    // close that row first: both forms are written.
    bool endOfBitmapOnLastRow = true;
    // One-dimensional Huffman (OS/2) lines may start with an end-of-line code, as fax pages do.
    bool huffmanLeadingEndOfLine = true;
    // An OS/2 Huffman bitmap may leave its image size 0: it is the coded size, which no header field
    // predicts, and writers leave it open.
    bool huffmanImageSizeZero = true;

    // Entries of a bitmap array (OS/2 icon and pointer files) walked at most; each must also step forward.
    uint32_t maxArrayEntries = 4096;
    // The smallest declared file size and bits offset that a bitmap with its two headers can have.
    uint32_t minFileSize = 27;
    uint32_t minBitsOffset = 26;
};

inline constexpr TBMPTolerances kBMPTolerances{};

}  // namespace kvt
