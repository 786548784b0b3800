// The bitmap walk's table of what it accepts from real writers of Windows and OS/2 bitmaps beyond their
// documents, and of its limits: the one place CBMPWalker takes them from.
#pragma once

#include <cstdint>

namespace kvt {

struct TBMPTolerances {
    // Info headers of 52 and 56 bytes (the V2 and V3 headers with colour masks that Photoshop writes) are
    // known besides the documented 12, 16 and 64 (OS/2 2.x), 40, 108 and 124.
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
    // The OS/2 2.x info header cut to its first 16 bytes (size, width, height, planes, bit count): the
    // fields it leaves out are 0, as the 64-byte header's tail may be left out by its writers.
    bool os2ShortHeader = true;
    // An OS/2 1.x colour table shorter than 2^bit count, ending at the bits offset: the 12-byte header has no
    // colours-used field, so writers of few colours store only the entries they use.
    bool shortOS2Palettes = true;
    // A colour table after the header (and its bit-field masks) of a bitmap of more than 8 bits, of colours
    // used entries: the documented palette that tells a display of few colours what to show.
    bool tableAboveEightBits = true;
    // Two bits a pixel, four colours (Windows CE bitmaps, read by the common decoders).
    bool twoBitPixels = true;
    // A run-length line ended by its end-of-line code before the width: the rest of the line is the
    // background, as the format's decoders paint it.
    bool runLengthLinesEndEarly = true;
    // An uncompressed image size that counts the rows without their padding to 4 bytes: the rows' true
    // size follows from the header, which the walk measures.
    bool imageSizeUnpaddedRows = true;
    // A file size of 0 in the file header: the size is measured from the header and the rows (at most the
    // 4 GiB that the format's sizes can state).
    bool fileSizeZero = true;
    // A file size a few bytes past the end of the last structure, ending in the sector that holds that end:
    // writers that pad the file (to an even or a 4-byte length) count the pad, and it is part of the file.
    // A pad that reaches into a further sector is not taken: that sector need not be the file's.
    bool padInLastSector = true;

    // A bitmap whose size the file header leaves 0 is measured up to this many bytes at most.
    uint64_t maxMeasuredSize = 0xFFFFFFFFull;
    // Entries of a bitmap array (OS/2 icon and pointer files) walked at most; each must also step forward.
    uint32_t maxArrayEntries = 4096;
    // The smallest declared file size and bits offset that a bitmap with its two headers can have.
    uint32_t minFileSize = 27;
    uint32_t minBitsOffset = 26;
};

inline constexpr TBMPTolerances kBMPTolerances{};

}  // namespace kvt
