// The deep analysis of a candidate JPEG: the variant decision and the marker grammar of the three walkers
// (Huffman frames, arithmetic frames, camera files with an Exif APP1 first), with the checks of the
// application segments. Segment checks and scan decoders come from CJPEGUtils2.
#pragma once

#include <cstdint>

#include "filetypes/jpeg/JPEGDefs.h"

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

class CJPEGWalker {
public:
    CJPEGWalker(CAnalysisSource& src, const TJPEGVariants& variants) : m_src(src), m_variants(variants) {}
    CJPEGWalker(const CJPEGWalker&) = delete;
    CJPEGWalker& operator=(const CJPEGWalker&) = delete;

    // From the candidate's first byte: 1 when verified to its end (or accepted without a walk: SPIFF and
    // hierarchical files), 0 otherwise.
    int Analyse();

    // Pieces of the analysis, public for tests; each expects the source where the analysis calls it.
    int JFIFBranch(bool strict);  // at the APP0 length field
    int ExifWalker();             // at the APP1 length field
    int WalkFrame(uint16_t frameType);
    bool CheckJFIFHeader();       // at the APP0 length field
    bool CheckAPP0();
    bool CheckAPP1();
    bool CheckFPXR();

private:
    // One scan of a frame walk: 1 or 0 as the final result, -1 to go on walking the frame.
    int OneScan(JPEG_DECODE_CONTEXT& ctx, bool arithmetic);

    CAnalysisSource& m_src;
    const TJPEGVariants& m_variants;
};

}  // namespace kvt
