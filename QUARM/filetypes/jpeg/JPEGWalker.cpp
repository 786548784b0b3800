#include "filetypes/jpeg/JPEGWalker.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/jpeg/JPEGUtils.h"

namespace kvt {

namespace {

using U = CJPEGUtils2;

inline uint16_t BE16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Markers a walk will look at; each costs at least two bytes, so the candidate's length bounds the walk
// long before this does.
constexpr uint32_t kMaxMarkers = 0x100000;

bool IsHuffmanSOF(uint16_t code)
{
    return code >= kJpegSOF0 && code <= kJpegSOF3;
}

bool IsArithSOF(uint16_t code)
{
    return code >= kJpegSOF9 && code <= kJpegSOF11;
}

}  // namespace

int CJPEGWalker::Analyse()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t sig[4];
    if (!m_src.ReadChecked(sig, 4))
        return 0;
    const uint32_t s = (uint32_t{sig[0]} << 24) | (uint32_t{sig[1]} << 16) | (uint32_t{sig[2]} << 8) | sig[3];
    if (s == 0xFFD8FFE0u) {
        m_src.MarkGood(start, 4);
        return JFIFBranch(true);
    }
    if (s == 0xFFD8FFE1u) {
        m_src.MarkGood(start, 4);
        return ExifWalker();
    }
    if (s == 0xFFD8FFE8u) {
        // SPIFF: accepted on its signature.
        m_src.MarkGood(start, 4);
        m_src.SetVariant(m_variants.nSPIFF);
        return 1;
    }
    if (!m_src.SeekTo(start) || !m_src.ReadChecked(sig, 2))
        return 0;
    if (BE16(sig) != kJpegSOI) {
        m_src.MarkBad(start, 2);
        return 0;
    }
    m_src.MarkGood(start, 2);
    // Comments may come before the JFIF APP0.
    for (uint32_t i = 0; i < kMaxMarkers; ++i) {
        uint64_t pos = 0;
        uint16_t code = 0;
        if (!U::NextMarker(m_src, pos, code))
            return 0;
        if (code == kJpegAPP0) {
            m_src.MarkGood(pos, 2);
            return JFIFBranch(false);
        }
        if (code != kJpegCOM) {
            m_src.MarkBad(pos, 2);
            return 0;
        }
        m_src.MarkGood(pos, 2);
        if (!U::SkipSegment(m_src))
            return 0;
    }
    return 0;
}

bool CJPEGWalker::CheckJFIFHeader()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t h[16];
    if (!m_src.ReadChecked(h, 16))
        return false;
    uint64_t mark = start;
    const auto check = [&](bool ok, uint64_t n) {
        if (ok) {
            m_src.MarkGood(mark, n);
            mark += n;
        } else {
            m_src.MarkBad(mark, n);
        }
        return ok;
    };
    const uint16_t length = BE16(h);
    if (!check(length >= 16, 2) || !check(std::memcmp(h + 2, "JFIF", 4) == 0 && h[6] == 0, 5) ||
        !check(h[7] == 1, 1) || !check(h[8] <= 2, 1) || !check(h[9] <= 2, 1))
        return false;
    mark += 6;  // densities and thumbnail size
    if (length != 16u + 3u * h[14] * h[15]) {
        m_src.MarkBad(mark, 1);
        return false;
    }
    return m_src.SeekTo(start) && U::SkipSegment(m_src);
}

int CJPEGWalker::JFIFBranch(bool strict)
{
    if (!CheckJFIFHeader())
        return 0;
    // Look ahead to the first frame: its type, and whether the file is hierarchical (DHP) or carries an APP1.
    const uint64_t after = m_src.GetPosition();
    uint16_t frameType = kJpegSOF0;
    bool dhp = false, app1 = false;
    {
        bool dhpSeen = false, app1Seen = false, found = false;
        for (uint32_t i = 0; i < kMaxMarkers; ++i) {
            uint64_t pos = 0;
            uint16_t code = 0;
            if (!U::PeekNextMarker(m_src, pos, code))
                break;
            if (IsJpegSOF(code)) {
                frameType = code;
                found = true;
                break;
            }
            if (code == kJpegDHP)
                dhpSeen = true;
            else if (code == kJpegAPP1)
                app1Seen = true;
            if (!U::PeekSkipSegment(m_src))
                break;
        }
        if (found) {
            dhp = dhpSeen;
            app1 = app1Seen;
        }
    }
    if (!m_src.SeekTo(after))
        return 0;
    if (!IsHuffmanSOF(frameType) && !IsArithSOF(frameType))
        frameType = kJpegSOF0;
    if (dhp) {
        // Hierarchical: accepted after its APP0 without walking its frames.
        m_src.SetVariant(strict && !app1 ? m_variants.nStrictJFIF2 : m_variants.nLooseJFIF2);
        return 1;
    }
    m_src.SetVariant(strict && !app1 ? m_variants.nStrictJFIF1 : m_variants.nLooseJFIF1);
    return WalkFrame(frameType);
}

int CJPEGWalker::WalkFrame(uint16_t frameType)
{
    const bool arithmetic = IsArithSOF(frameType);
    auto ctx = std::make_unique<JPEG_DECODE_CONTEXT>();
    U::InitDecodeContext(*ctx, frameType);
    // Quantisation tables may precede the frame header; their entry size depends on its precision.
    const uint64_t here = m_src.GetPosition();
    uint8_t precision = 8;
    if (!U::ReadPrecisionAhead(m_src, precision))
        precision = 8;
    ctx->frame.nPrecision = precision;
    if (!m_src.SeekTo(here))
        return 0;
    bool inFrame = false;
    for (uint32_t i = 0; i < kMaxMarkers; ++i) {
        uint64_t pos = 0;
        uint16_t code = 0;
        if (!U::NextMarker(m_src, pos, code))
            return 0;
        bool ok = true;
        if (!inFrame && (arithmetic ? IsArithSOF(code) : IsHuffmanSOF(code))) {
            ok = U::CheckFrameHeader(m_src, *ctx);
            inFrame = ok;
        } else if (code == (arithmetic ? kJpegDAC : kJpegDHT)) {
            ok = arithmetic ? U::CheckDAC(m_src, *ctx) : U::CheckDHT(m_src, *ctx);
        } else if (code == kJpegDQT) {
            ok = U::CheckDQT(m_src, *ctx);
        } else if (code == kJpegDRI) {
            ok = U::CheckDRI(m_src, *ctx);
        } else if (code == kJpegAPP0) {
            ok = CheckAPP0();
        } else if (code == kJpegAPP1) {
            ok = CheckAPP1();
        } else if ((code >= kJpegAPP2 && code <= kJpegAPP15) || code == kJpegCOM) {
            ok = U::SkipSegment(m_src);
        } else if (inFrame && code == kJpegSOS) {
            const int result = OneScan(*ctx, arithmetic);
            if (result >= 0)
                return result;
        } else {
            m_src.MarkBad(pos, 2);
            return 0;
        }
        if (!ok)
            return 0;
    }
    return 0;
}

int CJPEGWalker::OneScan(JPEG_DECODE_CONTEXT& ctx, bool arithmetic)
{
    if (!U::CheckQuantTablesForScan(ctx)) {
        m_src.MarkBad(m_src.GetPosition(), 1);
        return 0;
    }
    if (!U::CheckScanHeader(m_src, ctx))
        return 0;
    ctx.nMCUsPerLine = U::CountMCUsPerLine(ctx);
    ctx.nMCULines = U::CountMCULines(ctx);
    if (ctx.frame.nMode == kJpegModeLossless && ctx.nRestartInterval != 0 &&
        (ctx.nMCUsPerLine == 0 || ctx.nRestartInterval % ctx.nMCUsPerLine != 0)) {
        m_src.MarkBad(m_src.GetPosition(), 1);
        return 0;
    }
    const bool zeroLines = ctx.frame.nLines == 0;
    uint16_t code = 0;
    if (!(arithmetic ? U::DecodeScanArith(m_src, ctx, code) : U::DecodeScanHuffman(m_src, ctx, code)))
        return 0;
    const uint32_t expected = uint32_t{ctx.nMCUsPerLine} * ctx.nMCULines;
    if (expected != 0 && expected != ctx.nMCUsDecoded) {
        m_src.MarkBad(m_src.GetPosition(), 1);
        return 0;
    }
    uint64_t m = m_src.GetPosition();
    if (ctx.frame.bFirstScan) {
        if (zeroLines && code != kJpegDNL) {
            m_src.MarkBad(m, 2);
            return 0;
        }
        if (code == kJpegDNL) {
            // The number of lines follows the first scan; after it comes what would have followed the scan.
            if (!m_src.SeekTo(m + 2) || !U::CheckDNL(m_src, ctx))
                return 0;
            m = m_src.GetPosition();
            uint8_t b[2];
            if (!m_src.ReadChecked(b, 2) || !m_src.SeekTo(m))
                return 0;
            code = BE16(b);
        }
    }
    if (U::AreAllComponentsComplete(ctx)) {
        if (code == kJpegEOI) {
            m_src.MarkGood(m, 2);
            return 1;
        }
        m_src.MarkBad(m, 2);
        return 0;
    }
    ctx.frame.bFirstScan = false;
    return -1;  // the next NextMarker reads the ending marker again
}

int CJPEGWalker::ExifWalker()
{
    m_src.SetVariant(m_variants.nExif);
    if (!CheckAPP1())
        return 0;
    uint64_t pos = 0;
    uint16_t code = 0;
    if (!U::NextMarker(m_src, pos, code))
        return 0;
    // FlashPix extension segments directly after the Exif data.
    for (uint32_t i = 0; code == kJpegAPP2 && i < kMaxMarkers; ++i)
        if (!CheckFPXR() || !U::NextMarker(m_src, pos, code))
            return 0;
    auto ctx = std::make_unique<JPEG_DECODE_CONTEXT>();
    U::InitDecodeContext(*ctx, kJpegSOF0);
    for (uint32_t i = 0; i < kMaxMarkers; ++i) {
        bool ok = true;
        if (code == kJpegSOF0) {
            if (ctx->frame.bFrameSeen) {
                m_src.MarkBad(pos, 2);
                return 0;
            }
            ok = U::CheckFrameHeaderBaseline(m_src, *ctx);
        } else if (code == kJpegDHT) {
            ok = U::CheckDHTBaseline(m_src, *ctx);
        } else if (code == kJpegDQT) {
            ok = U::CheckDQTBaseline(m_src, *ctx);
        } else if (code == kJpegDRI) {
            ok = U::CheckDRIBaseline(m_src, *ctx);
        } else if ((code >= kJpegAPP0 && code <= kJpegAPP15) || code == kJpegCOM) {
            ok = U::SkipSegment(m_src);
        } else if (code == kJpegSOS) {
            if (!ctx->frame.bFrameSeen) {
                m_src.MarkBad(pos, 2);
                return 0;
            }
            if (!U::CheckScanHeaderBaseline(m_src, *ctx))
                return 0;
            // A three-component interleaved scan: MCUs of 8 x largest factor in each direction.
            uint32_t hmax = 0, vmax = 0;
            for (int c = 0; c < 3; ++c) {
                hmax = std::max<uint32_t>(hmax, ctx->frame.aHSampling[c]);
                vmax = std::max<uint32_t>(vmax, ctx->frame.aVSampling[c]);
            }
            const auto ceilDiv = [](uint32_t a, uint32_t b) { return b == 0 ? 0u : (a + b - 1) / b; };
            ctx->nMCUsPerLine = static_cast<uint16_t>(ceilDiv(ctx->frame.nSamplesPerLine, 8 * hmax));
            ctx->nMCULines = static_cast<uint16_t>(ceilDiv(ctx->frame.nLines, 8 * vmax));
            uint16_t end = 0;
            if (!U::DecodeScanHuffman(m_src, *ctx, end))
                return 0;
            const uint64_t m = m_src.GetPosition();
            if (uint32_t{ctx->nMCUsPerLine} * ctx->nMCULines == ctx->nMCUsDecoded) {
                if (end == kJpegEOI) {
                    m_src.MarkGood(m, 2);
                    return 1;
                }
                m_src.MarkBad(m, 2);
                return 0;
            }
            m_src.MarkBad(m, 2);
            return 0;
        } else {
            m_src.MarkBad(pos, 2);
            return 0;
        }
        if (!ok || !U::NextMarker(m_src, pos, code))
            return 0;
    }
    return 0;
}

bool CJPEGWalker::CheckAPP0()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t h[8];
    if (!m_src.ReadChecked(h, 8))
        return false;
    if (std::memcmp(h + 2, "JFXX", 4) != 0 || h[6] != 0)
        return m_src.SeekTo(start) && U::SkipSegment(m_src);
    // JFIF extension: a thumbnail in one of three forms.
    const uint16_t length = BE16(h);
    uint64_t mark = start;
    if (length < 10) {
        m_src.MarkBad(mark, 2);
        return false;
    }
    m_src.MarkGood(mark, 2);
    mark += 2;
    m_src.MarkGood(mark, 5);
    mark += 5;
    const uint8_t extension = h[7];
    if (extension != 0x10 && extension != 0x11 && extension != 0x13) {
        m_src.MarkBad(mark, 1);
        return false;
    }
    m_src.MarkGood(mark, 1);
    mark += 1;
    if (extension != 0x10) {
        uint8_t wh[2];
        if (!m_src.ReadChecked(wh, 2))
            return false;
        const uint32_t pixels = uint32_t{wh[0]} * wh[1];
        const uint32_t expected = extension == 0x11 ? pixels + 778 : 3 * pixels + 10;
        if (length != expected) {
            m_src.MarkBad(mark, 1);
            return false;
        }
        m_src.MarkGood(mark, 2);
    }
    return m_src.SeekTo(start) && U::SkipSegment(m_src);
}

bool CJPEGWalker::CheckAPP1()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t len[2];
    if (!m_src.ReadChecked(len, 2))
        return false;
    const uint16_t length = BE16(len);
    if (length < 7) {
        if (length < 2) {
            m_src.MarkBad(start, 2);
            return false;
        }
        m_src.MarkGood(start, 2);
        return m_src.SeekTo(start) && U::SkipSegment(m_src);
    }
    uint8_t id[5];
    if (!m_src.ReadChecked(id, 5))
        return false;
    if (std::memcmp(id, "Exif", 4) != 0 || id[4] != 0) {
        m_src.MarkGood(start, 2);
        return m_src.SeekTo(start) && U::SkipSegment(m_src);
    }
    uint8_t h[16];
    if (!m_src.SeekTo(start) || !m_src.ReadChecked(h, 16))
        return false;
    uint64_t mark = start;
    if (length < 16) {
        m_src.MarkBad(mark, 2);
        return false;
    }
    m_src.MarkGood(mark, 2);
    mark += 2;
    m_src.MarkGood(mark, 5);
    mark += 5;
    if (h[7] != 0) {
        m_src.MarkBad(mark, 1);
        return false;
    }
    m_src.MarkGood(mark, 1);
    mark += 1;
    const bool order = (h[8] == 'I' && h[9] == 'I') || (h[8] == 'M' && h[9] == 'M');
    if (!order) {
        m_src.MarkBad(mark, 2);
        return false;
    }
    m_src.MarkGood(mark, 2);
    return m_src.SeekTo(start) && U::SkipSegment(m_src);
}

bool CJPEGWalker::CheckFPXR()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t h[9];
    if (!m_src.ReadChecked(h, 9))
        return false;
    if (std::memcmp(h + 2, "FPXR", 4) == 0 && h[6] == 0) {
        uint64_t mark = start;
        m_src.MarkGood(mark, 2);
        mark += 2;
        m_src.MarkGood(mark, 5);
        mark += 5;
        if (h[7] != 0) {
            m_src.MarkBad(mark, 1);
            return false;
        }
        m_src.MarkGood(mark, 1);
        mark += 1;
        if (h[8] > 2) {
            m_src.MarkBad(mark, 1);
            return false;
        }
        m_src.MarkGood(mark, 1);
    }
    return m_src.SeekTo(start) && U::SkipSegment(m_src);
}

}  // namespace kvt
