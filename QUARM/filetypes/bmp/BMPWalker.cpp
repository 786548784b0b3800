#include "filetypes/bmp/BMPWalker.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ByteOrder.h"
#include "filetypes/bmp/BMPHuffman.h"
#include "filetypes/framework/AnalysisSource.h"

namespace kvt {

namespace {

bool IsSignature(const uint8_t* p, const char* sig)
{
    return p[0] == static_cast<uint8_t>(sig[0]) && p[1] == static_cast<uint8_t>(sig[1]);
}

bool KnownInfoSize(uint32_t size, const TBMPTolerances& tolerances)
{
    if (size == 52 || size == 56)
        return tolerances.adobeHeaderSizes;
    if (size == 16)
        return tolerances.os2ShortHeader;
    return size == 12 || size == 40 || size == 64 || size == 108 || size == 124;
}

// Bytes from `position` to the bitmap's declared end `end`: the segment its pixel data and profile lie in.
uint64_t RoomTo(uint64_t end, uint64_t position)
{
    return end > position ? end - position : 0;
}

// Colour-space types of the 124-byte header, as the four characters read as a little-endian number.
constexpr uint32_t kSpaceLink = 0x4C494E4Bu;  // "LINK": the profile is a file name
constexpr uint32_t kSpaceMbed = 0x4D424544u;  // "MBED": the profile is embedded
constexpr uint32_t kSpaceWin = 0x57696E20u;   // "Win "
constexpr uint32_t kSpaceSrgb = 0x73524742u;  // "sRGB"

// One contiguous run of set bits (or none).
bool Contiguous(uint32_t mask)
{
    if (mask == 0)
        return true;
    while ((mask & 1) == 0)
        mask >>= 1;
    return (mask & (mask + 1)) == 0;
}

bool MasksValid(const uint32_t* masks, uint32_t count)
{
    uint32_t all = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (all & masks[i])
            return false;
        if (!Contiguous(masks[i]))
            return false;
        all |= masks[i];
    }
    return Contiguous(all);
}

// Bytes of one row of `width` pixels of `bits` bits, padded to 4 bytes; false when it does not fit 64 bits.
bool RowBytes(uint64_t width, uint32_t bits, uint64_t& row)
{
    uint64_t rowBits;
    if (__builtin_mul_overflow(width, uint64_t{bits}, &rowBits) || rowBits > UINT64_MAX - 31)
        return false;
    row = (rowBits + 31) / 32 * 4;
    return true;
}

constexpr uint32_t kBlockSize = 64 * 1024;

// Byte input over the source for the run-length walks: reads a sector's worth at a time, never past the
// source's current segment, and on Finish leaves the source after the last byte consumed with its read end
// where byte-wise reading would have left it.
class CByteInput {
public:
    explicit CByteInput(CAnalysisSource& src)
        : m_src(src), m_bufPos(src.GetPosition()), m_limit(src.GetSegmentEnd()), m_readEndBefore(src.GetReadEnd())
    {
    }
    uint64_t Position() const { return m_bufPos + m_idx; }
    bool Byte(uint8_t& b)
    {
        if (m_idx == m_len && !Refill())
            return false;
        b = m_buf[m_idx++];
        return true;
    }
    void Finish()
    {
        const uint64_t wanted = std::max(m_readEndBefore, Position());
        if (m_src.GetReadEnd() > wanted)
            m_src.SetReadEnd(wanted);
        m_src.SeekTo(Position());
    }

private:
    bool Refill()
    {
        const uint64_t position = Position();
        if (position >= m_limit)
            return false;
        const uint32_t span = std::min<uint64_t>({m_src.GetSectorSpan(), sizeof(m_buf), m_limit - position});
        const uint32_t got = m_src.Read(m_buf, span ? span : 1);
        m_bufPos = position;
        m_len = got;
        m_idx = 0;
        return got > 0;
    }

    CAnalysisSource& m_src;
    uint8_t m_buf[4096];
    uint32_t m_len = 0;
    uint32_t m_idx = 0;
    uint64_t m_bufPos;
    uint64_t m_limit;
    uint64_t m_readEndBefore;
};

}  // namespace

bool CBMPWalker::JudgeStart(const uint8_t* head, uint32_t length)
{
    uint32_t at = 0;
    if (length >= 2 && (IsSignature(head, "CI") || IsSignature(head, "CP")))
        return false;  // colour icons are found only through a file system
    if (length >= 14 && IsSignature(head, "BA")) {
        const uint32_t next = Le32(head + 6);
        if (Le32(head + 2) != 14 || (next != 0 && next < 40) || Le16(head + 10) == 0 || Le16(head + 12) == 0)
            return false;
        at = 14;
    }
    if (length < at + 18)
        return false;
    const uint8_t* p = head + at;
    const bool signature = IsSignature(p, "BA") || IsSignature(p, "IC") || IsSignature(p, "CI") ||
                           IsSignature(p, "BM") || IsSignature(p, "CP") || IsSignature(p, "PT");
    const uint32_t fileSize = Le32(p + 2);
    const uint32_t bits = Le32(p + 10);
    const uint32_t info = Le32(p + 14);
    if (!signature || !KnownInfoSize(info, kBMPTolerances) || bits < info + 14)
        return false;
    // A file size of 0 leaves the size to the headers and rows.
    if (fileSize == 0)
        return kBMPTolerances.fileSizeZero;
    return fileSize > info + 14 && bits < fileSize;
}

uint64_t CBMPWalker::DeclaredSize(const uint8_t* head, uint32_t length)
{
    if (length < 6 || IsSignature(head, "BA") || IsSignature(head, "CI") || IsSignature(head, "CP"))
        return 0;
    return Le32(head + 2);
}

bool CBMPWalker::Expect(uint64_t position, bool holds)
{
    // A condition on data not read yet blames its first byte when it fails; the data is marked good only
    // once it has been read.
    if (!holds) m_src.MarkBad(position, 1);
    return holds;
}

bool CBMPWalker::Field(uint64_t position, uint64_t length, bool holds)
{
    if (holds)
        m_src.MarkGood(position, length);
    else
        m_src.MarkBad(position, length);
    return holds;
}

int CBMPWalker::Analyse()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t sig[2];
    if (!m_src.ReadChecked(sig, 2))
        return 0;
    if (!m_src.SeekTo(start)) {
        m_src.MarkBad(start, 1);
        return 0;
    }
    if (IsSignature(sig, "BA")) {
        m_src.SetVariant(m_variants.nBitmapArray);
        // Offsets of an array count from the array's first byte; each entry must lie after the one before.
        uint64_t entry = start;
        for (uint32_t n = 0; n < m_tol.maxArrayEntries; ++n) {
            uint32_t next = 0;
            if (!CheckArrayHeader(next))
                return 0;
            TBitmap bmp;
            bmp.base = start;
            if (!CheckFileHeader(bmp) || !CheckInfoHeader(bmp) || !CheckColourTable(bmp, true))
                return 0;
            if (!m_src.SeekTo(bmp.base + bmp.bitsOffset)) {
                m_src.MarkBad(m_src.GetPosition(), 1);
                return 0;
            }
            if (!CheckPixels(bmp))
                return 0;
            if (next == 0)
                return 1;
            if (start + next <= entry) {
                m_src.MarkBad(entry + 6, 4);
                return 0;
            }
            entry = start + next;
            if (!m_src.SeekTo(entry)) {
                m_src.MarkBad(m_src.GetPosition(), 1);
                return 0;
            }
        }
        m_src.MarkBad(entry, 1);
        return 0;
    }
    if (IsSignature(sig, "CI") || IsSignature(sig, "CP")) {
        // A colour icon: the mask bitmap's headers, then the colour bitmap's; the pixel data of each lies
        // where its bits offset (from the file's start) says.
        TBitmap mask, colour;
        mask.base = colour.base = start;
        if (!CheckFileHeader(mask) || !CheckInfoHeader(mask) || !CheckColourTable(mask, false) ||
            !CheckFileHeader(colour) || !CheckInfoHeader(colour) || !CheckColourTable(colour, false))
            return 0;
        for (const TBitmap* bmp : {&mask, &colour}) {
            if (!m_src.SeekTo(bmp->base + bmp->bitsOffset)) {
                m_src.MarkBad(m_src.GetPosition(), 1);
                return 0;
            }
            if (!CheckPixels(*bmp))
                return 0;
        }
        return 1;
    }
    return CheckBitmap(start) ? 1 : 0;
}

bool CBMPWalker::CheckBitmap(uint64_t base)
{
    TBitmap bmp;
    bmp.base = base;
    if (!CheckFileHeader(bmp) || !CheckInfoHeader(bmp))
        return false;
    if (bmp.infoSize == 40 && (bmp.compression == 3 || bmp.compression == 6) &&
        !CheckMasks(bmp, bmp.compression == 3 ? 3 : 4))
        return false;
    if (!CheckColourTable(bmp, true) || !CheckPixels(bmp))
        return false;
    if (bmp.infoSize == 124 && (bmp.colourSpace == kSpaceLink || bmp.colourSpace == kSpaceMbed) && !CheckProfile(bmp))
        return false;
    return TakeTrailingPad(bmp);
}

bool CBMPWalker::TakeTrailingPad(const TBitmap& bmp)
{
    const uint64_t p = m_src.GetPosition();
    if (!m_tol.padInLastSector || bmp.fileSize == 0 || p <= bmp.fileStart || bmp.End() <= p)
        return true;
    // Room after the last byte read in its own sector: the span from that byte, less the byte itself.
    if (!m_src.SeekTo(p - 1))
        return true;
    const uint64_t room = m_src.GetSectorSpan() - 1;
    if (!m_src.SeekTo(p)) {
        m_src.MarkBad(p, 1);
        return false;
    }
    const uint64_t pad = bmp.End() - p;
    if (pad > room)
        return true;  // the pad would bring in another sector: the file ends with its last structure
    return m_src.Skip(pad, CAnalysisSource::TSkipMarks::all);
}

bool CBMPWalker::CheckFileHeader(TBitmap& bmp)
{
    const uint64_t p = m_src.GetPosition();
    bmp.fileStart = p;
    uint8_t h[14];
    if (!m_src.ReadChecked(h, 14))
        return false;
    if (IsSignature(h, "BA"))
        m_src.SetVariant(m_variants.nBitmapArray);
    else if (IsSignature(h, "IC") || IsSignature(h, "PT"))
        m_src.SetVariant(m_variants.nOS2v1);
    else if (IsSignature(h, "CI") || IsSignature(h, "CP"))
        m_src.SetVariant(m_variants.nOS2ColorIcon);
    else if (!IsSignature(h, "BM")) {
        m_src.MarkBad(p, 2);
        return false;
    }
    m_src.MarkGood(p, 2);
    bmp.fileSize = Le32(h + 2);
    if (!Field(p + 2, 4, bmp.fileSize >= m_tol.minFileSize || (bmp.fileSize == 0 && m_tol.fileSizeZero)))
        return false;
    bmp.measuredLimit = m_tol.maxMeasuredSize;
    if (bmp.base == bmp.fileStart)  // an array's embedded headers do not state the array's size
        m_src.ReportDeclaredSize(bmp.fileSize);
    bmp.bitsOffset = Le32(h + 10);
    return Field(p + 10, 4, bmp.bitsOffset >= m_tol.minBitsOffset);
}

bool CBMPWalker::CheckArrayHeader(uint32_t& next)
{
    const uint64_t p = m_src.GetPosition();
    uint8_t h[14];
    if (!m_src.ReadChecked(h, 14))
        return false;
    if (!Field(p + 2, 4, Le32(h + 2) == 14))
        return false;
    next = Le32(h + 6);
    if (!Field(p + 6, 4, next == 0 || next >= 40))
        return false;
    return Field(p + 10, 4, Le16(h + 10) != 0 && Le16(h + 12) != 0);
}

bool CBMPWalker::CheckInfoHeader(TBitmap& bmp)
{
    const uint64_t p = m_src.GetPosition();
    bmp.infoStart = p;
    uint8_t h[124] = {};
    if (!m_src.ReadChecked(h, 4))
        return false;
    const uint32_t size = Le32(h);
    if (!Field(p, 4, KnownInfoSize(size, m_tol)))
        return false;
    bmp.infoSize = size;
    if (!m_src.SeekTo(p)) {
        m_src.MarkBad(p, 1);
        return false;
    }
    const int variant = size == 12 ? m_variants.nOS2v1 : size == 64 || size == 16 ? m_variants.nOS2v2 : size == 40 ? m_variants.nWinV1
                      : size == 52 ? m_variants.nWinV2 : size == 56 ? m_variants.nWinV3 : size == 108 ? m_variants.nWinV4
                                                                                        : m_variants.nWinV5;
    m_src.SetVariant(variant);
    if (!m_src.ReadChecked(h, size))
        return false;

    if (size == 12) {
        bmp.os2 = true;
        bmp.width = Le16(h + 4);
        bmp.rows = Le16(h + 6);
        bmp.bitCount = Le16(h + 10);
        m_src.MarkGood(p + 4, 4);
        const uint16_t b = bmp.bitCount;
        return Field(p + 8, 2, Le16(h + 8) == 1) && Field(p + 10, 2, b == 1 || b == 4 || b == 8 || b == 24);
    }

    bmp.os2 = size == 64 || size == 16;
    bmp.bitCount = Le16(h + 14);
    bmp.compression = Le32(h + 16);
    bmp.imageSize = Le32(h + 20);
    bmp.coloursUsed = Le32(h + 32);
    const uint32_t important = Le32(h + 36);
    const uint16_t b = bmp.bitCount;
    bool negative = false;
    if (bmp.os2) {
        bmp.width = Le32(h + 4);
        bmp.rows = Le32(h + 8);
        m_src.MarkGood(p + 4, 8);
    } else {
        const int32_t width = static_cast<int32_t>(Le32(h + 4));
        const int32_t height = static_cast<int32_t>(Le32(h + 8));
        if (!Field(p + 4, 4, width > 0))
            return false;
        m_src.MarkGood(p + 8, 4);
        bmp.width = width;
        negative = height < 0;
        bmp.rows = static_cast<uint64_t>(negative ? -int64_t{height} : int64_t{height});  // |INT32_MIN| in 64 bits
    }
    if (!Field(p + 12, 2, Le16(h + 12) == 1))
        return false;
    const bool bitsOk = bmp.os2 ? (b == 1 || b == 4 || b == 8 || b == 24)
                                : (b == 0 || b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32 ||
                                   (b == 2 && m_tol.twoBitPixels));
    if (!Field(p + 14, 2, bitsOk))
        return false;
    if (size == 16)
        return true;  // the short OS/2 2.x header ends here: no compression, every other field 0
    const uint32_t c = bmp.compression;
    bool compressionOk;
    if (bmp.os2)
        compressionOk = c == 0 || c == 3 || (c == 1 && b == 8) || (c == 2 && b == 4) || (c == 4 && b == 24);
    else if (negative)
        compressionOk = c == 0 || c == 3;
    else
        compressionOk = c == 0 || c == 4 || c == 5 || c == 6 || (c == 1 && b == 8) || (c == 2 && b == 4) ||
                        (c == 3 && (b == 16 || b == 32));
    if (!Field(p + 16, 4, compressionOk))
        return false;
    bool imageSizeOk;
    if (bmp.os2 && c == 3) {
        // One-dimensional Huffman data: the image size is the coded size, which no header field predicts;
        // 0 may leave it open. It must lie inside the file, which the pixel walk checks.
        imageSizeOk = bmp.imageSize != 0 || m_tol.huffmanImageSizeZero;
    } else if (c != 0 && c != 3) {
        imageSizeOk = bmp.imageSize != 0;
    } else {
        uint64_t row = 0, expected = 0, unpadded = 0;
        const bool fits = RowBytes(static_cast<uint64_t>(bmp.width), b, row) &&
                          !__builtin_mul_overflow(row, bmp.rows, &expected);
        // The rows without their padding: the bits of a row rounded up to whole bytes.
        const bool fitsUnpadded = fits && !__builtin_mul_overflow((static_cast<uint64_t>(bmp.width) * b + 7) / 8,
                                                                  bmp.rows, &unpadded);
        imageSizeOk = (bmp.imageSize == 0 && m_tol.imageSizeZero) ||
                      (fits && (bmp.imageSize == expected || (m_tol.imageSizePlusTwo && bmp.imageSize == expected + 2))) ||
                      (fitsUnpadded && m_tol.imageSizeUnpaddedRows && bmp.imageSize == unpadded);
    }
    if (!Field(p + 20, 4, imageSizeOk))
        return false;
    m_src.MarkGood(p + 24, 8);
    if (!Field(p + 32, 4, b > 15 || (uint64_t{1} << b) >= bmp.coloursUsed))
        return false;
    if (!Field(p + 36, 4, bmp.coloursUsed == 0 || bmp.coloursUsed >= important))
        return false;

    if (bmp.os2) {
        const uint16_t rendering = Le16(h + 46);
        return Field(p + 40, 2, Le16(h + 40) == 0) && Field(p + 42, 2, Le16(h + 42) == 0) &&
               Field(p + 44, 2, Le16(h + 44) == 0) && Field(p + 46, 2, rendering <= 3) &&
               Field(p + 48, 4, rendering != 1 || Le32(h + 48) <= 100) && Field(p + 52, 4, true) &&
               Field(p + 56, 4, Le32(h + 56) == 0);
    }
    if (c == 3 && size >= 52) {
        uint32_t masks[4] = {Le32(h + 40), Le32(h + 44), Le32(h + 48), size >= 56 ? Le32(h + 52) : 0};
        const uint32_t count = size == 52 ? 3 : 4;
        if (!Field(p + 40, 4 * count, MasksValid(masks, count)))
            return false;
    }
    if (size == 108)
        m_src.MarkGood(p + 60, 36);
    if (size == 124) {
        bmp.colourSpace = Le32(h + 56);
        const uint32_t cs = bmp.colourSpace;
        if (!Field(p + 56, 4, cs == 0 || cs == kSpaceLink || cs == kSpaceMbed || cs == kSpaceWin || cs == kSpaceSrgb))
            return false;
        m_src.MarkGood(p + 60, 36);
        const uint32_t intent = Le32(h + 108);
        if (!Field(p + 108, 4, intent == 1 || intent == 2 || intent == 4 || intent == 8))
            return false;
        bmp.profileOffset = Le32(h + 112);
        bmp.profileSize = Le32(h + 116);
        // Only a linked or embedded profile has data; other colour spaces leave the offset 0.
        if ((cs == kSpaceLink || cs == kSpaceMbed) && !Field(p + 112, 4, bmp.profileOffset > 123))
            return false;
        m_src.MarkGood(p + 116, 4);
    }
    return true;
}

bool CBMPWalker::CheckMasks(const TBitmap&, uint32_t count)
{
    const uint64_t p = m_src.GetPosition();
    uint8_t raw[16];
    if (!m_src.ReadChecked(raw, 4 * count))
        return false;
    uint32_t masks[4] = {};
    for (uint32_t i = 0; i < count; ++i)
        masks[i] = Le32(raw + 4 * i);
    return Field(p, 4 * count, MasksValid(masks, count));
}

bool CBMPWalker::CheckColourTable(const TBitmap& bmp, bool checkOffset)
{
    const uint64_t p = m_src.GetPosition();
    const uint64_t offsetHere = p - bmp.base;
    // Bit counts above 8, and 0 (JPEG or PNG data), need no table. Above 8 bits a table of colours-used
    // entries may still lie before the bits offset.
    if (bmp.bitCount > 8 || bmp.bitCount == 0) {
        if (!checkOffset)
            return true;
        const uint64_t table = uint64_t{bmp.coloursUsed} * 4;
        if (m_tol.tableAboveEightBits && bmp.bitCount > 8 && table != 0 && offsetHere + table == bmp.bitsOffset) {
            if (!m_src.Skip(table))
                return false;
            m_src.MarkGood(p, table);
            return true;
        }
        return Expect(p, offsetHere == bmp.bitsOffset);
    }
    uint64_t entries = bmp.coloursUsed ? bmp.coloursUsed : (uint64_t{1} << bmp.bitCount);
    if (bmp.infoSize == 12 && checkOffset && m_tol.shortOS2Palettes && bmp.bitsOffset > offsetHere) {
        // The 12-byte header has no colours-used field: a shorter table ends at the bits offset.
        const uint64_t room = bmp.bitsOffset - offsetHere;
        if (room % 3 == 0 && room / 3 < entries)
            entries = room / 3;
    }
    const uint32_t bytes = static_cast<uint32_t>(entries * (bmp.infoSize == 12 ? 3 : 4));  // at most 1024
    std::vector<uint8_t> table(bytes);
    if (!m_src.ReadChecked(table.data(), bytes))
        return false;
    if (!checkOffset) {
        m_src.MarkGood(p, bytes);
        return true;
    }
    return Field(p, bytes, p + bytes - bmp.base == bmp.bitsOffset);
}

bool CBMPWalker::CheckPixels(const TBitmap& bmp)
{
    CSegmentLimit file(m_src, RoomTo(bmp.End(), m_src.GetPosition()));
    const uint32_t c = bmp.compression;
    if (c == 0 || c == 6 || (c == 3 && !bmp.os2))
        return CheckRows(bmp);
    if (c == 1 || c == 2 || (c == 4 && bmp.os2))
        return CheckRunLength(bmp);
    if (c == 3 && bmp.os2 && bmp.bitCount == 1)
        return CheckHuffman(bmp);
    if ((c == 4 || c == 5) && !bmp.os2)
        return CheckEmbedded(bmp);
    // Huffman data of a bit count that it cannot code: not decoded, but part of the file.
    return SkipOpaque(bmp);
}

bool CBMPWalker::CheckEmbedded(const TBitmap& bmp)
{
    const std::function<int(CAnalysisSource&)>* check = nullptr;
    if (m_embedded)
        check = bmp.compression == 4 ? &m_embedded->jpeg : &m_embedded->png;
    if (!check || !*check)
        return SkipOpaque(bmp);
    const uint64_t p = m_src.GetPosition();
    if (!Expect(p, bmp.imageSize != 0 && bmp.imageSize <= m_src.SegmentRoom()))
        return false;
    int verified = 0;
    {
        // The stream is the image size's bytes: its own walk never reads past them.
        CSegmentLimit stream(m_src, bmp.imageSize);
        verified = (*check)(m_src);
    }
    if (!verified)
        return false;
    // What the image size holds after the stream's end (padding) belongs to the bitmap.
    if (!m_src.SeekTo(p)) {
        m_src.MarkBad(p, 1);
        return false;
    }
    return SkipOpaque(bmp);
}

bool CBMPWalker::SkipOpaque(const TBitmap& bmp)
{
    const uint64_t p = m_src.GetPosition();
    if (!Expect(p, bmp.imageSize != 0 && bmp.imageSize <= m_src.SegmentRoom()) || !m_src.Skip(bmp.imageSize))
        return false;
    m_src.MarkGood(p, bmp.imageSize);
    return true;
}

bool CBMPWalker::CheckRows(const TBitmap& bmp)
{
    const uint64_t p = m_src.GetPosition();
    const uint32_t b = bmp.bitCount;
    if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32)
        return true;  // no pixel rows of their own
    uint64_t row = 0, total = 0;
    // The rows must lie inside the declared file: absurd dimensions end the walk here, before any read.
    const bool fits = RowBytes(static_cast<uint64_t>(bmp.width), b, row) && !__builtin_mul_overflow(row, bmp.rows, &total) &&
                      p <= bmp.End() && total <= m_src.SegmentRoom();
    if (!Expect(p, fits))
        return false;
    if (total == 0)
        return true;  // no pixels (an OS/2 header may give width 0): nothing to walk, however many rows
    const bool checkIndices = b <= 8 && bmp.coloursUsed != 0;
    std::vector<uint8_t> block(std::min<uint64_t>(kBlockSize, std::max<uint64_t>(row, 1)));
    uint64_t position = p;
    for (uint64_t y = 0; y < bmp.rows; ++y) {  // rows × row bytes lie inside the file
        uint64_t pixel = 0;
        for (uint64_t done = 0; done < row;) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block.size(), row - done));
            if (!m_src.ReadChecked(block.data(), n))
                return false;
            if (checkIndices) {
                const uint32_t perByte = 8 / b;
                for (uint32_t i = 0; i < n && pixel < static_cast<uint64_t>(bmp.width); ++i) {
                    for (uint32_t k = 0; k < perByte && pixel < static_cast<uint64_t>(bmp.width); ++k, ++pixel) {
                        const uint32_t shift = 8 - b * (k + 1);
                        const uint32_t index = (block[i] >> shift) & ((1u << b) - 1);
                        if (index >= bmp.coloursUsed) {
                            if (position + done + i > p)
                                m_src.MarkGood(p, position + done + i - p);
                            m_src.MarkBad(position + done + i, 1);
                            return false;
                        }
                    }
                }
            }
            done += n;
        }
        position += row;
    }
    if (total)
        m_src.MarkGood(p, total);
    return true;
}

bool CBMPWalker::CheckRunLength(const TBitmap& bmp)
{
    const uint64_t p = m_src.GetPosition();
    if (!Expect(p, p < bmp.End()))
        return false;
    const uint32_t c = bmp.compression;
    const bool rle24 = c == 4;
    const uint32_t bits = rle24 ? 24 : c == 1 ? 8 : 4;
    const uint64_t width = static_cast<uint64_t>(bmp.width);
    // Some writers pad run-length rows to a multiple of 4 pixels.
    const uint64_t padded = m_tol.paddedRunLengthRows ? (width + 3) / 4 * 4 : width;
    const uint32_t colours = rle24 ? 0 : bmp.coloursUsed;
    // The walk reads no further than the declared file's end, where the pixels' segment ends.
    CByteInput in(m_src);
    uint64_t x = 0, y = 0;
    bool ok = false;
    uint64_t faultAt = 0;
    auto index = [&](uint32_t value) { return colours == 0 || value < colours; };
    for (;;) {
        const uint64_t at = in.Position();
        uint8_t b0, b1;
        if (!in.Byte(b0) || !in.Byte(b1)) {
            faultAt = in.Position();
            break;
        }
        if (b0 != 0) {
            bool good = true;
            if (bits == 8)
                good = index(b1);
            else if (bits == 4)
                good = index(b1 >> 4) && (b0 == 1 || index(b1 & 15));
            else {
                uint8_t g, r;
                if (!in.Byte(g) || !in.Byte(r)) {
                    faultAt = in.Position();
                    break;
                }
            }
            if (!good) {
                faultAt = at + 1;
                break;
            }
            // A run never passes its row's end (that row's end-of-line would reject it): foreign data, whose
            // runs add up fast, is noticed here within a few bytes.
            if (x + b0 > padded) {
                faultAt = at;
                break;
            }
            x += b0;
            continue;
        }
        if (b1 == 0) {  // end of line
            if ((x < width && !m_tol.runLengthLinesEndEarly) || x > padded) {
                faultAt = at;
                break;
            }
            ++y;
            x = 0;
            if (y > bmp.rows) {
                faultAt = at;
                break;
            }
            continue;
        }
        if (b1 == 1) {  // end of bitmap
            ok = y == bmp.rows || (m_tol.endOfBitmapOnLastRow && y + 1 == bmp.rows);
            if (!ok)
                faultAt = at;
            break;
        }
        if (b1 == 2) {  // delta: right by dx, down by dy rows
            uint8_t dx, dy;
            if (!in.Byte(dx) || !in.Byte(dy)) {
                faultAt = in.Position();
                break;
            }
            if (x + dx > width || y + dy > bmp.rows) {
                faultAt = at + 2;
                break;
            }
            x += dx;
            y += dy;
            continue;
        }
        // Absolute run of b1 pixels.
        const uint32_t n = b1;
        if (x + n > padded) {
            faultAt = at;
            break;
        }
        const uint32_t bytes = bits == 24 ? 3 * n : bits == 8 ? (n + 1) / 2 * 2 : ((n + 1) / 2 + 1) / 2 * 2;
        bool good = true;
        uint64_t badByte = 0;
        for (uint32_t i = 0; i < bytes; ++i) {
            uint8_t v;
            if (!in.Byte(v)) {
                good = false;
                badByte = in.Position();
                break;
            }
            if (!good || bits == 24)
                continue;
            const bool valid = bits == 8 ? (i >= n || index(v))
                                         : ((2 * i >= n || index(v >> 4)) && (2 * i + 1 >= n || index(v & 15)));
            if (!valid) {
                good = false;
                badByte = in.Position() - 1;
            }
        }
        if (!good) {
            faultAt = badByte;
            break;
        }
        x += n;
    }
    const uint64_t end = in.Position();
    in.Finish();
    if (ok) {
        m_src.MarkGood(p, end - p);
        return true;
    }
    if (faultAt > p)
        m_src.MarkGood(p, faultAt - p);
    m_src.MarkBad(faultAt, 1);
    return false;
}

bool CBMPWalker::CheckHuffman(const TBitmap& bmp)
{
    const uint64_t p = m_src.GetPosition();
    const uint64_t end = bmp.End();
    if (!Expect(p, p < end && (bmp.imageSize == 0 || bmp.imageSize <= m_src.SegmentRoom())))
        return false;
    const uint64_t width = static_cast<uint64_t>(bmp.width);
    // The data is a sequence of 32-bit little-endian words, each read from its most significant bit.
    CByteInput in(m_src);
    uint64_t wordAt = p;
    uint32_t word = 0;
    int left = 0;  // bits of `word` not read yet
    int bitIndex = 0;
    auto nextBit = [&](int& bit) {
        if (left == 0) {
            uint8_t b[4];
            wordAt = in.Position();
            for (uint8_t& v : b)
                if (!in.Byte(v))
                    return false;
            word = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
            left = 32;
        }
        bitIndex = --left;
        bit = (word >> left) & 1;
        return true;
    };
    uint64_t x = 0, y = 0;
    uint64_t faultAt = end;
    bool ok = false;
    bool black = false;
    bool pendingMakeUp = false;  // a make-up code must be followed by a terminating code
    int node = 0;
    // Every pass consumes a bit of the data, which ends at the file's end.
    const uint64_t maxBits = 8 * m_src.SegmentRoom() + 1;
    for (uint64_t bits = 0; bits < maxBits; ++bits) {
        int bit = 0;
        if (!nextBit(bit)) {
            faultAt = in.Position();
            break;
        }
        const int run = CT4Decoder::ForColour(black).Step(node, bit);
        if (run == CT4Decoder::kMore)
            continue;
        if (run == CT4Decoder::kEOL) {
            // Lines may start with an end-of-line code, as fax pages do; one inside a line cuts it short.
            if (x != 0 || pendingMakeUp || !m_tol.huffmanLeadingEndOfLine) {
                faultAt = wordAt + static_cast<uint64_t>(bitIndex / 8);
                break;
            }
            continue;
        }
        if (run == CT4Decoder::kInvalid || x + static_cast<uint64_t>(run) > width) {
            faultAt = wordAt + static_cast<uint64_t>(bitIndex / 8);
            break;
        }
        x += static_cast<uint64_t>(run);
        if (run >= 64) {
            pendingMakeUp = true;
            continue;
        }
        pendingMakeUp = false;
        black = !black;
        if (x == width) {
            x = 0;
            black = false;
            if (++y == bmp.rows) {
                ok = true;
                break;
            }
        }
    }
    uint64_t consumed = in.Position();
    if (ok && bmp.imageSize != 0 && p + bmp.imageSize > consumed) {
        // What the image size adds after the last line (end-of-line codes that close the page, fill words)
        // belongs to the data without carrying pixels.
        for (uint64_t n = p + bmp.imageSize - consumed; n > 0; --n) {
            uint8_t v;
            if (!in.Byte(v)) {
                ok = false;
                faultAt = in.Position();
                break;
            }
        }
        consumed = in.Position();
    }
    in.Finish();
    if (ok) {
        m_src.MarkGood(p, consumed - p);
        return true;
    }
    const uint64_t goodTo = std::min(wordAt, faultAt);
    if (goodTo > p)
        m_src.MarkGood(p, goodTo - p);
    m_src.MarkBad(faultAt, 1);
    return false;
}

bool CBMPWalker::CheckProfile(const TBitmap& bmp)
{
    if (bmp.profileSize == 0)
        return false;
    const uint64_t p = m_src.GetPosition();
    const uint64_t at = bmp.infoStart + bmp.profileOffset;
    CSegmentLimit file(m_src, RoomTo(bmp.End(), p));
    if (!Expect(p, p == at && bmp.profileSize <= m_src.SegmentRoom()))
        return false;
    std::vector<uint8_t> block(std::min<uint32_t>(kBlockSize, bmp.profileSize));
    bool zero = false;
    for (uint64_t done = 0; done < bmp.profileSize;) {  // bounded by the profile size inside the file
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block.size(), bmp.profileSize - done));
        if (!m_src.ReadChecked(block.data(), n))
            return false;
        zero = zero || std::memchr(block.data(), 0, n) != nullptr;
        done += n;
    }
    if (bmp.colourSpace == kSpaceLink && !zero) {
        m_src.MarkBad(p, 1);
        return false;
    }
    m_src.MarkGood(p, bmp.profileSize);
    return true;
}

}  // namespace kvt
