// The deep analysis of a candidate JPEG: the variant decision and the marker grammar of the three walkers
// (Huffman frames, arithmetic frames, camera files with an Exif APP1 first), with the checks of the
// application segments. Segment checks and scan decoders come from CJPEGUtils2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filetypes/jpeg/JPEGAppended.h"
#include "filetypes/jpeg/JPEGDefs.h"
#include "filetypes/jpeg/JPEGTolerances.h"

namespace kvt {

class CAnalysisSource;

// The variant indices a walk reports (the type's registered variants).
struct TJPEGVariants {
    int nStrictJFIF1 = 0;
    int nLooseJFIF1 = 1;
    int nStrictJFIF2 = 2;
    int nLooseJFIF2 = 3;
    int nExif = 4;
    int nSPIFF = 5;
};

// A further image that a Multi-Picture Format index places after the first image's end.
struct TJPEGIndexedImage {
    uint64_t uStart = 0;  // position of its SOI in the source
    uint64_t uSize = 0;   // its size as the index states it
    bool bMakerNote = false;  // a preview that a camera's maker note records
};

class CJPEGWalker {
public:
    // `followIndex`: a Multi-Picture index in the candidate extends it by the images it lists. The walks
    // of those images themselves follow no index and report no variant. `tolerances`: what the walk accepts
    // beyond the standards (the segment routines of CJPEGUtils2 keep the limits of kJPEGTolerances).
    CJPEGWalker(CAnalysisSource& src, const TJPEGVariants& variants, bool followIndex = true,
                const TJPEGTolerances& tolerances = kJPEGTolerances)
        : m_src(src), m_variants(variants), m_tol(tolerances), m_bTopLevel(followIndex)
    {
    }
    CJPEGWalker(const CJPEGWalker&) = delete;
    CJPEGWalker& operator=(const CJPEGWalker&) = delete;

    // From the candidate's first byte: 1 when verified to its end, 0 otherwise. The end is the EOI of the
    // first image, or of the furthest image that the first image's Multi-Picture index or Exif maker note
    // places after it, or the end of the data appended after them that the file records and that checks
    // out (a motion photo's video, trailers).
    int Analyse();
    // Position just after the EOI that ended the walk (0 before a successful walk).
    uint64_t GetEnd() const { return m_uEnd; }

    // Pieces of the analysis, public for tests; each expects the source where the analysis calls it.
    int JFIFBranch(bool strict);  // at the APP0 length field
    int ExifWalker();             // at the APP1 length field
    int WalkFrame(uint16_t frameType);
    bool CheckJFIFHeader();       // at the APP0 length field
    bool CheckAPP0();
    bool CheckAPP1();
    bool CheckFPXR();
    // From a marker: every segment skipped by its length and every scan's data stepped over, to the EOI
    // (files whose frames are not walked one by one: SPIFF and hierarchical files).
    int MarkerWalk();
    // An APP2 segment at its length field: a Multi-Picture index is kept for the end of the walk.
    bool CheckAPP2();
    const std::vector<TJPEGIndexedImage>& GetIndexedImages() const { return m_images; }

    // Reads the image list of a Multi-Picture index from the payload after "MPF" 0; `base` is the source
    // position of the payload's first byte, to which the index's offsets are relative. No file access.
    static std::vector<TJPEGIndexedImage> ParseMPIndex(const uint8_t* payload, size_t size, uint64_t base);
    // Reads, from the TIFF data of an Exif APP1 (`base`: its source position), the (offset, length) pairs
    // of the camera maker note that may place a preview image after the first image's end: out-of-line
    // data blocks, and start/length tags side by side. Each pair is given for every base a maker may count
    // from (the TIFF header, the maker note, a TIFF header of the maker note's own). Only candidates: the
    // walk keeps those that point past its end at a JPEG. No file access.
    static std::vector<TJPEGIndexedImage> ParseMakerNoteImages(const uint8_t* tiff, size_t size, uint64_t base);
    const std::vector<TJPEGIndexedImage>& GetMakerNoteImages() const { return m_makerImages; }
    // What the first XMP packet said of media after the picture.
    const TJPEGMotionPhoto& GetMotionPhoto() const { return m_motion; }

private:
    struct TFrameAhead {
        uint16_t frameType = kJpegSOF0;  // the first frame's SOF code, SOF0 when none was found
        bool bFound = false;
        bool bDHP = false;   // a DHP before the first frame: a hierarchical file
        bool bAPP1 = false;  // an APP1 before the first frame
        int nComponents = 0; // the first frame's component count (0 when it could not be read)
    };
    // Looks ahead from the position (at a marker) to the first frame without marking; the position is left
    // wherever the look-ahead stopped.
    TFrameAhead LookAheadFrame();
    int AnalyseImage();
    // SOI followed by table, frame or application segments instead of a JFIF or Exif header.
    int LooseWalk(uint64_t markerPos);
    // An APPn or COM segment at its length field, checked for a sane length and skipped.
    bool SkipApplicationSegment();
    int FollowIndexedImages(std::vector<TJPEGIndexedImage> images);
    // Extends the measured end by a motion photo's media and by trailers, each only when it checks out;
    // what does not leaves the end and the read end as they were.
    void FollowAppendedData();
    // The end of the media items that the XMP places after the picture, as far as they check out (0: none).
    uint64_t MotionPhotoEnd();
    // True when a JPEG starts at `position`; the read end is left as it was.
    // With `damagedSoi`, an SOI whose first byte is not FF counts too (TJPEGTolerances::damagedPreviewSoi);
    // `damaged` tells which was found.
    bool StartsJpegAt(uint64_t position, bool damagedSoi = false, bool* damaged = nullptr);
    // An APP1 at its length field that is not Exif: an XMP packet's motion-photo properties are kept.
    void ReadXmp(uint64_t start, uint16_t length);
    // After the scan that completed the frame, at the marker `code` at `m`: EOI ends the image; with the
    // tolerance, comments and application segments may come first.
    int EndAfterLastScan(uint64_t m, uint16_t code);
    // Keeps the maker-note candidates that start at a JPEG SOI within reach of the first image's end.
    std::vector<TJPEGIndexedImage> MakerNoteImagesPastEnd();
    void ReportVariant(int variant);
    void Ended(uint64_t eoiPos);

    // What a saved state of a frame walk was walked with besides the file's bytes (see WalkFrame).
    uint64_t FrameWalkCheck(uint16_t frameType) const;
    // One scan of a frame walk: 1 or 0 as the final result, -1 to go on walking the frame.
    int OneScan(JPEG_DECODE_CONTEXT& ctx, bool arithmetic);

    CAnalysisSource& m_src;
    const TJPEGVariants& m_variants;
    const TJPEGTolerances& m_tol;
    const bool m_bTopLevel;
    // The image's SOI was written with another first byte than FF (a nested walk of such a preview).
    bool m_bDamagedSoi = false;
    bool m_bIndexSeen = false;
    bool m_bExifSeen = false;
    bool m_bXmpSeen = false;
    TJPEGMotionPhoto m_motion;
    uint64_t m_uPrimaryEnd = 0;  // the first image's own end, where a motion photo's items begin
    std::vector<TJPEGIndexedImage> m_makerImages;
    uint64_t m_uEnd = 0;
    std::vector<TJPEGIndexedImage> m_images;
};

}  // namespace kvt
