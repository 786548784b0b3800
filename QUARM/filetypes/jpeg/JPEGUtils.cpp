/*
 * Checks JPEG streams segment by segment on an analysis source and marks each byte it judges good
 * or bad as it reads. JudgeStart screens a buffer's first bytes without touching a source. The
 * marker routines find markers and skip segments, either marking (Next/Skip) or only reading
 * (Peek). The Check routines start at a segment's length field, parse it into a
 * JPEG_DECODE_CONTEXT and end with Finish, which leaves the source just after the segment. State
 * builds up in call order: InitDecodeContext sets the mode, DHT/DAC define the table slots that
 * scan headers require, and frame sampling factors drive the MCU geometry. Progressive scans are
 * kept as coefficient bands per component, and completeness is judged from those bands.
 */
#include "filetypes/jpeg/JPEGUtils.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ByteOrder.h"
#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/jpeg/JPEGBlockInput.h"

namespace kvt {

namespace {

using nsJPEGDefs2::JPEG_PROGRESSIVE_BAND;

// Shorthand for the shared limits on fill bytes, marker counts, look-ahead lengths and band counts
// used below.
constexpr const TJPEGTolerances& kTol = kJPEGTolerances;

// The mark position of a check: good marks advance it, a bad mark ends the check.
class CMarker {
public:
    // The mark position is kept apart from the source's read position, so marks can trail or lead
    // the bytes actually read.
    CMarker(CAnalysisSource& src, uint64_t position) : m_src(src), m_pos(position) {}

    // Marks n bytes at the mark position as good, then moves past them.
    void Good(uint64_t n)
    {
        m_src.MarkGood(m_pos, n);
        m_pos += n;
    }
    // Marks n bytes bad without moving, and returns false so that callers can end a check with
    // return m.Bad(n).
    bool Bad(uint64_t n)
    {
        m_src.MarkBad(m_pos, n);
        return false;
    }
    // Good when the condition holds, else bad (and the check fails).
    bool Mark(bool ok, uint64_t n)
    {
        if (!ok)
            return Bad(n);
        Good(n);
        return true;
    }
    // Moves past bytes that are left unmarked, neither good nor bad.
    void Skip(uint64_t n) { m_pos += n; }
    uint64_t Position() const { return m_pos; }
    // Used to pick up where a nested routine that kept its own CMarker stopped marking.
    void SetPosition(uint64_t pos) { m_pos = pos; }

private:
    CAnalysisSource& m_src;
    uint64_t m_pos;
};

// Reads a 0xFF, any fill 0xFF bytes and then the code byte. markerPos is the last 0xFF before the
// code: for FF FF FF D9 at offset 100, markerPos is 102 and code is 0xFFD9. With mark set, reads
// are checked and a first byte other than 0xFF is marked bad. Without it nothing is marked.
bool ReadMarkerImpl(CAnalysisSource& src, uint64_t& markerPos, uint16_t& code, bool mark)
{
    uint8_t b = 0;
    const uint64_t start = src.GetPosition();
    if (mark ? !src.ReadChecked(&b, 1) : src.Read(&b, 1) != 1)
        return false;
    if (b != 0xFF) {
        if (mark)
            src.MarkBad(start, 1);
        return false;
    }
    // ffPos follows the most recent 0xFF, so fill bytes are not counted as part of the marker.
    uint64_t ffPos = start;
    for (uint32_t fill = 0;; ++fill) {
        // At most maxFillBytes fill bytes may come between the first 0xFF and the code byte. One
        // more fails, and the byte where the limit was crossed is marked.
        if (fill > kTol.maxFillBytes) {
            if (mark)
                src.MarkBad(src.GetPosition(), 1);
            return false;
        }
        const uint64_t pos = src.GetPosition();
        if (mark ? !src.ReadChecked(&b, 1) : src.Read(&b, 1) != 1)
            return false;
        if (b != 0xFF) {
            markerPos = ffPos;
            code = static_cast<uint16_t>(0xFF00 | b);
            return true;
        }
        ffPos = pos;
    }
}

// The big-endian length counts its own two bytes, so length-2 payload bytes are skipped. A length
// below 2 fails without marking anything.
bool SkipSegmentImpl(CAnalysisSource& src, bool mark)
{
    uint8_t len[2];
    if (mark ? !src.ReadChecked(len, 2) : src.Read(len, 2) != 2)
        return false;
    const uint16_t length = Be16(len);
    if (length < 2)
        return false;
    return src.Skip(length - 2u, mark ? CAnalysisSource::TSkipMarks::missing : CAnalysisSource::TSkipMarks::none);
}

// Precision a frame type allows.
bool PrecisionSuits(uint16_t sof, uint8_t p)
{
    // SOF0 allows only 8 bits. The other DCT frame codes listed allow 8 or 12. Every other code,
    // lossless or not, falls to the 2 to 16 range.
    switch (sof) {
    case 0xFFC0:
        return p == 8;
    case 0xFFC1:
    case 0xFFC2:
    case 0xFFC5:
    case 0xFFC6:
    case 0xFFC9:
    case 0xFFCA:
    case 0xFFCD:
    case 0xFFCE:
        return p == 8 || p == 12;
    default:  // lossless: FFC3, FFC7, FFCB, FFCF
        return p >= 2 && p <= 16;
    }
}

// The same rule keyed by the mode that InitDecodeContext stored, for use where the frame code is
// no longer at hand.
bool PrecisionSuitsMode(uint8_t mode, uint8_t p)
{
    switch (mode) {
    case kJpegModeBaseline:
        return p == 8;
    case kJpegModeExtended:
    case kJpegModeProgressive:
        return p == 8 || p == 12;
    default:
        return p >= 2 && p <= 16;
    }
}

// An empty payload succeeds without a read, so ReadChecked is never called on an empty vector's
// data.
bool ReadPayload(CAnalysisSource& src, std::vector<uint8_t>& payload, uint32_t size)
{
    payload.resize(size);
    return size == 0 || src.ReadChecked(payload.data(), size);
}

// Which band covers each coefficient: the last one in list order, -1 for none.
void CoverMap(const std::vector<JPEG_PROGRESSIVE_BAND>& bands, int cover[64])
{
    // -1 marks a coefficient that no band covers yet.
    for (int k = 0; k < 64; ++k)
        cover[k] = -1;
    // Later bands overwrite earlier ones, and ends past 63 are clipped. For bands [1..5] and
    // [3..9], cover[1..2] is 0 and cover[3..9] is 1.
    for (size_t i = 0; i < bands.size(); ++i)
        for (int k = bands[i].nStart; k <= bands[i].nEnd && k < 64; ++k)
            cover[k] = static_cast<int>(i);
}

// Bands per component; far more than any sound sequence of scans can create.

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Quick test

bool CJPEGUtils1::IsJFIFHeader(const uint8_t* p, size_t available)
{
    // p points at the APP0 length field. After it come "JFIF" and its terminator, major version 1,
    // minor version up to 2, units up to 2, four density bytes and then the thumbnail width and
    // height at p[14] and p[15]. The length must match the thumbnail exactly: 16 with no
    // thumbnail, 28 for a 2x2 one.
    if (available < 16)
        return false;
    const uint16_t length = Be16(p);
    return length >= 16 && std::memcmp(p + 2, "JFIF", 4) == 0 && p[6] == 0 && p[7] == 1 && p[8] <= 2 &&
           p[9] <= 2 && length == 16u + 3u * p[14] * p[15];
}

// Returns 0 when the start looks like JPEG and 1 when it does not. Fewer than four bytes always
// gives 1.
int CJPEGUtils1::JudgeStart(const uint8_t* d, size_t available)
{
    if (available < 4)
        return 1;
    // The first four bytes read as one big-endian word: SOI followed by APP0, APP1 or APP8 is
    // judged by the cases below.
    const uint32_t s = (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
    if (s == 0xFFD8FFE0u)
        return IsJFIFHeader(d + 4, available - 4) ? 0 : 1;
    if (s == 0xFFD8FFE1u) {
        // Exif: the APP1 length at offset 4, the identifier after it.
        if (available < 6)
            return 1;
        const uint16_t length = Be16(d + 4);
        // An APP1 too short to hold an identifier is accepted as long as its length is valid, that
        // is at least 2.
        if (length < 7)
            return length >= 2 ? 0 : 1;
        if (available < 11)
            return 1;
        if (std::memcmp(d + 6, "Exif", 4) != 0 || d[10] != 0)
            return 0;  // another APP1 (an XMP packet, say) is accepted untested
        if (available < 20)
            return 1;
        // p is at the APP1 length. p[2..6] hold "Exif" and its terminator, p[7] is the pad byte,
        // which must be zero, and p[8..9] is the TIFF byte order, II or MM.
        const uint8_t* p = d + 4;
        const bool order = (p[8] == 'I' && p[9] == 'I') || (p[8] == 'M' && p[9] == 'M');
        return (length >= 16 && p[7] == 0 && order) ? 0 : 1;
    }
    if (s == 0xFFD8FFE8u)
        return 0;  // SPIFF
    if (d[0] != 0xFF || d[1] != 0xD8)
        return 1;
    // SOI followed by other segments: comments before a JFIF APP0, or the tables, frame and application
    // segments of a file whose writer left out the JFIF and Exif headers. Each segment inside the window
    // must look sound; a JFIF APP0 or a sound frame header decides, and so does a segment that reaches the
    // window's end.
    size_t pos = 2;
    for (;;) {
        // Every segment must begin with 0xFF inside both the window and the available bytes. A
        // marker expected at or past the window rejects.
        if (pos >= kQuickWindow || pos >= available || d[pos] != 0xFF)
            return 1;
        ++pos;
        // The code byte follows; fill bytes before it are skipped only while inside the window.
        uint8_t code = 0xFF;
        // If the bytes run out while still on 0xFF, code stays 0xFF and the test below rejects.
        while (pos < available) {
            code = d[pos++];
            if (code != 0xFF || pos >= kQuickWindow)
                break;
        }
        if (code == 0xFF)
            return 1;
        // pos is now at the APP0 length field, which is where IsJFIFHeader expects to start.
        if (code == 0xE0)
            return IsJFIFHeader(d + pos, available - pos) ? 0 : 1;
        if (pos + 2 > available)
            return 1;
        // pos is at the length field, so the payload starts at pos + 2.
        const uint16_t length = Be16(d + pos);
        // The first payload byte, where a kind is judged by it.
        const bool hasFirst = pos + 3 <= available;
        const uint8_t first = hasFirst ? d[pos + 2] : 0;
        const uint16_t marker = static_cast<uint16_t>(0xFF00 | code);
        bool sound = false;
        if (code == 0xFE || (code >= 0xE1 && code <= 0xEF)) {
            sound = length >= 2;  // COM, APP1-APP15
        } else if (code == 0xDB) {
            // 67 is 2 length bytes, 1 Pq/Tq byte and 64 one-byte entries. For DHT, 19 is 2 length
            // bytes, 1 Tc/Th byte and 16 counts.
            sound = length >= 67 && hasFirst && (first >> 4) <= 1 && (first & 0x0F) <= 3;  // DQT: Pq, Tq
        } else if (code == 0xC4) {
            sound = length >= 19 && hasFirst && (first >> 4) <= 1 && (first & 0x0F) <= 3;  // DHT: Tc, Th
        } else if (code == 0xCC) {
            sound = length >= 4 && (length - 2) % 2 == 0;  // DAC
        } else if (code == 0xDD) {
            sound = length == 4;  // DRI
        } else if (IsJpegSOF(marker) || code == 0xDE) {
            // A frame header (or the DHP of a hierarchical file): precision 2-16, then lines, samples per
            // line and the component count that the length implies.
            if (pos + 8 > available)
                return 1;
            // The frame header layout: precision at +2, lines at +3 (not judged here, since a DNL
            // may supply them), samples at +5 and Nf at +7. Three components give a length of 8 +
            // 3*3 = 17.
            const uint8_t precision = d[pos + 2];
            const uint16_t samples = Be16(d + pos + 5);
            const uint8_t nf = d[pos + 7];
            return length >= 11 && (length - 8) % 3 == 0 && nf == (length - 8) / 3 && precision >= 2 &&
                           precision <= 16 && samples != 0
                       ? 0
                       : 1;
        } else {
            // Any other marker before a frame decides against the buffer, including SOS, RST and
            // EOI.
            return 1;
        }
        if (!sound)
            return 1;
        // The length counts its own bytes and pos is at them, so pos lands on the next marker's
        // 0xFF.
        pos += length;
        if (pos >= kQuickWindow)
            return 0;  // a segment that runs to or past the window's end
    }
}

// ---------------------------------------------------------------------------------------------------------
// Marker routines

bool CJPEGUtils2::NextMarker(CAnalysisSource& src, uint64_t& markerPos, uint16_t& code)
{
    // The marking variants, for bytes taken into a candidate.
    return ReadMarkerImpl(src, markerPos, code, true);
}

bool CJPEGUtils2::SkipSegment(CAnalysisSource& src)
{
    return SkipSegmentImpl(src, true);
}

// The peeking variants read without marking, for look-ahead that must not leave marks behind.
bool CJPEGUtils2::PeekNextMarker(CAnalysisSource& src, uint64_t& markerPos, uint16_t& code)
{
    return ReadMarkerImpl(src, markerPos, code, false);
}

bool CJPEGUtils2::PeekSkipSegment(CAnalysisSource& src)
{
    return SkipSegmentImpl(src, false);
}

// Seeks back to the segment's length field and skips the whole segment with marking. This way
// every check ends just after its segment, however far its parsing got.
bool CJPEGUtils2::Finish(CAnalysisSource& src, uint64_t segmentStart)
{
    return src.SeekTo(segmentStart) && SkipSegment(src);
}

// ---------------------------------------------------------------------------------------------------------
// Context and look-ahead

void CJPEGUtils2::InitDecodeContext(JPEG_DECODE_CONTEXT& ctx, uint16_t frameType)
{
    // Clears all earlier state. SOF0 and any code not listed here count as baseline.
    ctx = JPEG_DECODE_CONTEXT{};
    switch (frameType) {
    case kJpegSOF1:
    case kJpegSOF9:
        ctx.frame.nMode = kJpegModeExtended;
        break;
    case kJpegSOF2:
    case kJpegSOF10:
        ctx.frame.nMode = kJpegModeProgressive;
        break;
    case kJpegSOF3:
    case kJpegSOF11:
        ctx.frame.nMode = kJpegModeLossless;
        break;
    default:
        ctx.frame.nMode = kJpegModeBaseline;
        break;
    }
    // Relies on SOF9 to SOF11 having consecutive codes.
    ctx.bArithmetic = frameType >= kJpegSOF9 && frameType <= kJpegSOF11;
    ctx.scan.nMode = ctx.frame.nMode;
    // DQT segments seen while this holds count as first definitions, not redefinitions.
    ctx.frame.bFirstScan = true;
}

bool CJPEGUtils2::ReadPrecisionAhead(CAnalysisSource& src, uint8_t& precision)
{
    // Steps over up to maxMarkers segments without marking until a frame marker turns up. It reads
    // the frame header's first 8 bytes and leaves the source after them.
    for (uint32_t i = 0; i < kTol.maxMarkers; ++i) {
        uint64_t pos = 0;
        uint16_t code = 0;
        if (!PeekNextMarker(src, pos, code))
            return false;
        if (IsJpegSOF(code)) {
            uint8_t head[8];
            if (src.Read(head, 8) != 8)
                return false;
            precision = head[2];
            return PrecisionSuits(code, precision);
        }
        if (!PeekSkipSegment(src))
            return false;
    }
    return false;
}

bool CJPEGUtils2::DNLLookAhead(CAnalysisSource& src)
{
    bool sosSeen = false;
    // Taken before any peeking, so that bytes read past it on a failed search can be dropped
    // again.
    const uint64_t readEnd = src.GetReadEnd();
    for (uint32_t i = 0; i < kTol.maxMarkers; ++i) {
        uint64_t pos = 0;
        uint16_t code = 0;
        if (!PeekNextMarker(src, pos, code))
            return false;
        if (code == kJpegDNL) {
            if (sosSeen)
                return true;
            continue;  // a DNL before any scan: its segment is not skipped
        }
        if (!PeekSkipSegment(src))
            return false;
        // Segments other than SOS are only stepped over. The first SOS starts the search, and a
        // second one means the first scan's data held no DNL.
        if (code != kJpegSOS)
            continue;
        if (sosSeen)
            return false;
        sosSeen = true;
        // The number of lines follows the first scan's data: step over the entropy-coded bytes (stuffed
        // zeros and restart markers belong to them) to the first marker after them.
        CJPEGBlockInput in(src);
        uint8_t b = 0;
        bool found = false;
        uint64_t zeros = 0;
        // Bounded both by maxDNLScanBytes and by the run of zeros checked below.
        for (uint64_t n = 0; n < kTol.maxDNLScanBytes && in.ReadByte(b); ++n) {
            if (b == 0x00) {
                // A run of zeros this long is the empty space after a cut file: the look ends there
                // instead of running on to the end of the medium.
                if (++zeros >= kTol.maxDNLZeroRun)
                    break;
                continue;
            }
            zeros = 0;
            if (b != 0xFF)
                continue;
            uint8_t c = 0xFF;
            uint32_t fill = 0;
            // Reads the byte after 0xFF, passing over up to maxFillBytes + 1 further 0xFF bytes.
            // Still reading 0xFF after that gives up the search.
            while (c == 0xFF && fill++ <= kTol.maxFillBytes)
                if (!in.ReadByte(c))
                    break;
            if (c == 0xFF)
                break;
            // A stuffed 0x00 and restart markers RST0-RST7 are part of the entropy-coded data. Any
            // other marker ends the search, and only DNL (0xDC) counts as found.
            if (c == 0x00 || (c >= 0xD0 && c <= 0xD7))
                continue;
            found = c == 0xDC;
            break;
        }
        in.Finish();
        // Bytes read while looking for a DNL marker that is not there belong to no file: they must not
        // lengthen the candidate.
        if (!found && src.GetReadEnd() > readEnd)
            src.SetReadEnd(readEnd);
        return found;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// Table segments

bool CJPEGUtils2::CheckDQT(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    // start is the length field; the marker itself has already been read.
    const uint64_t start = src.GetPosition();
    uint8_t len[2];
    if (!src.ReadChecked(len, 2))
        return false;
    const uint32_t length = Be16(len);
    CMarker m(src, start);
    if (!m.Mark(length >= 67, 2))
        return false;
    std::vector<uint8_t> payload;
    if (!ReadPayload(src, payload, length - 2))
        return false;
    const uint32_t size = length - 2;
    uint32_t i = 0;
    while (i < size) {
        const uint8_t pq = payload[i] >> 4;
        const uint8_t tq = payload[i] & 0x0F;
        // Set by CheckFrameHeader. A precision other than 8 or 12 leaves Pq unchecked, and any Pq
        // above 0 then reads two-byte entries.
        const uint8_t precision = ctx.frame.nPrecision;
        // 16-bit entries with 8-bit samples only outside baseline frames, where libjpeg writes them.
        const bool wide8 = ctx.bWideTablesIn8Bit && ctx.frame.nMode != kJpegModeBaseline && pq == 1;
        if ((precision == 8 && pq != 0 && !wide8) || (precision == 12 && pq > 1))
            return m.Bad(1);
        if (tq > 3)
            return m.Bad(1);
        m.Good(1);
        ++i;
        // Tables defined before the first scan satisfy CheckQuantTablesForScan. Later ones are
        // recorded as redefinitions, which that check weighs against completed components.
        if (ctx.frame.bFirstScan)
            ctx.frame.abQuantDefined[tq] = true;
        else
            ctx.frame.abQuantRedefined[tq] = true;
        // For example, length 132 = 2 + 2*65 holds two tables of one-byte entries.
        const uint32_t entry = pq == 0 ? 1 : 2;
        for (int k = 0; k < 64; ++k) {
            if (i + entry > size)
                return m.Bad(1);
            const uint32_t value = entry == 1 ? payload[i] : Be16(&payload[i]);
            // A zero quantizer is marked bad at its entry.
            if (!m.Mark(value != 0, entry))
                return false;
            i += entry;
        }
    }
    return Finish(src, start);
}

// Reads the 16 code-length counts at the source's position and marks from markPos, then builds
// canonical code ranges per length. anFirstIndex is the count of symbols with shorter codes, and
// anMinCode/anMaxCode bound the codes of each length. On success, markPos is moved past the
// symbols. The caller ensures that the counts add up to at most 256.
bool CJPEGUtils2::BuildHuffmanTable(CAnalysisSource& src, JPEG_HUFFMAN_TABLE& table, uint64_t& markPos, bool ac)
{
    uint8_t counts[16];
    if (!src.ReadChecked(counts, 16))
        return false;
    CMarker m(src, markPos);
    table = JPEG_HUFFMAN_TABLE{};
    uint32_t total = 0;
    int first = -1;
    for (int l = 0; l < 16; ++l) {
        table.anFirstIndex[l] = static_cast<uint16_t>(total);
        table.anCount[l] = counts[l];
        total += counts[l];
        if (first < 0 && counts[l] != 0)
            first = l;
    }
    if (first < 0) {
        // Sixteen zero counts: a table without codes can decode nothing.
        return m.Bad(16);
    }
    for (int l = 0; l < first; ++l) {
        table.anMinCode[l] = table.anMaxCode[l] = 0;
        m.Good(1);
    }
    // available is the number of codes of length first+1 bits, and next is the first free code one
    // bit longer. For counts 0,3,2 the 2-bit codes are 0..2, next becomes 6, the 3-bit codes are
    // 6..7, and next becomes 16.
    uint32_t available = 1u << (first + 1);
    if (!m.Mark(counts[first] <= available, 1))
        return false;
    table.anMinCode[first] = 0;
    table.anMaxCode[first] = static_cast<uint16_t>(counts[first] - 1);
    uint32_t next = 2u * counts[first];
    for (int k = first + 1; k < 16; ++k) {
        available *= 2;
        if (counts[k] != 0) {
            // A length's codes must fit in the room left at that length; otherwise the counts
            // describe no prefix code.
            if (!m.Mark(next <= available && counts[k] <= available - next, 1))
                return false;
            table.anMinCode[k] = static_cast<uint16_t>(next);
            table.anMaxCode[k] = static_cast<uint16_t>(next + counts[k] - 1);
            next = 2 * (next + counts[k]);
        } else {
            next *= 2;
            // A zero count after the first non-zero one is passed over unmarked.
            m.Skip(1);
        }
    }
    // The symbols, each once.
    uint8_t symbols[256];
    // At most 256 bytes here, bounded by the caller's check on the sum.
    if (!src.ReadChecked(symbols, total))
        return false;
    bool seen[256] = {};
    for (uint32_t i = 0; i < total; ++i) {
        // A symbol given twice is marked bad at its second place.
        if (seen[symbols[i]])
            return m.Bad(1);
        seen[symbols[i]] = true;
        table.abySymbols[i] = symbols[i];
        m.Good(1);
    }
    // AC tables get the series group table and DC tables the difference table.
    BuildGroupTable(table, ac ? kJpegGroupSeries : kJpegGroupDifference);
    markPos = m.Position();
    return true;
}

void CJPEGUtils2::BuildGroupTable(JPEG_HUFFMAN_TABLE& table, uint8_t kind)
{
    // First the symbol each kJpegGroupBits-bit prefix starts with and its code length, following the decoder's
    // own length-by-length walk, so that a code found here is exactly the one the walk would find; the symbol
    // look-up is the part of it whose codes have at most kJpegLookBits bits. Then each prefix's entry, symbol
    // after symbol from the prefix's own bits (a code that fits in the bits left is settled by them whatever
    // follows).
    static_assert(kJpegLookBits <= kJpegGroupBits);
    // leading is indexed by a kJpegGroupBits-bit prefix. A prefix whose first code is longer than
    // kJpegGroupBits keeps 0.
    constexpr uint32_t kGroupMask = (1u << kJpegGroupBits) - 1;
    std::array<uint16_t, 1u << kJpegGroupBits> leading{};  // code length << 8 | symbol, 0 for none
    for (uint32_t look = 0; look <= kGroupMask; ++look) {
        for (int l = 0; l < kJpegGroupBits; ++l) {
            const uint32_t code = look >> (kJpegGroupBits - 1 - l);
            // l is the code length minus one, and code is the top l+1 bits of the prefix. The
            // first length whose range holds the code wins.
            if (table.anCount[l] != 0 && code <= table.anMaxCode[l]) {
                const int index = table.anFirstIndex[l] + static_cast<int>(code) - table.anMinCode[l];
                if (index >= 0 && index < 256)
                    leading[look] = static_cast<uint16_t>(((l + 1) << 8) | table.abySymbols[index]);
                break;
            }
        }
    }
    // Each kJpegLookBits-bit index takes the entry of the prefix with zeros after it, and keeps it
    // only if the code fits in kJpegLookBits bits.
    for (uint32_t look = 0; look < (1u << kJpegLookBits); ++look) {
        const uint16_t entry = leading[look << (kJpegGroupBits - kJpegLookBits)];
        table.anLook[look] = (entry >> 8) <= kJpegLookBits ? entry : 0;
    }
    table.nGroupKind = kind;
    for (uint32_t look = 0; look <= kGroupMask; ++look) {
        const uint32_t codeLength = leading[look] >> 8, symbol = leading[look] & 0xFF;
        table.anGroup[look] = 0;
        // DC: the symbol is the number of extra bits, at most 11. The entry is code length plus
        // extra bits, so a 3-bit code for symbol 5 gives 8, provided it fits in the group bits.
        if (kind == kJpegGroupDifference) {
            if (leading[look] != 0 && symbol <= 11 && codeLength + symbol <= kJpegGroupBits)
                table.anGroup[look] = static_cast<uint16_t>(codeLength + symbol);
            continue;
        }
        // Coefficient kind: the low nibble of the symbol is the size, 1 to 10. The sum of code and
        // size bits goes in the low bits and the run nibble in bits 4-7.
        if (kind == kJpegGroupCoefficient) {
            const uint32_t size = symbol & 0x0F;
            if (leading[look] != 0 && size != 0 && size <= 10 && codeLength + size <= kJpegGroupBits)
                table.anGroup[look] = static_cast<uint16_t>((codeLength + size) | ((symbol >> 4) << 4));
            continue;
        }
        // Series kind: decodes code after code from the prefix itself. used counts the bits taken,
        // need counts the coefficient positions filled (run + 1 per value, 16 for ZRL 0xF0, 1 for
        // EOB 0x00), and ends records an EOB. The walk stops at a code or its extra bits that run
        // past the group bits, a symbol of no supported form, or more than 64 positions. The
        // result packs used, need << 4 and ends << 11.
        uint32_t used = 0, need = 0, ends = 0;
        while (ends == 0) {
            // Shifting out the bits already used puts the prefix's remaining bits first, with
            // zeros after them. A code read partly from those zeros is caught by the length test
            // below.
            const uint32_t entry = leading[(look << used) & kGroupMask];
            const uint32_t length = entry >> 8, next = entry & 0xFF;
            const uint32_t size = next & 0x0F, run = next >> 4;
            uint32_t takes = length, places = 0;
            if (entry == 0)
                break;
            if (size != 0 && size <= 10) {
                takes += size;
                places = run + 1;
            } else if (next == 0xF0) {
                places = 16;
            } else if (next == 0x00) {
                places = 1;
            } else {
                break;
            }
            if (used + takes > kJpegGroupBits || need + places > 64)
                break;
            used += takes;
            need += places;
            ends = next == 0x00 ? 1 : 0;
        }
        table.anGroup[look] = static_cast<uint16_t>(used | (need << 4) | (ends << 11));
    }
}

bool CJPEGUtils2::CheckDHTForMode(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx, uint8_t mode)
{
    // A DHT segment may hold several tables one after another. Each table is checked against the
    // payload in memory before the source is re-read to build it.
    const uint64_t start = src.GetPosition();
    uint8_t len[2];
    if (!src.ReadChecked(len, 2))
        return false;
    const uint32_t length = Be16(len);
    CMarker m(src, start);
    if (!m.Mark(length >= 19, 2))
        return false;
    std::vector<uint8_t> payload;
    if (!ReadPayload(src, payload, length - 2))
        return false;
    const uint32_t size = length - 2;
    uint32_t i = 0;
    while (i < size) {
        const uint8_t tc = payload[i] >> 4;
        const uint8_t th = payload[i] & 0x0F;
        bool ok = false;
        // Baseline allows slots 0-1, lossless allows only DC tables in slots 0-3, and every other
        // mode allows both kinds in slots 0-3.
        if (mode == kJpegModeBaseline)
            ok = tc <= 1 && th <= 1;
        else if (mode == kJpegModeLossless)
            ok = tc == 0 && th <= 3;
        else
            ok = tc <= 1 && th <= 3;
        if (!m.Mark(ok, 1))
            return false;
        if (tc == 0)
            ctx.scan.abDCDefined[th] = true;
        else
            ctx.scan.abACDefined[th] = true;
        // The source offset of this table's counts: past the two length bytes and the Tc/Th byte
        // at payload index i.
        const uint64_t countsPos = start + 2 + i + 1;
        uint32_t sum = 0;
        for (uint32_t k = 0; k < 16; ++k) {
            if (i + 1 + k >= size) {
                src.MarkBad(countsPos + k, 1);
                return false;
            }
            sum += payload[i + 1 + k];
        }
        // The symbols must also fit in the segment. For example, a DC table with 12 symbols needs
        // 17 + 12 bytes.
        if (sum > 256 || i + 17 + sum > size) {
            src.MarkBad(countsPos + 16, 1);
            return false;
        }
        // BuildHuffmanTable reads and marks from the source itself, so the source is moved back to
        // the counts.
        if (!src.SeekTo(countsPos))
            return false;
        uint64_t markPos = countsPos;
        // DC tables fill slots 0-3 of aHuffman and AC tables slots 4-7.
        if (!BuildHuffmanTable(src, ctx.aHuffman[tc == 0 ? th : 4 + th], markPos, tc != 0))
            return false;
        // Marking continues after the bytes that BuildHuffmanTable marked.
        m.SetPosition(markPos);
        i += 17 + sum;
    }
    return Finish(src, start);
}

bool CJPEGUtils2::CheckDHT(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    return CheckDHTForMode(src, ctx, ctx.frame.nMode);
}

bool CJPEGUtils2::CheckDAC(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    const uint64_t start = src.GetPosition();
    uint8_t len[2];
    if (!src.ReadChecked(len, 2))
        return false;
    const uint32_t length = Be16(len);
    CMarker m(src, start);
    // The payload is made of two-byte entries, one Tc/Tb byte and one conditioning value each.
    if (!m.Mark(length >= 4 && (length - 2) % 2 == 0, 2))
        return false;
    // Only entries pairs are read and checked. Finish skips whatever else the length covers.
    const uint32_t entries = ((length - 2) / 2) % 256;
    std::vector<uint8_t> payload;
    if (!ReadPayload(src, payload, 2 * entries))
        return false;
    for (uint32_t e = 0; e < entries; ++e) {
        const uint8_t tc = payload[2 * e] >> 4;
        const uint8_t tb = payload[2 * e] & 0x0F;
        // Lossless frames allow only DC conditioning, in slots 0-3.
        const bool ok = ctx.frame.nMode == kJpegModeLossless ? (tc == 0 && tb <= 3) : (tc <= 1 && tb <= 3);
        if (!m.Mark(ok, 1))
            return false;
        const uint8_t value = payload[2 * e + 1];
        if (tc == 0) {
            // A DC value packs the lower bound L in its low nibble and the upper bound U in its
            // high nibble, and U must not be less than L. Setting the defined flags lets scan
            // headers accept arithmetic tables in place of Huffman ones.
            ctx.abyDCL[tb] = value & 0x0F;
            ctx.abyDCU[tb] = value >> 4;
            ctx.scan.abDCDefined[tb] = true;
            if (!m.Mark(ctx.abyDCU[tb] >= ctx.abyDCL[tb], 1))
                return false;
        } else {
            ctx.abyACK[tb] = value;
            ctx.scan.abACDefined[tb] = true;
            // An AC value Kx must lie between 1 and 63.
            if (!m.Mark(value >= 1 && value <= 63, 1))
                return false;
        }
    }
    return Finish(src, start);
}

bool CJPEGUtils2::CheckDRI(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    const uint64_t start = src.GetPosition();
    uint8_t b[4];
    if (!src.ReadChecked(b, 4))
        return false;
    CMarker m(src, start);
    if (!m.Mark(Be16(b) == 4, 2))
        return false;
    // Stored as given. Zero is accepted here.
    ctx.nRestartInterval = Be16(b + 2);
    return Finish(src, start);
}

bool CJPEGUtils2::CheckDNL(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    const uint64_t start = src.GetPosition();
    uint8_t b[4];
    if (!src.ReadChecked(b, 4))
        return false;
    CMarker m(src, start);
    if (!m.Mark(Be16(b) == 4, 2))
        return false;
    const uint16_t lines = Be16(b + 2);
    if (!m.Mark(lines != 0, 2))
        return false;
    // A frame that left its height open gets it here; the later scans of the frame need it for their
    // geometry.
    if (ctx.frame.nLines == 0)
        ctx.frame.nLines = lines;
    return Finish(src, start);
}

// ---------------------------------------------------------------------------------------------------------
// Frame and scan headers

bool CJPEGUtils2::CheckFrameHeader(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    // Reads the length, precision P, lines Y, samples per line X and component count Nf, then
    // three bytes per component.
    const uint64_t start = src.GetPosition();
    uint8_t h[8];
    if (!src.ReadChecked(h, 8))
        return false;
    const uint16_t length = Be16(h);
    const uint8_t precision = h[2];
    const uint16_t lines = Be16(h + 3);
    const uint16_t samples = Be16(h + 5);
    const uint8_t nf = h[7];
    JPEG_FRAME_INFO& f = ctx.frame;
    CMarker m(src, start);
    // One, three or four components (grey, colour, CMYK/YCCK).
    if (!m.Mark(length == 11 || length == 17 || length == 20, 2))
        return false;
    if (!m.Mark(PrecisionSuitsMode(f.nMode, precision), 1))
        return false;
    f.nPrecision = precision;
    // A zero line count is accepted only if a DNL follows the first scan. The search runs on from
    // after this segment, and the source then goes back to the first component byte. The CMarker
    // keeps its own position throughout. nLines stays 0 until CheckDNL fills it.
    if (lines == 0) {
        if (!src.SeekTo(start) || !SkipSegment(src))
            return false;
        const bool dnl = DNLLookAhead(src);
        if (!src.SeekTo(start + 8))
            return false;
        if (!m.Mark(dnl, 2))
            return false;
    } else {
        m.Good(2);
    }
    f.nLines = lines;
    if (!m.Mark(samples != 0, 2))
        return false;
    f.nSamplesPerLine = samples;
    // For example, length 17 gives (17-8)/3 = 3 components.
    if (!m.Mark(nf == (length - 8) / 3, 1))
        return false;
    f.nComponents = nf;
    uint8_t c[3 * kJpegMaxComponents];
    if (!src.ReadChecked(c, 3u * nf))
        return false;
    for (int i = 0; i < nf; ++i) {
        const uint8_t id = c[3 * i];
        // A component identifier repeated in the frame is marked bad.
        for (int j = 0; j < i; ++j)
            if (f.aComponentId[j] == id)
                return m.Bad(1);
        m.Good(1);
        f.aComponentId[i] = id;
        const uint8_t sampling = c[3 * i + 1];
        const uint8_t v = sampling & 0x0F;
        // The high nibble is the horizontal factor and the low nibble the vertical one. Each must
        // be 1 to 4, so 0x10..0x4F together with the low-nibble test.
        if (!m.Mark(sampling >= 0x10 && sampling <= 0x4F && v >= 1 && v <= 4, 1))
            return false;
        f.aHSampling[i] = sampling >> 4;
        f.aVSampling[i] = v;
        const uint8_t tq = c[3 * i + 2];
        if (!m.Mark(f.nMode == kJpegModeLossless ? tq == 0 : tq <= 3, 1))
            return false;
        f.aQuantTable[i] = tq;
    }
    // bFrameSeen is set only once the whole segment has passed Finish.
    if (!Finish(src, start))
        return false;
    f.bFrameSeen = true;
    return true;
}

bool CJPEGUtils2::CheckQuantTablesForScan(JPEG_DECODE_CONTEXT& ctx)
{
    JPEG_FRAME_INFO& f = ctx.frame;
    if (f.nMode == kJpegModeLossless)
        return true;
    // Before the first scan, every component must point to a table that a DQT has defined.
    if (f.bFirstScan) {
        for (int i = 0; i < f.nComponents && i < kJpegMaxComponents; ++i)
            if (f.aQuantTable[i] > 3 || !f.abQuantDefined[f.aQuantTable[i]])
                return false;
    } else if (f.nMode == kJpegModeProgressive) {
        for (int t = 0; t < 4; ++t) {
            if (!f.abQuantRedefined[t])
                continue;
            for (int i = 0; i < f.nComponents && i < kJpegMaxComponents; ++i)
                if (f.aQuantTable[i] == t && !IsComponentComplete(ctx, i))
                    return false;
        }
    }
    // Redefinitions are counted from one scan to the next, so they are cleared whichever branch
    // ran.
    for (bool& redefined : f.abQuantRedefined)
        redefined = false;
    return true;
}

bool CJPEGUtils2::CheckScanHeader(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    const uint64_t start = src.GetPosition();
    uint8_t h[3];
    if (!src.ReadChecked(h, 3))
        return false;
    const uint32_t length = Be16(h);
    const uint8_t ns = h[2];
    JPEG_FRAME_INFO& f = ctx.frame;
    JPEG_SCAN_INFO& s = ctx.scan;
    const uint8_t mode = f.nMode;
    CMarker m(src, start);
    const uint32_t maxComponents = std::min<uint32_t>(f.nComponents, kJpegMaxComponents);
    // The length is 6 plus two bytes per scan component, so it must be even and the count must not
    // exceed the frame's. Three components give 12.
    if (!m.Mark(length >= 8 && (length - 6) % 2 == 0 && (length - 6) / 2 <= maxComponents, 2))
        return false;
    if (!m.Mark(ns == (length - 6) / 2, 1))
        return false;
    s.nScanComponents = ns;
    uint8_t c[2 * kJpegMaxComponents];
    if (!src.ReadChecked(c, 2u * ns))
        return false;
    int previous = -1;
    uint32_t blocks = 0;
    for (int j = 0; j < ns; ++j) {
        int comp = -1;
        for (int i = 0; i < f.nComponents && i < kJpegMaxComponents; ++i)
            if (f.aComponentId[i] == c[2 * j]) {
                comp = i;
                break;
            }
        // Scan components must be frame components, listed in the frame's order without repeats.
        if (comp < 0 || comp <= previous)
            return m.Bad(1);
        // Outside progressive mode, each component may be scanned only once.
        if (mode != kJpegModeProgressive && s.abScanned[comp])
            return m.Bad(1);
        blocks += uint32_t{f.aHSampling[comp]} * f.aVSampling[comp];
        // The sum of H*V over the scan's components may not exceed 10 blocks per MCU. A single 2x2
        // component counts 4.
        if (blocks > 10)
            return m.Bad(1);
        m.Good(1);
        s.abScanned[comp] = true;
        previous = comp;
        s.aScanComponent[j] = static_cast<uint8_t>(comp);
        const uint8_t td = c[2 * j + 1] >> 4;
        const uint8_t ta = c[2 * j + 1] & 0x0F;
        bool ok = false;
        switch (mode) {
        case kJpegModeBaseline:
            ok = td <= 1 && ta <= 1 && s.abDCDefined[td] && s.abACDefined[ta];
            break;
        case kJpegModeExtended:
            ok = td <= 3 && ta <= 3 && s.abDCDefined[td] && s.abACDefined[ta];
            break;
        // Progressive table selectors are checked below against the band kind, since a scan only
        // needs the tables its kind uses.
        case kJpegModeProgressive:
            ok = td <= 3 && ta <= 3;
            break;
        default:
            ok = td <= 3 && ta == 0 && s.abDCDefined[td];
            break;
        }
        if (!m.Mark(ok, 1))
            return false;
        s.aDCTable[comp] = td;
        s.aACTable[comp] = ta;
    }
    uint8_t t[3];
    if (!src.ReadChecked(t, 3))
        return false;
    const uint8_t ss = t[0], se = t[1], ah = t[2] >> 4, al = t[2] & 0x0F;
    s.nBandKind = kJpegBandNone;
    if (mode == kJpegModeProgressive) {
        uint8_t kind = kJpegBandNone;
        // Ss = Se = 0 is a DC scan and Ss, Se both non-zero an AC scan, first or refining by Ah. A
        // mixed range, or an AC scan of more than one component, is marked bad across Ss, Se and
        // Ah/Al.
        if (ss == 0 && se == 0)
            kind = ah == 0 ? kJpegBandDCFirst : kJpegBandDCRefine;
        else if (ss != 0 && se != 0)
            kind = ah == 0 ? kJpegBandACFirst : kJpegBandACRefine;
        if (kind == kJpegBandNone || (kind >= kJpegBandACFirst && ns != 1))
            return m.Bad(3);
        for (int j = 0; j < ns; ++j) {
            const int comp = s.aScanComponent[j];
            if (!AddProgressiveBand(s.arrBands[comp], ss, se, ah, al))
                return m.Bad(3);
            bool defined = true;
            // A DC first scan needs its DC table and AC scans need their AC table. DC refinement
            // uses no table.
            if (kind == kJpegBandDCFirst)
                defined = s.abDCDefined[s.aDCTable[comp]];
            else if (kind >= kJpegBandACFirst)
                defined = s.abACDefined[s.aACTable[comp]];
            if (!defined)
                return m.Bad(3);
        }
        s.nBandKind = kind;
        // The three bytes are marked good one by one only after every component's band was
        // accepted.
        m.Good(1);
        m.Good(1);
        m.Good(1);
    } else if (mode == kJpegModeLossless) {
        // Lossless: Ss is the predictor, 1 to 7, Se must be 0, and Al is the point transform, up
        // to 15.
        if (!m.Mark(ss >= 1 && ss <= 7, 1) || !m.Mark(se == 0, 1) || !m.Mark(ah == 0 && al <= 15, 1))
            return false;
    } else {
        // Sequential DCT scans always cover coefficients 0..63 with no successive approximation.
        if (!m.Mark(ss == 0, 1) || !m.Mark(se == 63, 1) || !m.Mark(ah == 0 && al == 0, 1))
            return false;
    }
    s.nSs = ss;
    s.nSe = se;
    s.nAh = ah;
    s.nAl = al;
    return Finish(src, start);
}

// ---------------------------------------------------------------------------------------------------------
// Progressive bookkeeping, completeness, geometry

bool CJPEGUtils2::AddProgressiveBand(std::vector<JPEG_PROGRESSIVE_BAND>& bands, uint8_t ss, uint8_t se, uint8_t ah,
                                     uint8_t al)
{
    // DC bands cover only coefficient 0, and bits above 13 are rejected. nBit holds the band's
    // current low bit, and 0 means fully refined.
    if (ss > 63 || se > 63 || ss > se || (ss == 0 && se != 0) || ah > 13 || al > 13)
        return false;
    if (bands.size() >= kTol.maxProgressiveBands)
        return false;
    // A second DC first scan of a component is rejected once any band starts at 0.
    if (ss == 0 && se == 0 && ah == 0)
        for (const JPEG_PROGRESSIVE_BAND& band : bands)
            if (band.nStart == 0)
                return false;
    // A further scan of exactly an earlier band refines it by one bit.
    for (size_t i = bands.size(); i-- > 0;) {
        JPEG_PROGRESSIVE_BAND& band = bands[i];
        if (band.nStart == ss && band.nEnd == se) {
            if (band.nBit == 0 || band.nBit != ah || al + 1 != ah)
                return false;
            band.nBit = al;
            return true;
        }
    }
    int cover[64];
    CoverMap(bands, cover);
    // Overlap is judged by the range's two ends only.
    const bool overlapping = cover[ss] >= 0 || cover[se] >= 0;
    if (!overlapping) {
        if (ah != 0)
            return false;  // a refinement needs an earlier scan of the same coefficients
        bands.push_back({ss, se, al});
        return true;
    }
    // A partial refinement must step down by one bit, and every coefficient in the range must
    // still be at bit Ah.
    if (ah == 0 || al + 1 != ah)
        return false;
    for (int k = ss; k <= se; ++k)
        if (cover[k] < 0 || bands[cover[k]].nBit != ah)
            return false;
    // Splits the covering bands at Ss and Se so that the parts outside the range keep bit Ah.
    // Indexes taken from cover stay valid because new bands are only appended. For example,
    // {1,63,2} refined over 1..5 becomes {1,5,1} plus a new {6,63,2}.
    const int b1 = cover[ss];
    const int b2 = cover[se];
    if (bands[b1].nStart < ss) {
        const JPEG_PROGRESSIVE_BAND head{bands[b1].nStart, static_cast<uint8_t>(ss - 1), ah};
        bands[b1].nStart = ss;
        bands.push_back(head);
    }
    if (bands[b2].nEnd > se) {
        const JPEG_PROGRESSIVE_BAND tail{static_cast<uint8_t>(se + 1), bands[b2].nEnd, ah};
        bands[b2].nEnd = se;
        bands.push_back(tail);
    }
    for (int k = ss; k <= se; ++k)
        bands[cover[k]].nBit = al;
    return true;
}

bool CJPEGUtils2::IsComponentComplete(const JPEG_DECODE_CONTEXT& ctx, int component)
{
    if (component < 0 || component >= kJpegMaxComponents)
        return false;
    // Without progressive bands, a component counts as complete once any scan included it.
    if (ctx.frame.nMode != kJpegModeProgressive)
        return ctx.scan.abScanned[component];
    int cover[64];
    const std::vector<JPEG_PROGRESSIVE_BAND>& bands = ctx.scan.arrBands[component];
    CoverMap(bands, cover);
    // A progressive component is complete when all 64 coefficients are covered and refined down to
    // bit 0.
    for (int k = 0; k < 64; ++k)
        if (cover[k] < 0 || bands[cover[k]].nBit != 0)
            return false;
    return true;
}

bool CJPEGUtils2::AreAllComponentsComplete(const JPEG_DECODE_CONTEXT& ctx)
{
    for (int i = 0; i < ctx.frame.nComponents && i < kJpegMaxComponents; ++i)
        if (!IsComponentComplete(ctx, i))
            return false;
    return true;
}

namespace {

// Sampling factors and unit of the MCU geometry: 8 x the largest factor in the DCT modes, the factor itself
// in the lossless mode.
void GeometryUnits(const JPEG_DECODE_CONTEXT& ctx, uint32_t& unitH, uint32_t& unitV)
{
    uint32_t hmax = 0, vmax = 0;
    for (int i = 0; i < ctx.frame.nComponents && i < kJpegMaxComponents; ++i) {
        hmax = std::max<uint32_t>(hmax, ctx.frame.aHSampling[i]);
        vmax = std::max<uint32_t>(vmax, ctx.frame.aVSampling[i]);
    }
    const uint32_t scale = ctx.frame.nMode == kJpegModeLossless ? 1 : 8;
    unitH = scale * hmax;
    unitV = scale * vmax;
}

uint32_t CeilDiv(uint32_t a, uint32_t b)
{
    // A zero unit, from a frame without components, gives 0. Otherwise the division rounds up:
    // CeilDiv(100, 16) is 7.
    return b == 0 ? 0 : (a + b - 1) / b;
}

}  // namespace

uint16_t CJPEGUtils2::CountMCUsPerLine(const JPEG_DECODE_CONTEXT& ctx)
{
    uint32_t unitH = 0, unitV = 0;
    GeometryUnits(ctx, unitH, unitV);
    // An interleaved scan counts MCUs of unitH samples. A one-component scan counts that
    // component's blocks, hence X*H/unitH. With X 100 and Hmax 2, a component with H 2 gives
    // ceil(200/16) = 13 block columns.
    uint32_t x = ctx.frame.nSamplesPerLine;
    if (ctx.scan.nScanComponents == 1)
        x *= ctx.frame.aHSampling[ctx.scan.aScanComponent[0]];
    // The result is truncated to 16 bits.
    return static_cast<uint16_t>(CeilDiv(x, unitH));
}

uint16_t CJPEGUtils2::CountMCULines(const JPEG_DECODE_CONTEXT& ctx)
{
    uint32_t unitH = 0, unitV = 0;
    GeometryUnits(ctx, unitH, unitV);
    // The vertical counterpart of CountMCUsPerLine, with lines and V factors.
    uint32_t y = ctx.frame.nLines;
    if (ctx.scan.nScanComponents == 1)
        y *= ctx.frame.aVSampling[ctx.scan.aScanComponent[0]];
    return static_cast<uint16_t>(CeilDiv(y, unitV));
}

// Gives the block count of the frame padded to whole interleaved MCUs. It always uses 8-sample
// blocks, lossless frames included.
uint64_t CJPEGUtils2::CountFrameBlocks(const JPEG_DECODE_CONTEXT& ctx)
{
    const JPEG_FRAME_INFO& f = ctx.frame;
    uint32_t hmax = 0, vmax = 0;
    for (int c = 0; c < f.nComponents && c < kJpegMaxComponents; ++c) {
        hmax = std::max<uint32_t>(hmax, f.aHSampling[c]);
        vmax = std::max<uint32_t>(vmax, f.aVSampling[c]);
    }
    if (hmax == 0 || vmax == 0)
        return 0;
    // Interleaved MCUs cover every component's blocks with padding to whole MCUs; a scan of one component
    // covers no more than that.
    const uint64_t columns = (uint64_t{f.nSamplesPerLine} + 8 * hmax - 1) / (8 * hmax);
    // For example, X 100, Y 50 and factors 2x2, 1x1, 1x1 give 7 columns and 4 rows, so 7*2*4*2 +
    // 28 + 28 = 168 blocks.
    const uint64_t rows = (uint64_t{f.nLines} + 8 * vmax - 1) / (8 * vmax);
    uint64_t blocks = 0;
    for (int c = 0; c < f.nComponents && c < kJpegMaxComponents; ++c)
        blocks += columns * f.aHSampling[c] * rows * f.aVSampling[c];
    return blocks;
}

// ---------------------------------------------------------------------------------------------------------
// Baseline checks of camera files

bool CJPEGUtils2::CheckDQTBaseline(CAnalysisSource& src, JPEG_DECODE_CONTEXT& /*ctx*/)
{
    const uint64_t start = src.GetPosition();
    uint8_t len[2];
    if (!src.ReadChecked(len, 2))
        return false;
    const uint32_t length = Be16(len);
    CMarker m(src, start);
    // One to three tables of 65 bytes each, always with one-byte entries. Nothing is recorded in
    // the context.
    if (!m.Mark(length == 67 || length == 132 || length == 197, 2))
        return false;
    std::vector<uint8_t> payload;
    if (!ReadPayload(src, payload, length - 2))
        return false;
    const uint32_t tables = (length - 2) / 65;
    for (uint32_t t = 0; t < tables; ++t) {
        const uint8_t* p = &payload[65 * t];
        // p[0] <= 3 means Pq is 0 and Tq is 0-3 in a single test.
        if (!m.Mark(p[0] <= 3, 1))
            return false;
        for (int k = 1; k <= 64; ++k)
            if (!m.Mark(p[k] != 0, 1))
                return false;
    }
    return Finish(src, start);
}

bool CJPEGUtils2::CheckDHTBaseline(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    // Applies baseline table limits whatever mode the context holds.
    return CheckDHTForMode(src, ctx, kJpegModeBaseline);
}

bool CJPEGUtils2::CheckDRIBaseline(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    return CheckDRI(src, ctx);
}

bool CJPEGUtils2::CheckFrameHeaderBaseline(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    const uint64_t start = src.GetPosition();
    uint8_t h[8];
    if (!src.ReadChecked(h, 8))
        return false;
    JPEG_FRAME_INFO& f = ctx.frame;
    CMarker m(src, start);
    // Exactly three components with 8-bit samples and a line count given in the header, since no
    // DNL look-ahead is made here. The mode in the context is not consulted.
    if (!m.Mark(Be16(h) == 17, 2) || !m.Mark(h[2] == 8, 1) || !m.Mark(Be16(h + 3) != 0, 2) ||
        !m.Mark(Be16(h + 5) != 0, 2) || !m.Mark(h[7] == 3, 1))
        return false;
    f.nPrecision = 8;
    f.nLines = Be16(h + 3);
    f.nSamplesPerLine = Be16(h + 5);
    f.nComponents = 3;
    uint8_t c[9];
    if (!src.ReadChecked(c, 9))
        return false;
    for (int i = 0; i < 3; ++i) {
        const uint8_t id = c[3 * i];
        for (int j = 0; j < i; ++j)
            if (f.aComponentId[j] == id)
                return m.Bad(1);
        m.Good(1);
        f.aComponentId[i] = id;
        const uint8_t h4 = c[3 * i + 1] >> 4, v4 = c[3 * i + 1] & 0x0F;
        // The first component may use factors 1 or 2 in each direction, as with 0x22 or 0x21. The
        // other two must be 1x1.
        const bool ok = i == 0 ? (h4 >= 1 && h4 <= 2 && v4 >= 1 && v4 <= 2) : (h4 == 1 && v4 == 1);
        if (!m.Mark(ok, 1))
            return false;
        f.aHSampling[i] = h4;
        f.aVSampling[i] = v4;
        if (!m.Mark(c[3 * i + 2] <= 3, 1))
            return false;
        f.aQuantTable[i] = c[3 * i + 2];
    }
    if (!Finish(src, start))
        return false;
    f.bFrameSeen = true;
    return true;
}

bool CJPEGUtils2::CheckScanHeaderBaseline(CAnalysisSource& src, JPEG_DECODE_CONTEXT& ctx)
{
    const uint64_t start = src.GetPosition();
    uint8_t h[3];
    if (!src.ReadChecked(h, 3))
        return false;
    JPEG_FRAME_INFO& f = ctx.frame;
    JPEG_SCAN_INFO& s = ctx.scan;
    CMarker m(src, start);
    // A single interleaved scan of all three components: length 6 + 2*3 = 12.
    if (!m.Mark(Be16(h) == 12, 2) || !m.Mark(h[2] == 3, 1))
        return false;
    s.nScanComponents = 3;
    uint8_t c[6];
    if (!src.ReadChecked(c, 6))
        return false;
    int previous = -1;
    for (int j = 0; j < 3; ++j) {
        int comp = -1;
        for (int i = 0; i < 3; ++i)
            if (f.aComponentId[i] == c[2 * j]) {
                comp = i;
                break;
            }
        if (comp < 0 || comp <= previous)
            return m.Bad(1);
        m.Good(1);
        previous = comp;
        s.aScanComponent[j] = static_cast<uint8_t>(comp);
        s.abScanned[comp] = true;
        const uint8_t td = c[2 * j + 1] >> 4, ta = c[2 * j + 1] & 0x0F;
        // Only slots 0-1, and each table must already have been defined by a DHT.
        if (!m.Mark(td <= 1 && ta <= 1 && s.abDCDefined[td] && s.abACDefined[ta], 1))
            return false;
        s.aDCTable[comp] = td;
        s.aACTable[comp] = ta;
    }
    uint8_t t[3];
    if (!src.ReadChecked(t, 3))
        return false;
    // Sequential scans always cover coefficients 0..63 with Ah = Al = 0.
    if (!m.Mark(t[0] == 0, 1) || !m.Mark(t[1] == 63, 1) || !m.Mark(t[2] == 0, 1))
        return false;
    s.nSs = 0;
    s.nSe = 63;
    s.nAh = s.nAl = 0;
    s.nBandKind = kJpegBandNone;
    return Finish(src, start);
}

}  // namespace kvt
