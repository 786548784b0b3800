// The JPEG walks' table of what they accept from real writers beyond the JPEG and JFIF standards, and of
// their limits: the one place CJPEGWalker and the segment routines of CJPEGUtils2 take them from.
#pragma once

#include <cstdint>

namespace kvt {

struct TJPEGTolerances {
    // Comment segments before the JFIF APP0, which the JFIF standard wants right after SOI: written by
    // tools that insert their comment first.
    bool commentsBeforeJFIF = true;
    // SOI followed directly by tables, the frame or application segments other than JFIF and Exif:
    // libjpeg with its JFIF header switched off, writers that start with an ICC profile, Photoshop or
    // Adobe segment, and files whose metadata a tool stripped.
    bool headerlessFiles = true;
    // An Exif file whose frame is not the single three-component baseline frame of a camera (progressive,
    // extended, arithmetic, greyscale or CMYK): editors keep the camera's Exif segment when they save the
    // picture anew, so these files get the walk of their frame type instead of the camera rules.
    bool editedExifFrames = true;
    // An APP1 segment that is not Exif (an XMP packet, say) or too short to be Exif is passed by its length,
    // untested: Adobe's tools and exiftool write XMP there.
    bool otherAPP1 = true;
    // 16-bit quantisation entries in a frame of 8-bit samples, which the standard gives 8-bit entries only:
    // libjpeg writes them when a low quality setting makes an entry exceed 255, and then marks the frame
    // extended sequential or progressive instead of baseline.
    bool wideTablesIn8BitFrames = true;
    // Comments and application segments between the last scan and EOI, where the standard has only EOI: a
    // messaging app writes a short comment there, after the picture's data.
    bool segmentsBeforeEOI = true;
    // Data after the EOI that the file itself records, each part checked before it counts: the video of a
    // phone's motion photo (its XMP gives the video's length, GCamera:MicroVideoOffset, or the items of a
    // Container:Directory) and the trailers that phones and photo-management programs append (Samsung's
    // SEFH/SEFT directory, AFCP of AXS and Photo Mechanic, Photo Mechanic's IPTC trailer). Without a file
    // system nothing else tells where such a file ends.
    bool motionPhotos = true;
    bool trailers = true;
    // A maker-note preview after the main image whose SOI's first byte is not FF (02 D8 FF ..., 00 D8 FF ...):
    // Konica Minolta's DiMAGE cameras write their preview so. The rest of it must check as any JPEG.
    bool damagedPreviewSoi = true;

    // Longest run of FF fill bytes before a marker code. The standard allows any number; erased flash reads
    // as FF, and an unbounded run would walk the rest of the medium one byte at a time.
    uint32_t maxFillBytes = 0x10000;
    // Markers a walk looks at, and segments a look-ahead steps over. Each costs at least two bytes, so the
    // candidate's length bounds a walk long before this does.
    uint32_t maxMarkers = 0x100000;
    // Entropy-coded data of one scan that the general marker walk (SPIFF, hierarchical files) steps over.
    uint64_t maxEntropyBytes = 1ULL << 32;
    // The look-ahead for a DNL marker reads through the first scan's data; a larger scan is not followed...
    uint64_t maxDNLScanBytes = 64ULL << 20;
    // ...and a run of zero bytes this long is the empty space after a cut file, not entropy-coded data.
    uint64_t maxDNLZeroRun = 1ULL << 20;
    // Spectral bands a progressive frame may define over all its scans.
    uint32_t maxProgressiveBands = 1024;
    // Whole-frame budget of progressive block records: a corrupt frame with large dimensions must not demand
    // memory far beyond what its data can justify. Every block of a first DC scan costs at least one bit of
    // Huffman data, so a sound Huffman frame never holds more than 8 blocks per byte read so far; a fixed
    // allowance covers small pictures. Arithmetic coding spends far less than a bit on a block like its
    // neighbours (an all-black picture is a few bytes), so an arithmetic frame holds at most its own block
    // count. A hard cap bounds every walk (8 bytes a block).
    uint64_t blockAllowance = 0x10000;
    uint64_t maxBlocks = 1ULL << 24;

    // The Multi-Picture index (APP2 "MPF") of cameras and phones that store further images after the first:
    // images followed at most, the largest gap between one image's end and the next one's start, and the
    // largest image size an entry may state. An entry beyond these is a damaged entry, not part of the file.
    uint32_t maxIndexedImages = 64;
    uint64_t maxIndexGap = 16ULL << 20;
    uint64_t maxIndexedImageSize = 512ULL << 20;

    // Data after the EOI: trailers followed one after the other; bytes after the picture that a Samsung
    // trailer's directory is looked for in (a motion photo's video comes before it); entries of a trailer
    // directory; bytes of a Photo Mechanic IPTC trailer; the largest appended video, its boxes; the items of
    // a motion photo's Container:Directory and the padding an item may state.
    uint32_t maxTrailers = 8;
    uint64_t maxTrailerSearch = 64ULL << 20;
    uint32_t maxTrailerEntries = 256;
    uint64_t maxIptcTrailer = 1ULL << 20;
    uint64_t maxAppendedVideo = 1ULL << 30;
    uint32_t maxVideoBoxes = 4096;
    uint32_t maxContainerItems = 16;
    uint64_t maxItemPadding = 1ULL << 20;

    // The camera maker notes read for preview images after the first image (Pentax, Olympus, Samsung, some
    // Sony and Nikon models): entries of one directory, candidates kept, depth of nested directories and
    // directories read in all.
    uint32_t makerNoteMaxEntries = 512;
    uint32_t makerNoteMaxCandidates = 64;
    int makerNoteMaxDepth = 2;
    int makerNoteMaxDirectories = 16;
};

inline constexpr TJPEGTolerances kJPEGTolerances{};

}  // namespace kvt
