// The segment checks one by one, over segments held in memory: what they accept, what they refuse and
// which bytes they mark bad; the progressive band bookkeeping, completeness and MCU geometry.
#include "JpegTestKit.h"

namespace kvt::test {
namespace {

using U = CJPEGUtils2;
using nsJPEGDefs2::JPEG_PROGRESSIVE_BAND;

// A segment (marker, length, payload) in memory, positioned at its length field.
struct Seg {
    // Builds the marker, the length and the payload, followed by any after bytes. Checks that read
    // past the segment, such as the DNL search, then find that data instead of the end of the
    // source.
    explicit Seg(uint8_t code, const std::vector<uint8_t>& payload, std::vector<uint8_t> after = {})
        : src(Concat({Segment(code, payload), after}))
    {
        // Offset 2 skips the two marker bytes, so each check starts at the segment's length field.
        src.SeekTo(2);
    }
    // Offset of the first bad byte within the segment's bytes after the marker code, -1 when none.
    int64_t Bad() const
    {
        const auto* bad = src.FirstBad();
        // Subtracting 2 counts offsets from the length field. Bad() of 0 marks the length itself,
        // and 2 marks the first payload byte.
        return bad ? static_cast<int64_t>(bad->position) - 2 : -1;
    }
    // Returns 0 when no byte is marked, so a test can compare lengths without first checking
    // Bad().
    uint64_t BadLength() const { return src.FirstBad() ? src.FirstBad()->length : 0; }
    CMemoryAnalysisSource src;
};

// Precision is set after the context is initialised, so the value given here replaces whatever the
// initialisation stored. Callers that care about 12- or 16-bit rules pass it explicitly.
std::unique_ptr<JPEG_DECODE_CONTEXT> Context(uint16_t frameType, uint8_t precision = 8)
{
    auto ctx = std::make_unique<JPEG_DECODE_CONTEXT>();
    U::InitDecodeContext(*ctx, frameType);
    ctx->frame.nPrecision = precision;
    return ctx;
}

// Counts are padded with zeros to sixteen, so a test lists only the leading code lengths. For
// example, {2} becomes 2 followed by fifteen zeros. The payload is the class and number byte, then
// 16 counts, then the symbols: 17 bytes before the first symbol.
std::vector<uint8_t> HuffmanPayload(uint8_t tcth, std::vector<uint8_t> counts, std::vector<uint8_t> symbols)
{
    counts.resize(16, 0);
    return Concat({{tcth}, counts, symbols});
}

TEST(JpegSegments, QuantisationTables)
{
    auto ctx = Context(kJpegSOF0);
    {
        // A table needs Pq/Tq plus 64 one-byte entries, so 65 payload bytes and a length of 67.
        // Sixty-four bytes give 66, which is refused at the two-byte length field.
        Seg s(0xDB, std::vector<uint8_t>(64, 1));  // length 66: one entry short of a table
        EXPECT_FALSE(U::CheckDQT(s.src, *ctx));
        EXPECT_EQ(s.Bad(), 0);
        EXPECT_EQ(s.BadLength(), 2u);
    }
    {
        Seg s(0xDB, DqtPayload(0, 1, false));
        EXPECT_TRUE(U::CheckDQT(s.src, *ctx));
        // 2 marker bytes + 2 length bytes + 65 payload bytes = 69, the first byte after the
        // segment.
        EXPECT_EQ(s.src.GetPosition(), 69u);
        // The context starts in its first scan, so a new table lands in abQuantDefined rather than
        // abQuantRedefined.
        EXPECT_TRUE(ctx->frame.abQuantDefined[0]);
    }
    {
        std::vector<uint8_t> p = DqtPayload(1, 1, false);
        p[0] = 0x11;  // Pq 1 in an 8-bit frame
        Seg s(0xDB, p);
        EXPECT_FALSE(U::CheckDQT(s.src, *ctx));
        // Offset 2 is the Pq/Tq byte itself, the first payload byte.
        EXPECT_EQ(s.Bad(), 2);
    }
    {
        Seg s(0xDB, DqtPayload(4));
        EXPECT_FALSE(U::CheckDQT(s.src, *ctx));
        // Table numbers run 0 to 3, so Tq 4 is marked at the Pq/Tq byte.
        EXPECT_EQ(s.Bad(), 2);
    }
    {
        std::vector<uint8_t> p = DqtPayload(0);
        // p[0] is Pq/Tq, so p[40] is entry 39. The zero entry is marked alone at offset 2 + 40.
        p[40] = 0;
        Seg s(0xDB, p);
        EXPECT_FALSE(U::CheckDQT(s.src, *ctx));
        EXPECT_EQ(s.Bad(), 2 + 40);
        EXPECT_EQ(s.BadLength(), 1u);
    }
    // Two tables in one segment; after the first scan they count as redefinitions.
    ctx->frame.bFirstScan = false;
    {
        // Both tables in the segment are read in turn. After the first scan each sets its
        // abQuantRedefined flag and leaves abQuantDefined untouched.
        Seg s(0xDB, Concat({DqtPayload(2), DqtPayload(3)}));
        EXPECT_TRUE(U::CheckDQT(s.src, *ctx));
        EXPECT_TRUE(ctx->frame.abQuantRedefined[2] && ctx->frame.abQuantRedefined[3]);
        EXPECT_FALSE(ctx->frame.abQuantDefined[2]);
    }
    // 12-bit frames: 16-bit entries such as 0010 are accepted, an entry 0000 is refused with both bytes.
    auto wide = Context(kJpegSOF1, 12);
    {
        // Pq 1 with an entry value of 0x0010 gives 128 bytes of big-endian entries after Pq/Tq.
        Seg s(0xDB, DqtPayload(0, 0x0010, true));
        EXPECT_TRUE(U::CheckDQT(s.src, *wide));
    }
    {
        std::vector<uint8_t> p = DqtPayload(0, 0x0010, true);
        p[1 + 2 * 7] = 0;
        // Entries begin at p[1] and take two bytes each, so p[15] and p[16] are entry 7. Offset 3
        // + 2 * 7 is its first byte, and both of its bytes are marked.
        p[2 + 2 * 7] = 0;
        Seg s(0xDB, p);
        EXPECT_FALSE(U::CheckDQT(s.src, *wide));
        EXPECT_EQ(s.Bad(), 3 + 2 * 7);
        EXPECT_EQ(s.BadLength(), 2u);
    }
    {
        std::vector<uint8_t> p = DqtPayload(0, 1, false);
        p[0] = 0x20;  // Pq 2 in a 12-bit frame
        Seg s(0xDB, p);
        EXPECT_FALSE(U::CheckDQT(s.src, *wide));
        // Pq accepts only 0 or 1 in a 12-bit frame, so 2 is marked at the Pq/Tq byte.
        EXPECT_EQ(s.Bad(), 2);
    }
    // Lossless precisions do not restrict Pq; 2-byte entries that do not fit the segment are refused.
    auto lossless = Context(kJpegSOF3, 16);
    {
        std::vector<uint8_t> p = DqtPayload(0, 1, false);
        p[0] = 0x10;
        // Pq 1 asks for 128 bytes of entries but the segment holds only 64. The mark falls at
        // offset 3 + 64, the first byte past the segment.
        Seg s(0xDB, p);  // 64 payload bytes after Pq/Tq: 32 entries of 2 bytes
        EXPECT_FALSE(U::CheckDQT(s.src, *lossless));
        EXPECT_EQ(s.Bad(), 3 + 64);
    }
    // A payload that runs past the data fails at its read, with the missing bytes marked.
    {
        std::vector<uint8_t> seg = Segment(0xDB, DqtPayload(0));
        seg.resize(40);
        CMemoryAnalysisSource src(seg);
        src.SeekTo(2);
        EXPECT_FALSE(U::CheckDQT(src, *ctx));
        // Position 40 is raw, counted from the marker rather than through Bad(). It is where the
        // cut data ends.
        EXPECT_EQ(src.FirstBad()->position, 40u);
    }
}

TEST(JpegSegments, HuffmanTables)
{
    auto ctx = Context(kJpegSOF0);
    // Two codes of length 1 (0 and 1) are accepted; three are refused at the count of length 1.
    {
        // Class 0, number 0 is stored in aHuffman[0]. The two symbols get the one-bit codes 0 and
        // 1, in order.
        Seg s(0xC4, HuffmanPayload(0x00, {2}, {5, 6}));
        EXPECT_TRUE(U::CheckDHT(s.src, *ctx));
        const JPEG_HUFFMAN_TABLE& t = ctx->aHuffman[0];
        EXPECT_EQ(t.anMaxCode[0], 1);
        // The lookup index holds the next nine bits, so 0x000 and 0x100 differ only in their
        // leading bit. An entry packs the code length above bit 8 and the symbol in the low byte.
        EXPECT_EQ(t.anLook[0x000], (1 << 8) | 5);  // leading bit 0: code 0, one bit long
        EXPECT_EQ(t.anLook[0x100], (1 << 8) | 6);  // leading bit 1
        // A DC table (class 0) sets the DC flag of its number.
        EXPECT_TRUE(ctx->scan.abDCDefined[0]);
    }
    {
        Seg s(0xC4, HuffmanPayload(0x00, {3}, {5, 6, 7}));
        EXPECT_FALSE(U::CheckDHT(s.src, *ctx));
        // Only two one-bit codes exist. The third is refused at the count for length 1, offset 3
        // (offset 2 is the class and number byte).
        EXPECT_EQ(s.Bad(), 3);
    }
    // One code of length 1 leaves two of length 2; a third is refused at its count.
    {
        Seg s(0xC4, HuffmanPayload(0x10, {1, 3}, {1, 2, 3, 4}));
        EXPECT_FALSE(U::CheckDHT(s.src, *ctx));
        // One code of length 1 (0) leaves prefix 1, giving 10 and 11 at length 2. A count of 3
        // there is marked at offset 4, the count for length 2.
        EXPECT_EQ(s.Bad(), 4);
    }
    // Every code of length 2, the all-ones code 11 included.
    {
        Seg s(0xC4, HuffmanPayload(0x10, {0, 4}, {1, 2, 3, 4}));
        EXPECT_TRUE(U::CheckDHT(s.src, *ctx));
        // Tables are stored at class * 4 + number, so 0x10 is aHuffman[4]. The largest length-2
        // code is 11, which is 3.
        EXPECT_EQ(ctx->aHuffman[4].anMaxCode[1], 3);
    }
    // Codes after a length without codes.
    {
        Seg s(0xC4, HuffmanPayload(0x11, {0, 3, 0, 2}, {1, 2, 3, 4, 5}));
        EXPECT_TRUE(U::CheckDHT(s.src, *ctx));
        const JPEG_HUFFMAN_TABLE& t = ctx->aHuffman[5];
        // Length-2 codes are 00, 01 and 10; the next code, 3, is doubled for length 3 to give 6.
        // There are no length-3 codes, so it doubles again to 12. The two length-4 codes are
        // therefore 1100 and 1101, which are 12 and 13.
        EXPECT_EQ(t.anMinCode[3], 12);
        EXPECT_EQ(t.anMaxCode[3], 13);
        // 0x11 is an AC table numbered 1, which sets abACDefined[1] and is stored in aHuffman[5].
        EXPECT_TRUE(ctx->scan.abACDefined[1]);
    }
    // A symbol listed twice is refused at its second occurrence.
    {
        Seg s(0xC4, HuffmanPayload(0x00, {0, 4}, {1, 2, 3, 2}));
        EXPECT_FALSE(U::CheckDHT(s.src, *ctx));
        // Symbols start at offset 2 + 17, so + 3 is the fourth symbol, the repeated 2.
        EXPECT_EQ(s.Bad(), 2 + 17 + 3);
    }
    // Sixteen zero counts: a table that decodes nothing is refused at its counts.
    {
        Seg s(0xC4, HuffmanPayload(0x00, {}, {}));
        EXPECT_FALSE(U::CheckDHT(s.src, *ctx));
        EXPECT_EQ(s.Bad(), 3);
        // All 16 count bytes are marked together, starting at the first count.
        EXPECT_EQ(s.BadLength(), 16u);
    }
    // Symbols that run past the segment, and more than 256 of them: marked just after the counts.
    {
        Seg s(0xC4, HuffmanPayload(0x00, {0, 4}, {1, 2, 3}));
        EXPECT_FALSE(U::CheckDHT(s.src, *ctx));
        // The counts ask for four symbols, but only three bytes remain before the segment ends.
        // The first symbol byte is marked.
        EXPECT_EQ(s.Bad(), 2 + 17);
    }
    {
        std::vector<uint8_t> counts(16, 0);
        counts[8] = 200;
        counts[9] = 100;
        // Lengths 9 and 10 have room for 200 and 100 codes. The refusal here comes from the total
        // of 300, above 256, and is marked at the first symbol.
        Seg s(0xC4, HuffmanPayload(0x00, counts, std::vector<uint8_t>(300, 1)));
        EXPECT_FALSE(U::CheckDHT(s.src, *ctx));
        EXPECT_EQ(s.Bad(), 2 + 17);
    }
    // A second table whose counts run past the segment: marked at the first missing count.
    {
        Seg s(0xC4, Concat({HuffmanPayload(0x00, {2}, {1, 2}), {0x01, 0, 1, 0}}));
        EXPECT_FALSE(U::CheckDHT(s.src, *ctx));
        // The first table takes 1 + 16 + 2 = 19 bytes. The second has its class and number byte
        // and three counts, so the mark lands on the fourth count.
        EXPECT_EQ(s.Bad(), 2 + 19 + 1 + 3);
    }
    {
        Seg s(0xC4, {0x00, 1});  // length 4
        EXPECT_FALSE(U::CheckDHT(s.src, *ctx));
        // Two payload bytes cannot hold the 17 bytes a table needs, so the length field is marked.
        EXPECT_EQ(s.Bad(), 0);
    }
    // Table classes and numbers by coding mode.
    const struct {
        uint16_t sof;
        uint8_t tcth;
        bool ok;
    } rules[] = {
        {kJpegSOF0, 0x01, true},  {kJpegSOF0, 0x02, false}, {kJpegSOF0, 0x20, false},
        {kJpegSOF1, 0x13, true},  {kJpegSOF1, 0x14, false}, {kJpegSOF2, 0x03, true},
        {kJpegSOF3, 0x03, true},  {kJpegSOF3, 0x10, false},
    };
    // Each rule uses a fresh context so earlier tables cannot change the outcome. Baseline allows
    // class 0 or 1 with number 0 or 1. Extended and progressive frames allow numbers up to 3.
    // Lossless frames refuse the AC class. Every refusal is marked at offset 2.
    for (const auto& r : rules) {
        auto c = Context(r.sof);
        Seg s(0xC4, HuffmanPayload(r.tcth, {2}, {1, 2}));
        // The frame type and the class and number byte are printed in hex on failure to identify
        // the row.
        EXPECT_EQ(U::CheckDHT(s.src, *c), r.ok) << std::hex << r.sof << " " << int{r.tcth};
        if (!r.ok) {
            EXPECT_EQ(s.Bad(), 2);
        }
    }
}

TEST(JpegSegments, ArithmeticConditioning)
{
    auto ctx = Context(kJpegSOF9);
    {
        // 0x00 is DC table 0 with Cs 0x31, so L is the low nibble (1) and U is the high nibble
        // (3). 0x12 is AC table 2 with Kx 5.
        Seg s(0xCC, {0x00, 0x31, 0x12, 0x05});
        EXPECT_TRUE(U::CheckDAC(s.src, *ctx));
        EXPECT_EQ(ctx->abyDCL[0], 1);
        EXPECT_EQ(ctx->abyDCU[0], 3);
        EXPECT_EQ(ctx->abyACK[2], 5);
        EXPECT_TRUE(ctx->scan.abDCDefined[0] && ctx->scan.abACDefined[2]);
    }
    const struct {
        const char* what;
        uint16_t sof;
        std::vector<uint8_t> payload;
        int bad;
    } refused[] = {
        {"odd length", kJpegSOF9, {0x00, 0x10, 0x00}, 0},
        {"U below L", kJpegSOF9, {0x00, 0x12}, 3},
        {"Kx 0", kJpegSOF9, {0x10, 0x00}, 3},
        {"Kx 64", kJpegSOF10, {0x10, 64}, 3},
        {"table 4", kJpegSOF9, {0x04, 0x10}, 2},
        {"AC table in a lossless frame", kJpegSOF11, {0x10, 0x05}, 2},
    };
    // An odd payload leaves half a pair and is refused at the length. Value errors are marked at
    // the second byte of the pair (offset 3), and class or table errors at the first (offset 2).
    for (const auto& r : refused) {
        auto c = Context(r.sof);
        Seg s(0xCC, r.payload);
        EXPECT_FALSE(U::CheckDAC(s.src, *c)) << r.what;
        EXPECT_EQ(s.Bad(), r.bad) << r.what;
    }
}

TEST(JpegSegments, RestartIntervalAndNumberOfLines)
{
    auto ctx = Context(kJpegSOF0);
    // The interval is preset to a nonzero value so the test can see that the check overwrites it
    // with 0.
    ctx->nRestartInterval = 9;
    {
        Seg s(0xDD, {0, 0});  // interval 0 is accepted, in both paths
        EXPECT_TRUE(U::CheckDRI(s.src, *ctx));
        EXPECT_EQ(ctx->nRestartInterval, 0);
    }
    {
        Seg s(0xDD, {0, 7});
        EXPECT_TRUE(U::CheckDRIBaseline(s.src, *ctx));
        EXPECT_EQ(ctx->nRestartInterval, 7);
    }
    {
        Seg s(0xDD, {0, 0, 0});
        // A three-byte payload gives length 5, where DRI needs 4, so the length field is marked.
        EXPECT_FALSE(U::CheckDRI(s.src, *ctx));
        EXPECT_EQ(s.Bad(), 0);
    }
    {
        Seg s(0xDC, {0, 0});
        EXPECT_FALSE(U::CheckDNL(s.src, *ctx));
        // A line count of 0 in a DNL is marked at the value, offset 2.
        EXPECT_EQ(s.Bad(), 2);
    }
    {
        Seg s(0xDC, {1, 0});
        EXPECT_TRUE(U::CheckDNL(s.src, *ctx));
        // {1, 0} is big-endian, so it reads as 256.
        EXPECT_EQ(ctx->frame.nLines, 256);  // a frame that left its height open takes it from here
    }
}

// Lays out a frame header: precision, lines and samples per line (each big-endian), the component
// count, then for each component its identifier, its sampling byte (H in the high nibble, V in the
// low) and its quantisation table. Component i therefore sits at offsets 8 + 3i to 10 + 3i from
// the length field.
std::vector<uint8_t> FramePayload(uint8_t precision, uint16_t lines, uint16_t samples,
                                  std::vector<std::array<uint8_t, 3>> comps)
{
    std::vector<uint8_t> p = {precision, static_cast<uint8_t>(lines >> 8), static_cast<uint8_t>(lines),
                              static_cast<uint8_t>(samples >> 8), static_cast<uint8_t>(samples),
                              static_cast<uint8_t>(comps.size())};
    for (const auto& c : comps)
        p.insert(p.end(), c.begin(), c.end());
    return p;
}

TEST(JpegSegments, FrameHeaders)
{
    // The first component is 2x2 with table 0, and the other two are 1x1 with table 1.
    const std::vector<std::array<uint8_t, 3>> three = {{{1, 0x22, 0}}, {{2, 0x11, 1}}, {{3, 0x11, 1}}};
    {
        auto ctx = Context(kJpegSOF0);
        Seg s(0xC0, FramePayload(8, 48, 64, three));
        EXPECT_TRUE(U::CheckFrameHeader(s.src, *ctx));
        EXPECT_EQ(ctx->frame.nComponents, 3);
        EXPECT_EQ(ctx->frame.aHSampling[0], 2);
        EXPECT_EQ(ctx->frame.aQuantTable[2], 1);
        EXPECT_EQ(ctx->frame.nSamplesPerLine, 64);
    }
    // Precision by mode.
    const struct {
        uint16_t sof;
        uint8_t precision;
        bool ok;
    } precisions[] = {{kJpegSOF0, 8, true},   {kJpegSOF0, 12, false}, {kJpegSOF1, 12, true},
                      {kJpegSOF10, 12, true}, {kJpegSOF2, 16, false}, {kJpegSOF3, 2, true},
                      {kJpegSOF11, 16, true}, {kJpegSOF3, 1, false},  {kJpegSOF3, 17, false}};
    // Baseline takes only 8 bits. Extended and progressive frames take 8 or 12. Lossless takes 2
    // to 16. Refusals are marked at the precision byte, offset 2.
    for (const auto& p : precisions) {
        auto ctx = Context(p.sof);
        Seg s(0xC0, FramePayload(p.precision, 8, 8, {{{1, 0x11, 0}}}));
        EXPECT_EQ(U::CheckFrameHeader(s.src, *ctx), p.ok) << std::hex << p.sof << std::dec << " " << int{p.precision};
        if (!p.ok) {
            EXPECT_EQ(s.Bad(), 2);
        }
    }
    const struct {
        const char* what;
        uint16_t sof;
        std::vector<uint8_t> payload;
        int bad;
    } refused[] = {
        {"two components", kJpegSOF0, FramePayload(8, 8, 8, {{{1, 0x11, 0}}, {{2, 0x11, 0}}}), 0},
        {"0 samples per line", kJpegSOF0, FramePayload(8, 8, 0, three), 5},
        {"component count not matching the length", kJpegSOF0,
         Concat({FramePayload(8, 8, 8, {{{1, 0x11, 0}}}), {0, 0, 0, 0, 0, 0}}), 7},
        {"an identifier twice", kJpegSOF0, FramePayload(8, 8, 8, {{{1, 0x11, 0}}, {{2, 0x11, 0}}, {{1, 0x11, 0}}}), 14},
        {"horizontal factor 0", kJpegSOF0, FramePayload(8, 8, 8, {{{1, 0x01, 0}}}), 9},
        {"vertical factor 5", kJpegSOF0, FramePayload(8, 8, 8, {{{1, 0x45, 0}}}), 9},
        {"vertical factor 0", kJpegSOF0, FramePayload(8, 8, 8, {{{1, 0x40, 0}}}), 9},
        {"quantisation table 4", kJpegSOF0, FramePayload(8, 8, 8, {{{1, 0x11, 4}}}), 10},
        {"quantisation table in a lossless frame", kJpegSOF3, FramePayload(8, 8, 8, {{{1, 0x11, 1}}}), 10},
    };
    // Offsets follow FramePayload's layout. Samples per line is at 5, the component count at 7,
    // and the third identifier at 8 + 6 = 14. Sampling bytes are at 9 and table bytes at 10 for
    // the first component. Lossless frames are shown accepting only table 0.
    for (const auto& r : refused) {
        auto ctx = Context(r.sof);
        Seg s(0xC0, r.payload);
        EXPECT_FALSE(U::CheckFrameHeader(s.src, *ctx)) << r.what;
        EXPECT_EQ(s.Bad(), r.bad) << r.what;
    }
    // 4x4 sampling is a valid frame.
    auto ctx = Context(kJpegSOF0);
    Seg s(0xC0, FramePayload(8, 8, 8, {{{1, 0x44, 0}}}));
    // The frame check accepts 4x4 sampling, even though a scan of it is later refused for having
    // 16 blocks per MCU.
    EXPECT_TRUE(U::CheckFrameHeader(s.src, *ctx));
    // Four components (CMYK, YCCK) in every walked mode; five are refused at the length.
    const std::vector<std::array<uint8_t, 3>> four = {{{1, 0x22, 0}}, {{2, 0x11, 1}}, {{3, 0x11, 1}}, {{4, 0x22, 0}}};
    // Each mode gets its own context. The fourth component's identifier and sampling are stored at
    // index 3.
    for (const uint16_t sof : {kJpegSOF0, kJpegSOF1, kJpegSOF2, kJpegSOF10}) {
        auto c4 = Context(sof);
        Seg s4(0xC0, FramePayload(8, 16, 16, four));
        EXPECT_TRUE(U::CheckFrameHeader(s4.src, *c4)) << std::hex << sof;
        EXPECT_EQ(c4->frame.nComponents, 4);
        EXPECT_EQ(c4->frame.aComponentId[3], 4);
        EXPECT_EQ(c4->frame.aVSampling[3], 2);
    }
    auto c5 = Context(kJpegSOF0);
    std::vector<std::array<uint8_t, 3>> five = four;
    five.push_back({{5, 0x11, 0}});
    Seg s5(0xC0, FramePayload(8, 16, 16, five));
    EXPECT_FALSE(U::CheckFrameHeader(s5.src, *c5));
    // The five-component frame is refused at the length field, the same place as the two-component
    // frame above.
    EXPECT_EQ(s5.Bad(), 0);
}

TEST(JpegSegments, FrameWithZeroLinesNeedsADNLAfterTheFirstScan)
{
    // A line count of 0 means the frame's height has to come from a DNL segment after its first
    // scan.
    const std::vector<uint8_t> frame = FramePayload(8, 0, 16, {{{1, 0x11, 0}}});
    const std::vector<uint8_t> scan = Segment(0xDA, {1, 1, 0, 0, 63, 0});
    const std::vector<uint8_t> dnl = Segment(0xDC, {0, 16});
    // Neither FF 00 nor a restart marker FF D0 ends the entropy-coded data, so the search for the
    // DNL has to read through them.
    const std::vector<uint8_t> data = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78};  // a stuffed FF and a restart
    // Zeros are valid entropy-coded data in short runs; a long run is the empty space after a cut file.
    const std::vector<uint8_t> someZeros(4096, 0);
    // 1 << 20 bytes of zeros is the run the cases below treat as empty space rather than scan
    // data.
    const std::vector<uint8_t> emptySpace(std::size_t{1} << 20, 0);
    const struct {
        const char* what;
        std::vector<uint8_t> after;
        bool ok;
    } cases[] = {
        {"DNL after the scan's data", Concat({scan, data, dnl}), true},
        {"DNL directly after the scan header", Concat({scan, dnl}), true},
        {"tables, then the scan, then DNL", Concat({Segment(0xDD, {0, 4}), scan, data, dnl}), true},
        {"EOI after the scan", Concat({scan, data, {0xFF, 0xD9}}), false},
        {"a second scan before any DNL", Concat({scan, data, scan, data, dnl}), false},
        {"nothing after the frame", {}, false},
        {"zeros inside the scan's data", Concat({scan, data, someZeros, data, dnl}), true},
        {"the scan cut, then empty space, then a DNL", Concat({scan, data, emptySpace, dnl}), false},
        {"the scan cut, then empty space to the end", Concat({scan, data, emptySpace, emptySpace}), false},
    };
    // Refusals mark the two-byte line count at offset 3. An accepted frame leaves the position
    // just past its own segment, so the look-ahead for the DNL does not consume the scan or the
    // DNL.
    for (const auto& c : cases) {
        auto ctx = Context(kJpegSOF0);
        Seg s(0xC0, frame, c.after);
        EXPECT_EQ(U::CheckFrameHeader(s.src, *ctx), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(s.Bad(), 3) << c.what;  // the number of lines
            EXPECT_EQ(s.BadLength(), 2u);
            // What the look for the DNL read does not lengthen the candidate.
            EXPECT_LE(s.src.GetReadEnd(), 2u + 2 + frame.size()) << c.what;
        } else {
            EXPECT_EQ(s.src.GetPosition(), 2u + 2 + frame.size());
        }
    }
}

// A context with a frame of three components (2x2, 1x1, 1x1) and every table defined.
std::unique_ptr<JPEG_DECODE_CONTEXT> FrameContext(uint16_t sof, std::vector<std::array<uint8_t, 3>> comps = {})
{
    auto ctx = Context(sof);
    if (comps.empty())
        comps = {{{1, 0x22, 0}}, {{2, 0x11, 0}}, {{3, 0x11, 0}}};
    ctx->frame.nComponents = static_cast<uint8_t>(comps.size());
    for (size_t i = 0; i < comps.size(); ++i) {
        ctx->frame.aComponentId[i] = comps[i][0];
        ctx->frame.aHSampling[i] = comps[i][1] >> 4;
        ctx->frame.aVSampling[i] = comps[i][1] & 15;
        ctx->frame.aQuantTable[i] = comps[i][2];
    }
    ctx->frame.nLines = 48;
    ctx->frame.nSamplesPerLine = 64;
    for (int t = 0; t < 4; ++t)
        ctx->scan.abDCDefined[t] = ctx->scan.abACDefined[t] = true;
    return ctx;
}

// Lays out a scan header: the count, then for each component its identifier and a table byte (DC
// in the high nibble, AC in the low), then Ss, Se and Ah/Al. With Ns components, Ss is at offset 3
// + 2 * Ns from the length field.
std::vector<uint8_t> ScanPayload(std::vector<std::pair<uint8_t, uint8_t>> comps, uint8_t ss, uint8_t se, uint8_t ahal)
{
    std::vector<uint8_t> p = {static_cast<uint8_t>(comps.size())};
    for (const auto& [id, tables] : comps) {
        p.push_back(id);
        p.push_back(tables);
    }
    p.push_back(ss);
    p.push_back(se);
    p.push_back(ahal);
    return p;
}

TEST(JpegSegments, ScanHeaders)
{
    {
        auto ctx = FrameContext(kJpegSOF0);
        Seg s(0xDA, ScanPayload({{1, 0x00}, {2, 0x11}, {3, 0x11}}, 0, 63, 0));
        EXPECT_TRUE(U::CheckScanHeader(s.src, *ctx));
        EXPECT_EQ(ctx->scan.nScanComponents, 3);
        EXPECT_EQ(ctx->scan.aACTable[2], 1);
        // The largest factors, 2x2, make an MCU of 16 x 16 samples. That gives 64 / 16 = 4 MCUs
        // per line and 48 / 16 = 3 MCU lines.
        EXPECT_EQ(U::CountMCUsPerLine(*ctx), 4);
        EXPECT_EQ(U::CountMCULines(*ctx), 3);
        // One sequential scan covering every component completes the frame.
        EXPECT_TRUE(U::AreAllComponentsComplete(*ctx));
    }
    {
        // A YCCK frame: all four components in one scan, 4 + 1 + 1 + 1 blocks per MCU.
        auto ctx = FrameContext(kJpegSOF0, {{{1, 0x22, 0}}, {{2, 0x11, 1}}, {{3, 0x11, 1}}, {{4, 0x11, 0}}});
        Seg s(0xDA, ScanPayload({{1, 0x00}, {2, 0x11}, {3, 0x11}, {4, 0x00}}, 0, 63, 0));
        EXPECT_TRUE(U::CheckScanHeader(s.src, *ctx));
        EXPECT_EQ(ctx->scan.nScanComponents, 4);
        // aScanComponent stores the frame index of the component, so identifier 4 is recorded as
        // 3. The MCU holds 4 + 1 + 1 + 1 = 7 blocks.
        EXPECT_EQ(ctx->scan.aScanComponent[3], 3);
        EXPECT_EQ(U::CountMCUsPerLine(*ctx), 4);
        EXPECT_TRUE(U::AreAllComponentsComplete(*ctx));
    }
    const auto frame4x4 = std::vector<std::array<uint8_t, 3>>{{{1, 0x44, 0}}, {{2, 0x11, 0}}, {{3, 0x11, 0}}};
    const struct {
        const char* what;
        uint16_t sof;
        std::vector<uint8_t> payload;
        int bad;
        bool frame4x4;
    } refused[] = {
        {"components out of frame order", kJpegSOF0, ScanPayload({{2, 0x00}, {1, 0x00}}, 0, 63, 0), 5, false},
        {"a component twice", kJpegSOF0, ScanPayload({{1, 0x00}, {1, 0x00}}, 0, 63, 0), 5, false},
        {"an unknown component", kJpegSOF0, ScanPayload({{9, 0x00}}, 0, 63, 0), 3, false},
        {"four components", kJpegSOF0, ScanPayload({{1, 0}, {2, 0}, {3, 0}, {4, 0}}, 0, 63, 0), 0, false},
        {"count not matching the length", kJpegSOF0, Concat({{2, 1, 0}, {0, 63, 0}}), 2, false},
        {"16 blocks in one MCU, even alone", kJpegSOF0, ScanPayload({{1, 0x00}}, 0, 63, 0), 3, true},
        {"baseline table 2", kJpegSOF0, ScanPayload({{1, 0x20}}, 0, 63, 0), 4, false},
        {"baseline Ss 1", kJpegSOF0, ScanPayload({{1, 0x00}}, 1, 63, 0), 5, false},
        {"baseline Se 62", kJpegSOF1, ScanPayload({{1, 0x33}}, 0, 62, 0), 6, false},
        {"baseline Al 1", kJpegSOF0, ScanPayload({{1, 0x00}}, 0, 63, 1), 7, false},
        {"progressive AC scan of two components", kJpegSOF2, ScanPayload({{1, 0}, {2, 0}}, 1, 5, 0), 7, false},
        {"progressive Ss 0 with Se 5", kJpegSOF2, ScanPayload({{1, 0}}, 0, 5, 0), 5, false},
        {"progressive Se 0 with Ss 5", kJpegSOF2, ScanPayload({{1, 0}}, 5, 0, 0), 5, false},
        {"progressive refinement with nothing to refine", kJpegSOF2, ScanPayload({{1, 0}}, 1, 5, 0x10), 5, false},
        {"lossless predictor 0", kJpegSOF3, ScanPayload({{1, 0x00}}, 0, 0, 0), 5, false},
        {"lossless predictor 8", kJpegSOF3, ScanPayload({{1, 0x00}}, 8, 0, 0), 5, false},
        {"lossless Se 1", kJpegSOF3, ScanPayload({{1, 0x00}}, 1, 1, 0), 6, false},
        {"lossless AC table", kJpegSOF3, ScanPayload({{1, 0x01}}, 1, 0, 0), 4, false},
    };
    // Offsets follow ScanPayload's layout. The second identifier is at 5 and the table byte at 4.
    // Ns is at 2 when it does not match the length. Ss, Se and Ah/Al are at 5, 6 and 7 for one
    // component, and Ss moves to 7 for two. A component count beyond the frame's is refused at the
    // length field.
    for (const auto& r : refused) {
        auto ctx = r.frame4x4 ? FrameContext(r.sof, frame4x4) : FrameContext(r.sof);
        Seg s(0xDA, r.payload);
        EXPECT_FALSE(U::CheckScanHeader(s.src, *ctx)) << r.what;
        EXPECT_EQ(s.Bad(), r.bad) << r.what;
    }
    // A table the frame has not defined.
    {
        auto ctx = FrameContext(kJpegSOF1);
        ctx->scan.abACDefined[3] = false;
        Seg s(0xDA, ScanPayload({{1, 0x03}}, 0, 63, 0));
        EXPECT_FALSE(U::CheckScanHeader(s.src, *ctx));
        // AC table 3 is legal in an extended frame, so the mark at the table byte comes from its
        // missing definition alone.
        EXPECT_EQ(s.Bad(), 4);
    }
    // Sequential and lossless components appear in one scan only; lossless Al up to 15.
    {
        auto ctx = FrameContext(kJpegSOF3);
        Seg a(0xDA, ScanPayload({{2, 0x00}}, 1, 0, 15));
        EXPECT_TRUE(U::CheckScanHeader(a.src, *ctx));
        Seg b(0xDA, ScanPayload({{2, 0x00}}, 1, 0, 0));
        EXPECT_FALSE(U::CheckScanHeader(b.src, *ctx));
        // The second scan of component 2 is refused at its identifier. Components 1 and 3 have
        // never been scanned, so the frame is not complete.
        EXPECT_EQ(b.Bad(), 3);
        EXPECT_FALSE(U::AreAllComponentsComplete(*ctx));
    }
    // Progressive: the kind's table must be defined.
    {
        auto ctx = FrameContext(kJpegSOF2);
        ctx->scan.abDCDefined[1] = false;
        Seg s(0xDA, ScanPayload({{1, 0x10}}, 0, 0, 0));
        EXPECT_FALSE(U::CheckScanHeader(s.src, *ctx));
        EXPECT_EQ(s.Bad(), 5);
        // For a progressive DC scan the missing DC table is marked over Ss, Se and Ah/Al (offsets
        // 5 to 7), not at the table byte.
        EXPECT_EQ(s.BadLength(), 3u);
    }
}

// Sequences of progressive scans of one component: which are accepted, the bands they leave, completeness.
TEST(JpegSegments, ProgressiveBands)
{
    struct Scan {
        uint8_t ss, se, ah, al;
        bool ok;
    };
    const struct {
        const char* what;
        std::vector<Scan> scans;
        std::vector<JPEG_PROGRESSIVE_BAND> bands;
        bool complete;
    } cases[] = {
        {"DC refinement after a DC first scan with Al 1", {{0, 0, 0, 1, true}, {0, 0, 1, 0, true}}, {{0, 0, 0}}, false},
        {"DC refinement after a full-precision DC scan", {{0, 0, 0, 0, true}, {0, 0, 1, 0, false}}, {{0, 0, 0}}, false},
        {"a second DC first scan", {{0, 0, 0, 1, true}, {0, 0, 0, 0, false}}, {{0, 0, 1}}, false},
        {"AC 1-5 and 6-63 at bit 1, refined 1-63",
         {{0, 0, 0, 0, true}, {1, 5, 0, 1, true}, {6, 63, 0, 1, true}, {1, 63, 1, 0, true}},
         {{0, 0, 0}, {1, 5, 0}, {6, 63, 0}},
         true},
        {"AC 1-5 at full precision cannot be refined over 1-63",
         {{0, 0, 0, 0, true}, {1, 5, 0, 0, true}, {6, 63, 0, 1, true}, {1, 63, 1, 0, false}},
         {{0, 0, 0}, {1, 5, 0}, {6, 63, 1}},
         false},
        {"refinement 3-10 splits 1-63",
         {{0, 0, 0, 0, true}, {1, 63, 0, 1, true}, {3, 10, 1, 0, true}},
         {{0, 0, 0}, {3, 10, 0}, {1, 2, 1}, {11, 63, 1}},
         false},
        {"and is complete once the outer parts are refined",
         {{0, 0, 0, 0, true}, {1, 63, 0, 1, true}, {3, 10, 1, 0, true}, {1, 2, 1, 0, true}, {11, 63, 1, 0, true}},
         {{0, 0, 0}, {3, 10, 0}, {1, 2, 0}, {11, 63, 0}},
         true},
        {"refinement over an uncovered coefficient", {{1, 5, 0, 2, true}, {1, 9, 2, 1, false}}, {{1, 5, 2}}, false},
        {"refinement by two bits at once", {{1, 63, 0, 2, true}, {1, 63, 2, 0, false}}, {{1, 63, 2}}, false},
        {"a first scan enclosing a band adds an overlapping band",
         {{5, 5, 0, 1, true}, {1, 10, 0, 0, true}},
         {{5, 5, 1}, {1, 10, 0}},
         false},
        {"ranges out of order", {{9, 3, 0, 0, false}}, {}, false},
        {"Al above 13", {{1, 63, 0, 14, false}}, {}, false},
    };
    // Each expected band is {start, end, bit}, where bit is the Al of the last scan over it. A
    // band is finished at bit 0. A refinement must step from Ah equal to the band's bit down by
    // exactly one. A refinement over part of a band keeps the refined part in place and appends
    // the parts left over, as the 3-10 case shows. Refused scans leave the bands unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh context per case keeps bands from earlier cases out of the completeness check.
        JPEG_DECODE_CONTEXT ctx;
        U::InitDecodeContext(ctx, kJpegSOF2);
        ctx.frame.nComponents = 1;
        auto& bands = ctx.scan.arrBands[0];
        for (const Scan& s : c.scans)
            EXPECT_EQ(U::AddProgressiveBand(bands, s.ss, s.se, s.ah, s.al), s.ok)
                << int{s.ss} << "-" << int{s.se} << " " << int{s.ah} << "/" << int{s.al};
        // ASSERT stops the case before the loop below can index past a band list of the wrong
        // size.
        ASSERT_EQ(bands.size(), c.bands.size());
        for (size_t i = 0; i < bands.size(); ++i) {
            EXPECT_EQ(bands[i].nStart, c.bands[i].nStart) << i;
            EXPECT_EQ(bands[i].nEnd, c.bands[i].nEnd) << i;
            EXPECT_EQ(bands[i].nBit, c.bands[i].nBit) << i;
        }
        EXPECT_EQ(U::AreAllComponentsComplete(ctx), c.complete);
    }
}

TEST(JpegSegments, QuantisationTablesOfAScan)
{
    auto ctx = FrameContext(kJpegSOF2);
    // Component 0 uses table 0 and components 1 and 2 use table 1, so the first check fails until
    // table 1 is defined too.
    ctx->frame.aQuantTable[1] = ctx->frame.aQuantTable[2] = 1;
    // The first scan needs every table of the frame.
    ctx->frame.abQuantDefined[0] = true;
    EXPECT_FALSE(U::CheckQuantTablesForScan(*ctx));
    ctx->frame.abQuantDefined[1] = true;
    EXPECT_TRUE(U::CheckQuantTablesForScan(*ctx));
    // In a progressive frame a table may be redefined only when every component using it is complete.
    ctx->frame.bFirstScan = false;
    ctx->frame.abQuantRedefined[1] = true;
    EXPECT_FALSE(U::CheckQuantTablesForScan(*ctx));
    for (int c = 1; c <= 2; ++c) {
        // DC plus 1-63 at bit 0 makes components 1 and 2 complete, which lets table 1 be
        // redefined. Accepting the redefinition clears its flag.
        ctx->scan.arrBands[c] = {{0, 0, 0}, {1, 63, 0}};
    }
    EXPECT_TRUE(U::CheckQuantTablesForScan(*ctx));
    EXPECT_FALSE(ctx->frame.abQuantRedefined[1]);
    // Sequential frames redefine freely; lossless frames need no tables.
    auto seq = FrameContext(kJpegSOF1);
    seq->frame.abQuantDefined[0] = true;
    seq->frame.bFirstScan = false;
    seq->frame.abQuantRedefined[0] = true;
    EXPECT_TRUE(U::CheckQuantTablesForScan(*seq));
    // Lossless frames pass although FrameContext defines no quantisation table.
    auto lossless = FrameContext(kJpegSOF3);
    EXPECT_TRUE(U::CheckQuantTablesForScan(*lossless));
}

TEST(JpegSegments, MCUGeometry)
{
    const struct {
        uint16_t sof;
        std::vector<std::array<uint8_t, 3>> comps;
        uint16_t width, height;
        std::vector<uint8_t> scan;  // frame indices
        uint16_t perLine, lines;
    } cases[] = {
        {kJpegSOF0, {{{1, 0x22, 0}}, {{2, 0x11, 0}}, {{3, 0x11, 0}}}, 64, 48, {0, 1, 2}, 4, 3},
        {kJpegSOF0, {{{1, 0x22, 0}}, {{2, 0x11, 0}}, {{3, 0x11, 0}}}, 33, 17, {0}, 5, 3},
        {kJpegSOF0, {{{1, 0x22, 0}}, {{2, 0x11, 0}}, {{3, 0x11, 0}}}, 33, 17, {1}, 3, 2},
        {kJpegSOF2, {{{1, 0x21, 0}}, {{2, 0x11, 0}}, {{3, 0x11, 0}}}, 70, 9, {0, 1, 2}, 5, 2},
        {kJpegSOF3, {{{1, 0x11, 0}}}, 24, 10, {0}, 24, 10},
        {kJpegSOF3, {{{1, 0x22, 0}}, {{2, 0x11, 0}}, {{3, 0x11, 0}}}, 25, 9, {0, 1, 2}, 13, 5},
        {kJpegSOF3, {{{1, 0x22, 0}}, {{2, 0x11, 0}}, {{3, 0x11, 0}}}, 25, 9, {2}, 13, 5},
    };
    // Results for 33 x 17 with a 2x2 luma component: interleaved, the MCU is 16 x 16. Component 0
    // alone uses 8 x 8 blocks, giving ceil(33/8) = 5 and ceil(17/8) = 3. Component 1 alone covers
    // ceil(33/2) = 17 by 9 samples, giving 3 and 2. For lossless the MCU is one sample per factor,
    // so 25 x 9 with 2x2 gives ceil(25/2) = 13 and ceil(9/2) = 5.
    for (const auto& c : cases) {
        auto ctx = FrameContext(c.sof, c.comps);
        ctx->frame.nSamplesPerLine = c.width;
        ctx->frame.nLines = c.height;
        ctx->scan.nScanComponents = static_cast<uint8_t>(c.scan.size());
        for (size_t j = 0; j < c.scan.size(); ++j)
            ctx->scan.aScanComponent[j] = c.scan[j];
        EXPECT_EQ(U::CountMCUsPerLine(*ctx), c.perLine) << c.width << "x" << c.height;
        EXPECT_EQ(U::CountMCULines(*ctx), c.lines) << c.width << "x" << c.height;
    }
}

TEST(JpegSegments, CameraBaselineChecks)
{
    auto ctx = Context(kJpegSOF0);
    // One to three concatenated tables numbered from 0 are each expected to pass the camera
    // baseline check.
    for (const size_t tables : {1u, 2u, 3u}) {
        std::vector<uint8_t> p;
        for (size_t t = 0; t < tables; ++t)
            p = Concat({p, DqtPayload(static_cast<uint8_t>(t))});
        Seg s(0xDB, p);
        EXPECT_TRUE(U::CheckDQTBaseline(s.src, *ctx)) << tables;
    }
    {
        Seg s(0xDB, Concat({DqtPayload(0), {1}}));  // length 68
        EXPECT_FALSE(U::CheckDQTBaseline(s.src, *ctx));
        // A single table followed by one stray byte gives length 68, which is refused at the
        // length field.
        EXPECT_EQ(s.Bad(), 0);
    }
    {
        std::vector<uint8_t> p = DqtPayload(0);
        p[0] = 0x10;  // 16-bit entries are not baseline
        Seg s(0xDB, p);
        EXPECT_FALSE(U::CheckDQTBaseline(s.src, *ctx));
        EXPECT_EQ(s.Bad(), 2);
    }
    {
        Seg s(0xC4, HuffmanPayload(0x12, {2}, {1, 2}));
        EXPECT_FALSE(U::CheckDHTBaseline(s.src, *ctx));
        // 0x12 asks for DC table 2, beyond the baseline numbers.
        EXPECT_EQ(s.Bad(), 2);
    }
    const std::vector<std::array<uint8_t, 3>> camera = {{{1, 0x21, 0}}, {{2, 0x11, 1}}, {{3, 0x11, 1}}};
    {
        Seg s(0xC0, FramePayload(8, 480, 640, camera));
        EXPECT_TRUE(U::CheckFrameHeaderBaseline(s.src, *ctx));
        EXPECT_EQ(ctx->frame.nLines, 480);
    }
    const struct {
        const char* what;
        std::vector<uint8_t> payload;
        int bad;
    } refused[] = {
        {"one component", FramePayload(8, 8, 8, {{{1, 0x11, 0}}}), 0},
        {"12 bits", FramePayload(12, 8, 8, camera), 2},
        {"0 lines", FramePayload(8, 0, 8, camera), 3},
        {"luma 4x1", FramePayload(8, 8, 8, {{{1, 0x41, 0}}, {{2, 0x11, 0}}, {{3, 0x11, 0}}}), 9},
        {"chroma 2x1", FramePayload(8, 8, 8, {{{1, 0x22, 0}}, {{2, 0x21, 0}}, {{3, 0x11, 0}}}), 12},
        {"an identifier twice", FramePayload(8, 8, 8, {{{1, 0x22, 0}}, {{1, 0x11, 0}}, {{3, 0x11, 0}}}), 11},
    };
    // Offsets follow FramePayload's layout. The luma sampling byte is at 9, the second identifier
    // at 11, and the second sampling byte at 12. A line count of 0 is refused here at offset 3,
    // without the DNL search the general frame check makes.
    for (const auto& r : refused) {
        auto c = Context(kJpegSOF0);
        Seg s(0xC0, r.payload);
        EXPECT_FALSE(U::CheckFrameHeaderBaseline(s.src, *c)) << r.what;
        EXPECT_EQ(s.Bad(), r.bad) << r.what;
    }
    auto scanCtx = FrameContext(kJpegSOF0);
    {
        Seg s(0xDA, ScanPayload({{1, 0x00}, {2, 0x11}, {3, 0x11}}, 0, 63, 0));
        EXPECT_TRUE(U::CheckScanHeaderBaseline(s.src, *scanCtx));
    }
    {
        Seg s(0xDA, ScanPayload({{1, 0x00}}, 0, 63, 0));
        // The single-component scan is refused at its length field.
        EXPECT_FALSE(U::CheckScanHeaderBaseline(s.src, *scanCtx));
        EXPECT_EQ(s.Bad(), 0);
    }
    {
        Seg s(0xDA, ScanPayload({{1, 0x00}, {3, 0x11}, {2, 0x11}}, 0, 63, 0));
        EXPECT_FALSE(U::CheckScanHeaderBaseline(s.src, *scanCtx));
        // Components listed as 1, 3, 2 are marked at the third identifier, offset 3 + 4.
        EXPECT_EQ(s.Bad(), 7);
    }
    {
        Seg s(0xDA, ScanPayload({{1, 0x00}, {2, 0x11}, {3, 0x11}}, 0, 63, 0x10));
        EXPECT_FALSE(U::CheckScanHeaderBaseline(s.src, *scanCtx));
        // With three components Ah/Al is at 5 + 6 = 11, and a nonzero Ah is marked there.
        EXPECT_EQ(s.Bad(), 11);
    }
}

}  // namespace
}  // namespace kvt::test
