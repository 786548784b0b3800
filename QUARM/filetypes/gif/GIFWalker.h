// The structure walk of a candidate GIF: header, logical screen, colour tables, then the data stream block
// by block to its trailer. Every image's LZW data is decoded as its sub-blocks are read, so a stream that
// breaks off (a fragment boundary, erased space) is caught at the first code that cannot be there.
#pragma once

#include <cstdint>
#include <vector>

#include "filetypes/gif/GIFTolerances.h"

namespace kvt {

class CAnalysisSource;

// The variant indices a walk reports (the type's registered variants).
struct TGIFVariants {
    int nGIF87a = 0;
    int nGIF89a = 1;
};

class CGIFWalker {
public:
    CGIFWalker(CAnalysisSource& src, const TGIFVariants& variants, const TGIFTolerances& tolerances = kGIFTolerances);
    CGIFWalker(const CGIFWalker&) = delete;
    CGIFWalker& operator=(const CGIFWalker&) = delete;

    // From the candidate's first byte: 1 when the stream reached its trailer without a fault, 0 otherwise.
    int Analyse();

    // The quick test on the first 10 bytes: signature and non-zero logical screen.
    static bool JudgeStart(const uint8_t* head, uint32_t length);

private:
    bool Walk87a();
    bool Walk89a();
    // Each expects the source at the block's first byte (separator or introducer).
    bool CheckImage();
    bool CheckImageData(uint64_t expectedPixels, uint32_t tableSize);
    bool CheckGraphicControl();
    bool CheckPlainText();
    bool CheckComment();
    bool CheckApplication();
    // Reads data sub-blocks up to the zero count without marks.
    bool SkipSubBlocks();
    // A transparent colour index waiting for the colour table it refers to; false after marking it bad.
    bool CheckPendingTransparency(uint32_t tableSize);
    // Whether a colour index fits the table in use (`tableSize` 0: the file has none).
    bool IndexFits(uint32_t index, uint32_t tableSize) const;

    void Good(uint64_t position, uint64_t length);
    void Bad(uint64_t position, uint64_t length);

    CAnalysisSource& m_src;
    const TGIFVariants& m_variants;
    const TGIFTolerances& m_tol;
    bool m_is89a = true;
    uint32_t m_globalSize = 0;  // entries of the global colour table, 0 when there is none
    bool m_transparencyPending = false;
    uint8_t m_transparentIndex = 0;
    uint64_t m_transparentPosition = 0;

    // LZW string table: for each entry its length, first byte and largest byte.
    std::vector<uint32_t> m_length;
    std::vector<uint8_t> m_first;
    std::vector<uint8_t> m_largest;
};

}  // namespace kvt
