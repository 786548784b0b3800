// Parsing routines of the JPEG type. They keep no per-file state: everything they learn goes into the decode
// context they are given or into the marks of the source.
//  - CJPEGUtils1: the quick recogniser's tests, which judge the first bytes of a candidate held in memory.
//  - CJPEGUtils2: the marker routines, every segment check of a frame (tables, frame and scan headers,
//    progressive bookkeeping, completeness, MCU geometry), the stricter baseline checks used for camera
//    (Exif) files, and the entropy-coded data decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filetypes/framework/FileType.h"
#include "filetypes/jpeg/JPEGDefs.h"
#include "filetypes/jpeg/JPEGTolerances.h"

namespace kvt {

class CAnalysisSource;

class CJPEGUtils1 : public CUtils {
public:
    // The quick test looks at most this far from the candidate's first byte for its markers...
    static constexpr uint32_t kQuickWindow = 512;
    // ...and may read this many bytes in all (a 16-byte header test may start at the window's end).
    static constexpr uint32_t kQuickReadSize = kQuickWindow + 32;

    // JFIF header test on the 16 bytes that follow an APP0 marker code (length field first).
    static bool IsJFIFHeader(const uint8_t* p, size_t available);
    // The whole quick test on the first `available` bytes of a candidate (as many as the source holds, up to
    // kQuickReadSize): 0 when a JPEG starts there, 1 when not.
    static int JudgeStart(const uint8_t* data, size_t available);
};

// The segment routines keep the limits of kJPEGTolerances (fill bytes, look-ahead, progressive bands).
class CJPEGUtils2 : public CJPEGUtils1 {
public:
    // --- Marker routines. The marked versions mark what they prove broken; the peek versions never mark.
    static bool NextMarker(CAnalysisSource& src, uint64_t& markerPos, uint16_t& code);
    static bool SkipSegment(CAnalysisSource& src);
    static bool PeekNextMarker(CAnalysisSource& src, uint64_t& markerPos, uint16_t& code);
    static bool PeekSkipSegment(CAnalysisSource& src);

    // --- Context and look-ahead.
    static void InitDecodeContext(JPEG_DECODE_CONTEXT& ctx, uint16_t frameType);
    static bool ReadPrecisionAhead(CAnalysisSource& src, uint8_t& precision);
    // From just after a frame header with 0 lines: true when a DNL marker ends the first scan.
    static bool DNLLookAhead(CAnalysisSource& src);

    // --- Segment checks: the source stands at the segment length field; on success it is left just after
    // the segment.
    static bool CheckDQT(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    static bool CheckDHT(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    static bool CheckDAC(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    static bool CheckDRI(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    static bool CheckDNL(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    static bool CheckFrameHeader(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    static bool CheckQuantTablesForScan(JPEG_DECODE_CONTEXT& ctx);
    static bool CheckScanHeader(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    // Builds a table from the 16 counts at the source position and the symbols after them, marking them
    // from `markPos` on (which is left after the symbols).
    static bool BuildHuffmanTable(CAnalysisSource& src, JPEG_HUFFMAN_TABLE& table, uint64_t& markPos, bool ac);
    // (Re)builds a table's look-ups by the leading bits of the data from its codes: the symbol look-up, and
    // the second look-up as `kind` (kJpegGroupSeries, kJpegGroupDifference or kJpegGroupCoefficient).
    static void BuildGroupTable(JPEG_HUFFMAN_TABLE& table, uint8_t kind);

    // --- Progressive bookkeeping and geometry (no file access).
    static bool AddProgressiveBand(std::vector<nsJPEGDefs2::JPEG_PROGRESSIVE_BAND>& bands, uint8_t ss, uint8_t se,
                                   uint8_t ah, uint8_t al);
    static bool IsComponentComplete(const JPEG_DECODE_CONTEXT& ctx, int component);
    static bool AreAllComponentsComplete(const JPEG_DECODE_CONTEXT& ctx);
    static uint16_t CountMCUsPerLine(const JPEG_DECODE_CONTEXT& ctx);
    static uint16_t CountMCULines(const JPEG_DECODE_CONTEXT& ctx);
    // Blocks of the whole frame, every component padded to whole interleaved MCUs; 0 while its height or its
    // sampling is unknown.
    static uint64_t CountFrameBlocks(const JPEG_DECODE_CONTEXT& ctx);

    // --- Baseline checks of camera files (single-scan baseline frames only).
    static bool CheckDQTBaseline(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    static bool CheckDHTBaseline(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    static bool CheckDRIBaseline(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    static bool CheckFrameHeaderBaseline(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);
    static bool CheckScanHeaderBaseline(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx);

    // --- Entropy-coded data of one scan. On success the source stands at the FF of the marker that ends the
    // scan, `endMarker` holds its code and ctx.nMCUsDecoded the number of MCUs decoded.
    static bool DecodeScanHuffman(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx, uint16_t& endMarker);
    static bool DecodeScanArith(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx, uint16_t& endMarker);

    // A code that may end a scan: FF01-FFCF or FFD8-FFFE (not a restart marker, not FFFF).
    static constexpr bool IsEndingMarker(uint16_t code)
    {
        return (code >= 0xFF01 && code <= 0xFFCF) || (code >= 0xFFD8 && code <= 0xFFFE);
    }

private:
    static bool CheckDHTForMode(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx, uint8_t mode);
    // Seeks back to the segment start and skips the segment: the common end of the checks.
    static bool Finish(CAnalysisSource& src, uint64_t segmentStart);
};

}  // namespace kvt
