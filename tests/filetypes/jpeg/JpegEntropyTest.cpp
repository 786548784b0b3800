// The scan decoders on entropy-coded data written by the test's own bit writer: stuffing, markers inside
// and after the data, restart sequences, value categories by precision, end-of-band runs, refinement
// limits, and the bound on progressive block records.
#include "JpegTestKit.h"

namespace kvt::test {
namespace {

using U = CJPEGUtils2;

// A Huffman table payload whose codes all have `length` bits, code = position in `symbols`.
std::vector<uint8_t> FixedLengthTable(uint8_t tcth, const std::vector<uint8_t>& symbols, int length)
{
    std::vector<uint8_t> p(17, 0);
    p[0] = tcth;
    p[static_cast<size_t>(length)] = static_cast<uint8_t>(symbols.size());
    p.insert(p.end(), symbols.begin(), symbols.end());
    return p;
}

void LoadTable(JPEG_DECODE_CONTEXT& ctx, const std::vector<uint8_t>& payload)
{
    CMemoryAnalysisSource src(Segment(0xC4, payload));
    src.SeekTo(2);
    ASSERT_TRUE(U::CheckDHT(src, ctx));
}

// A one-component frame of `width` x `height` with the flat tables, one scan of that component.
std::unique_ptr<JPEG_DECODE_CONTEXT> GreyContext(uint16_t sof, uint8_t precision, uint16_t width, uint16_t height)
{
    auto ctx = std::make_unique<JPEG_DECODE_CONTEXT>();
    U::InitDecodeContext(*ctx, sof);
    ctx->frame.nPrecision = precision;
    LoadTable(*ctx, FlatDCTablePayload(0x00));
    if (sof != kJpegSOF3)
        LoadTable(*ctx, FlatACTablePayload(0x10));
    ctx->frame.nComponents = 1;
    ctx->frame.aComponentId[0] = 1;
    ctx->frame.aHSampling[0] = ctx->frame.aVSampling[0] = 1;
    ctx->frame.nSamplesPerLine = width;
    ctx->frame.nLines = height;
    ctx->scan.nScanComponents = 1;
    ctx->scan.nSs = 0;
    ctx->scan.nSe = 63;
    ctx->nMCUsPerLine = U::CountMCUsPerLine(*ctx);
    ctx->nMCULines = U::CountMCULines(*ctx);
    return ctx;
}

struct Decoded {
    bool ok = false;
    uint16_t marker = 0;
    uint64_t position = 0;
    uint32_t mcus = 0;
    bool hasBad = false;
    uint64_t badPos = 0, badLen = 0;
    uint64_t goodEnd = 0;
};

Decoded Decode(JPEG_DECODE_CONTEXT& ctx, const std::vector<uint8_t>& data, bool arithmetic = false)
{
    CMemoryAnalysisSource src(data);
    Decoded d;
    d.ok = arithmetic ? U::DecodeScanArith(src, ctx, d.marker) : U::DecodeScanHuffman(src, ctx, d.marker);
    d.position = src.GetPosition();
    d.mcus = ctx.nMCUsDecoded;
    d.goodEnd = src.GetGoodEnd();
    if (const auto* bad = src.FirstBad()) {
        d.hasBad = true;
        d.badPos = bad->position;
        d.badLen = bad->length;
    }
    return d;
}

// The entropy-coded data of `blocks` pseudo-random blocks, with restart markers every `interval` MCUs.
std::vector<uint8_t> SequentialData(int blocks, int maxDC, int maxAC, int interval = 0, uint32_t seed = 3)
{
    BitWriter w;
    uint32_t state = seed;
    for (int n = 1; n <= blocks; ++n) {
        PutHandBlock(w, RandomHandBlock(state, maxDC, maxAC));
        if (interval != 0 && n % interval == 0 && n != blocks)
            w.Marker(static_cast<uint8_t>(0xD0 + ((n / interval - 1) % 8)));
    }
    w.Flush();
    return w.Bytes();
}

TEST(JpegEntropy, StuffedBytesAndMarkersInsideTheData)
{
    // 20 blocks whose value bits are all ones: FF bytes occur, each written as FF 00.
    const std::vector<uint8_t> data = SequentialData(20, 8, 6);
    const size_t stuffed = FindMarker(data, 0x00);
    ASSERT_NE(stuffed, std::string::npos);
    auto ctx = GreyContext(kJpegSOF0, 8, 160, 8);
    const Decoded d = Decode(*ctx, Concat({data, {0xFF, 0xD9}}));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.mcus, 20u);
    EXPECT_EQ(d.marker, kJpegEOI);
    EXPECT_EQ(d.position, data.size());  // left at the FF of the ending marker
    EXPECT_EQ(d.goodEnd, data.size());
    EXPECT_FALSE(d.hasBad);
    // FF D9 in the middle of the data: the decoding fails with 5 bytes marked around it.
    std::vector<uint8_t> broken = Concat({data, {0xFF, 0xD9}});
    size_t at = data.size() / 2;
    while (broken[at] == 0xFF || broken[at - 1] == 0xFF || broken[at + 1] == 0xFF)
        ++at;
    broken[at] = 0xFF;
    broken[at + 1] = 0xD9;
    auto ctx2 = GreyContext(kJpegSOF0, 8, 160, 8);
    const Decoded b = Decode(*ctx2, broken);
    EXPECT_FALSE(b.ok);
    ASSERT_TRUE(b.hasBad);
    EXPECT_EQ(b.badLen, 5u);
    EXPECT_EQ(b.badPos, at + 2 - 3);
    EXPECT_EQ(b.goodEnd, at + 2);
}

TEST(JpegEntropy, MarkerAfterTheLastMCU)
{
    const std::vector<uint8_t> data = SequentialData(20, 8, 6);
    // FF fill bytes may precede any marker: the marker then stands at the last FF, and the fill is good.
    const struct {
        std::vector<uint8_t> end;
        bool ok;
        size_t at;  // where the marker is delivered, or where the first bad byte is (from the data's end)
    } cases[] = {
        {{0xFF, 0xD9}, true, 0},       {{0xFF, 0xC4}, true, 0},       {{0xFF, 0xDA}, true, 0},
        {{0xFF, 0xDC}, true, 0},       {{0xFF, 0xFF, 0xD9}, true, 1}, {{0xFF, 0xFF, 0xFF, 0xDA}, true, 2},
        {{0xFF, 0xD0}, false, 0},      {{0xFF, 0xFF, 0xD0}, false, 1}, {{0x12, 0x34}, false, 0},
        {{0xFF}, false, 1},            {{0xFF, 0xFF}, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.end));
        auto ctx = GreyContext(kJpegSOF0, 8, 160, 8);
        const Decoded d = Decode(*ctx, Concat({data, c.end}));
        EXPECT_EQ(d.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(d.marker, 0xFF00 | c.end.back());
            EXPECT_EQ(d.position, data.size() + c.at);
            EXPECT_EQ(d.goodEnd, data.size() + c.at);
            EXPECT_FALSE(d.hasBad);
        } else {
            // Where the ending marker should be, or the byte missing in a cut file.
            EXPECT_EQ(d.badPos, data.size() + c.at);
        }
    }
}

TEST(JpegEntropy, RestartMarkerSequence)
{
    // Interval 2 in a scan of 20 MCUs: FFD0 ... FFD7, FFD0 after MCUs 2, 4, ..., 18, none after MCU 20.
    const std::vector<uint8_t> data = SequentialData(20, 8, 6, 2);
    std::vector<size_t> rst;
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7)
            rst.push_back(i);
    ASSERT_EQ(rst.size(), 9u);
    EXPECT_EQ(data[rst[8] + 1], 0xD0);
    auto ctx = GreyContext(kJpegSOF0, 8, 160, 8);
    ctx->nRestartInterval = 2;
    const Decoded d = Decode(*ctx, Concat({data, {0xFF, 0xD9}}));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.mcus, 20u);
    // A marker out of sequence is marked bad with its two bytes.
    std::vector<uint8_t> wrong = Concat({data, {0xFF, 0xD9}});
    wrong[rst[3] + 1] = 0xD4;
    auto ctx2 = GreyContext(kJpegSOF0, 8, 160, 8);
    ctx2->nRestartInterval = 2;
    const Decoded w = Decode(*ctx2, wrong);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.badPos, rst[3]);
    EXPECT_EQ(w.badLen, 2u);
    // Fill bytes before a restart marker belong to the data.
    std::vector<uint8_t> filled = Concat({data, {0xFF, 0xD9}});
    filled.insert(filled.begin() + static_cast<ptrdiff_t>(rst[4]), {0xFF, 0xFF});
    auto ctx4 = GreyContext(kJpegSOF0, 8, 160, 8);
    ctx4->nRestartInterval = 2;
    const Decoded f = Decode(*ctx4, filled);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.mcus, 20u);
    EXPECT_FALSE(f.hasBad);
    // Without restart markers where the interval wants them.
    auto ctx3 = GreyContext(kJpegSOF0, 8, 160, 8);
    ctx3->nRestartInterval = 2;
    const Decoded m = Decode(*ctx3, Concat({SequentialData(20, 8, 6), {0xFF, 0xD9}}));
    EXPECT_FALSE(m.ok);
}

TEST(JpegEntropy, ValueCategoriesByPrecision)
{
    const auto block = [](int dc, int acSize) {
        HandBlock b;
        b.dcCategory = dc;
        if (acSize > 0)
            b.ac.emplace_back(0, acSize);
        BitWriter w;
        PutHandBlock(w, b);
        w.Flush();
        return Concat({w.Bytes(), {0xFF, 0xD9}});
    };
    const struct {
        const char* what;
        uint16_t sof;
        uint8_t precision;
        int dc, ac;
        bool ok;
    } cases[] = {
        {"DC category 11, 8 bits", kJpegSOF0, 8, 11, 0, true},
        {"DC category 12, 8 bits", kJpegSOF0, 8, 12, 0, false},
        {"DC category 15, 12 bits", kJpegSOF1, 12, 15, 0, true},
        {"DC category 16, 12 bits", kJpegSOF1, 12, 16, 0, false},
        {"AC category 10, 8 bits", kJpegSOF0, 8, 0, 10, true},
        {"AC category 11, 8 bits", kJpegSOF0, 8, 0, 11, false},
        {"AC category 11, 12 bits", kJpegSOF1, 12, 0, 11, true},
        {"AC category 14, 12 bits", kJpegSOF1, 12, 0, 14, true},
    };
    for (const auto& c : cases) {
        auto ctx = GreyContext(c.sof, c.precision, 8, 8);
        const Decoded d = Decode(*ctx, block(c.dc, c.ac));
        EXPECT_EQ(d.ok, c.ok) << c.what;
        EXPECT_EQ(d.hasBad, !c.ok) << c.what;
    }
}

// A progressive frame of one component, `blocks` blocks wide and 8 lines high, with an AC table of the
// end-of-band symbols, run-of-16, and every run with sizes 1 and 2.
std::unique_ptr<JPEG_DECODE_CONTEXT> ProgressiveContext(uint16_t blocks, uint8_t ss, uint8_t se, uint8_t ah,
                                                        uint8_t al, std::vector<uint8_t>* acSymbols = nullptr)
{
    auto ctx = GreyContext(kJpegSOF2, 8, static_cast<uint16_t>(8 * blocks), 8);
    std::vector<uint8_t> symbols;
    for (int r = 0; r < 15; ++r)
        symbols.push_back(static_cast<uint8_t>(r << 4));
    symbols.push_back(0xF0);
    for (int r = 0; r < 16; ++r) {
        symbols.push_back(static_cast<uint8_t>(r << 4 | 1));
        symbols.push_back(static_cast<uint8_t>(r << 4 | 2));
    }
    LoadTable(*ctx, FixedLengthTable(0x10, symbols, 8));
    if (acSymbols)
        *acSymbols = symbols;
    ctx->scan.nSs = ss;
    ctx->scan.nSe = se;
    ctx->scan.nAh = ah;
    ctx->scan.nAl = al;
    ctx->scan.nBandKind = ss == 0 ? (ah == 0 ? kJpegBandDCFirst : kJpegBandDCRefine)
                                  : (ah == 0 ? kJpegBandACFirst : kJpegBandACRefine);
    ctx->nMCUsPerLine = U::CountMCUsPerLine(*ctx);
    ctx->nMCULines = U::CountMCULines(*ctx);
    return ctx;
}

uint32_t CodeOf(const std::vector<uint8_t>& symbols, uint8_t symbol)
{
    for (size_t i = 0; i < symbols.size(); ++i)
        if (symbols[i] == symbol)
            return static_cast<uint32_t>(i);
    ADD_FAILURE() << "no symbol " << int{symbol};
    return 0;
}

TEST(JpegEntropy, EndOfBandRuns)
{
    // R = 3 with the bits 101: this block and 2^3 + 5 - 1 = 12 further blocks end at once.
    std::vector<uint8_t> symbols;
    for (const uint16_t blocks : {13, 14}) {
        auto ctx = ProgressiveContext(blocks, 1, 5, 0, 0, &symbols);
        BitWriter w;
        w.Put(CodeOf(symbols, 0x30), 8);
        w.Put(0b101, 3);
        w.Flush();
        const std::vector<uint8_t> data = w.Bytes();
        const Decoded d = Decode(*ctx, Concat({data, {0xFF, 0xD9}}));
        EXPECT_EQ(d.ok, blocks == 13) << blocks;  // a 14th block needs a symbol of its own
        if (blocks == 13) {
            EXPECT_EQ(d.mcus, 13u);
            EXPECT_EQ(ctx->arrBlocks[0].size(), 13u);
            EXPECT_EQ(ctx->nEOBRun, 0);
        }
    }
}

TEST(JpegEntropy, ACFirstScanRecordsTheCoefficientAfterItsRun)
{
    // Band 1-9: R = 2, S = 1 codes coefficient 3 (after the zero ones 1 and 2); R = 0, S = 2 then codes 4.
    std::vector<uint8_t> symbols;
    auto ctx = ProgressiveContext(1, 1, 9, 0, 0, &symbols);
    BitWriter w;
    w.Put(CodeOf(symbols, 0x21), 8);
    w.Put(1, 1);
    w.Put(CodeOf(symbols, 0x02), 8);
    w.Put(0b10, 2);
    w.Put(CodeOf(symbols, 0x00), 8);  // end of band
    w.Flush();
    const Decoded d = Decode(*ctx, Concat({w.Bytes(), {0xFF, 0xD9}}));
    EXPECT_TRUE(d.ok);
    ASSERT_EQ(ctx->arrBlocks[0].size(), 1u);
    EXPECT_EQ(ctx->arrBlocks[0][0].nNonZero, (uint64_t{1} << 3) | (uint64_t{1} << 4));
    // A refinement of that band then takes correction bits exactly for coefficients 3 and 4.
    ctx->scan.nAh = 1;
    ctx->scan.nBandKind = kJpegBandACRefine;
    BitWriter r;
    r.Put(CodeOf(symbols, 0x00), 8);  // end of band at once: corrections only
    r.Put(0b01, 2);
    r.Flush();
    EXPECT_TRUE(Decode(*ctx, Concat({r.Bytes(), {0xFF, 0xD9}})).ok);
}

TEST(JpegEntropy, ACRefinement)
{
    std::vector<uint8_t> symbols;
    // Band 1-5 of one block without history: a new coefficient after 4 zero ones fits, after 5 does not.
    for (const int run : {4, 5}) {
        auto ctx = ProgressiveContext(1, 1, 5, 1, 0, &symbols);
        ctx->arrBlocks[0].resize(1);
        BitWriter w;
        w.Put(CodeOf(symbols, static_cast<uint8_t>(run << 4 | 1)), 8);
        w.Put(1, 1);  // sign
        w.Flush();
        const Decoded d = Decode(*ctx, Concat({w.Bytes(), {0xFF, 0xD9}}));
        EXPECT_EQ(d.ok, run == 4) << run;
        if (run == 4) {
            EXPECT_EQ(ctx->arrBlocks[0][0].nNonZero, uint64_t{1} << 5);
        }
    }
    // Coefficients with history take a correction bit each, also inside an end-of-band run; a size other
    // than 1 cannot be a refinement.
    {
        auto ctx = ProgressiveContext(2, 1, 5, 1, 0, &symbols);
        ctx->arrBlocks[0].resize(2);
        ctx->arrBlocks[0][0].nNonZero = (1u << 2) | (1u << 4);
        ctx->arrBlocks[0][1].nNonZero = 1u << 3;
        BitWriter w;
        w.Put(CodeOf(symbols, 0x10), 8);  // end-of-band run of 2 + 1 bit: these two blocks
        w.Put(0, 1);
        w.Put(0b11, 2);  // block 0: corrections of coefficients 2 and 4
        w.Put(0b1, 1);   // block 1: correction of coefficient 3
        w.Flush();
        const Decoded d = Decode(*ctx, Concat({w.Bytes(), {0xFF, 0xD9}}));
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(ctx->nEOBRun, 0);
    }
    {
        auto ctx = ProgressiveContext(1, 1, 5, 1, 0, &symbols);
        BitWriter w;
        w.Put(CodeOf(symbols, 0x02), 8);
        w.Flush();
        EXPECT_FALSE(Decode(*ctx, Concat({w.Bytes(), {0xFF, 0xD9}})).ok);
    }
}

TEST(JpegEntropy, ProgressiveBlockRecordsAreBounded)
{
    // A corrupt frame of 65535 x 65535 samples whose AC scan skips 32767 blocks per symbol: the block
    // records may not grow far beyond what the data read so far can justify.
    std::vector<uint8_t> symbols;
    auto ctx = ProgressiveContext(1, 1, 63, 0, 0, &symbols);
    ctx->frame.nSamplesPerLine = ctx->frame.nLines = 65535;
    ctx->nMCUsPerLine = U::CountMCUsPerLine(*ctx);
    ctx->nMCULines = U::CountMCULines(*ctx);
    BitWriter w;
    for (int i = 0; i < 200; ++i) {
        w.Put(CodeOf(symbols, 0xE0), 8);
        w.Put(0x3FFF, 14);
    }
    w.Flush();
    const std::vector<uint8_t> data = w.Bytes();
    const Decoded d = Decode(*ctx, Concat({data, {0xFF, 0xD9}}));
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.hasBad);
    EXPECT_LE(ctx->nBlocksHeld, 8 * data.size() + kJPEGTolerances.blockAllowance);
    EXPECT_GT(ctx->nBlocksHeld, kJPEGTolerances.blockAllowance);
}

// A table payload of (code length, symbol) pairs in code order, and the canonical code of each pair.
std::vector<uint8_t> TablePayload(uint8_t tcth, const std::vector<std::pair<int, uint8_t>>& codes)
{
    std::vector<uint8_t> p(17, 0);
    p[0] = tcth;
    for (const auto& [length, symbol] : codes) {
        ++p[static_cast<size_t>(length)];
        (void)symbol;
    }
    for (const auto& code : codes)
        p.push_back(code.second);
    return p;
}

std::vector<uint32_t> CanonicalCodes(const std::vector<std::pair<int, uint8_t>>& codes)
{
    std::vector<uint32_t> out;
    uint32_t code = 0;
    int length = codes.empty() ? 0 : codes[0].first;
    for (const auto& c : codes) {
        code <<= (c.first - length);
        length = c.first;
        out.push_back(code++);
    }
    return out;
}

TEST(JpegEntropy, CodesUpToSixteenBits)
{
    // Codes that one look-up settles (2 and 9 bits) and codes that take the length-by-length walk (10, 12
    // and 16 bits), in the DC and the AC table.
    const std::vector<std::pair<int, uint8_t>> dc = {{2, 0}, {10, 1}, {10, 2}, {16, 3}, {16, 4}, {16, 5}};
    const std::vector<std::pair<int, uint8_t>> ac = {{2, 0x00}, {9, 0x01}, {12, 0x11}, {16, 0x02}, {16, 0x21},
                                                     {16, 0xF0}};
    const std::vector<uint32_t> dcCodes = CanonicalCodes(dc), acCodes = CanonicalCodes(ac);
    ASSERT_EQ(acCodes[5], 0x4092u);  // 16 bits: 0100 0000 1001 0010
    const uint32_t noCode = 0xFEFE;  // 16 bits that start no code of either table
    constexpr int kBlocks = 40;
    // Block b: DC symbol b % 6, then up to three AC symbols, then end of block; value bits are zeros, so that
    // no FF byte occurs and a bit's byte follows from its index. `breakAt` puts 16 bits without a code in
    // place of block `breakAt`'s DC symbol (`inAC` false) or first AC symbol; `bitsBefore` says where.
    const auto write = [&](int breakAt, bool inAC, size_t& bitsBefore) {
        BitWriter w;
        size_t bits = 0;
        const auto put = [&](uint32_t value, int count) {
            w.Put(value, count);
            bits += static_cast<size_t>(count);
        };
        for (int b = 0; b < kBlocks; ++b) {
            const int d = b % 6;
            if (b == breakAt && !inAC) {
                bitsBefore = bits;
                put(noCode, 16);
            }
            put(dcCodes[static_cast<size_t>(d)], dc[static_cast<size_t>(d)].first);
            put(0, dc[static_cast<size_t>(d)].second);
            for (int i = 0; i < b % 4; ++i) {
                if (b == breakAt && inAC && i == 0) {
                    bitsBefore = bits;
                    put(noCode, 16);
                }
                const size_t a = 1 + static_cast<size_t>(b + i) % 5;
                put(acCodes[a], ac[a].first);
                put(0, ac[a].second & 0x0F);
            }
            put(acCodes[0], ac[0].first);
        }
        w.Flush();
        return Concat({w.Bytes(), {0xFF, 0xD9}});
    };
    const auto context = [&]() {
        auto ctx = GreyContext(kJpegSOF0, 8, 8 * kBlocks, 8);
        LoadTable(*ctx, TablePayload(0x00, dc));
        LoadTable(*ctx, TablePayload(0x10, ac));
        return ctx;
    };
    size_t unused = 0;
    const std::vector<uint8_t> sound = write(-1, false, unused);
    for (const uint32_t sector : {512u, 5u, 1u}) {
        auto ctx = context();
        CMemoryAnalysisSource src(sound, sector);
        uint16_t marker = 0;
        EXPECT_TRUE(U::DecodeScanHuffman(src, *ctx, marker)) << sector;
        EXPECT_EQ(ctx->nMCUsDecoded, static_cast<uint32_t>(kBlocks));
        EXPECT_EQ(src.GetPosition(), sound.size() - 2);
        EXPECT_EQ(src.FirstBad(), nullptr);
    }
    // 16 bits are read in vain, then the decoder gives up: 5 bytes marked bad from 3 before the end of the
    // byte that holds the 16th bit.
    for (const bool inAC : {false, true}) {
        size_t before = 0;
        const std::vector<uint8_t> broken = write(29, inAC, before);
        const size_t end = (before + 16 + 7) / 8;
        ASSERT_EQ(std::find(broken.begin(), broken.begin() + static_cast<ptrdiff_t>(end), 0xFF),
                  broken.begin() + static_cast<ptrdiff_t>(end));
        for (const uint32_t sector : {512u, 5u, 1u}) {
            auto ctx = context();
            CMemoryAnalysisSource src(broken, sector);
            uint16_t marker = 0;
            EXPECT_FALSE(U::DecodeScanHuffman(src, *ctx, marker));
            ASSERT_NE(src.FirstBad(), nullptr);
            EXPECT_EQ(src.FirstBad()->position, end - 3) << inAC << " " << sector;
            EXPECT_EQ(src.FirstBad()->length, 5u);
            EXPECT_EQ(src.GetGoodEnd(), end);
        }
    }
}

// Short AC codes put several symbols in one look-up; near the block's end the decoder must still stop where
// the block ends and fail at the symbol that passes it, as the symbol-by-symbol walk does.
TEST(JpegEntropy, SymbolSeriesAtTheBlockEnd)
{
    const std::vector<std::pair<int, uint8_t>> dc = {{2, 0x00}};
    const std::vector<std::pair<int, uint8_t>> ac = {{2, 0x01}, {3, 0x00}, {3, 0xF0}, {4, 0xE1}, {4, 0x11}};
    const std::vector<uint32_t> dcCodes = CanonicalCodes(dc), acCodes = CanonicalCodes(ac);
    const auto code = [&](uint8_t symbol) {
        for (size_t i = 0; i < ac.size(); ++i)
            if (ac[i].second == symbol)
                return std::make_pair(acCodes[i], ac[i].first);
        ADD_FAILURE() << "no symbol " << int{symbol};
        return std::make_pair(0u, 0);
    };
    const auto ones = [](int n) { return std::vector<uint8_t>(static_cast<size_t>(n), 0x01); };
    const auto with = [](std::vector<uint8_t> v, std::initializer_list<uint8_t> more) {
        v.insert(v.end(), more);
        return v;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> first;  // the first block's AC symbols; the second block is DC and end of block
        bool ok;
    } cases[] = {
        {"63 coefficients, no end of block", ones(63), true},
        {"62 coefficients and an end of block", with(ones(62), {0x00}), true},
        {"61 coefficients, one after a zero", with(ones(61), {0x11}), true},
        {"a run of 16 zeros up to the end", with(ones(47), {0xF0}), true},
        {"a run of 16 zeros from position 49", with(ones(48), {0xF0}), false},
        {"14 zeros and a coefficient from position 50", with(ones(49), {0xE1}), false},
        {"a coefficient after the block's end", with(ones(62), {0x11}), false},
    };
    for (const auto& c : cases) {
        BitWriter w;
        size_t bits = 0, end = 0;
        const auto put = [&](std::pair<uint32_t, int> code, int valueBits) {
            w.Put(code.first, code.second);
            bits += static_cast<size_t>(code.second);
            end = (bits + 7) / 8;  // a failure is at the last symbol, after its code and before its value
            w.Put(0, valueBits);
            bits += static_cast<size_t>(valueBits);
        };
        put({dcCodes[0], 2}, 0);
        for (const uint8_t symbol : c.first)
            put(code(symbol), symbol & 0x0F);
        const size_t failEnd = end;
        put({dcCodes[0], 2}, 0);
        put(code(0x00), 0);
        w.Flush();
        const std::vector<uint8_t> data = Concat({w.Bytes(), {0xFF, 0xD9}});
        ASSERT_EQ(std::find(data.begin(), data.end() - 2, 0xFF), data.end() - 2) << c.what;
        for (const uint32_t sector : {512u, 5u, 1u}) {
            auto ctx = GreyContext(kJpegSOF0, 8, 16, 8);
            LoadTable(*ctx, TablePayload(0x00, dc));
            LoadTable(*ctx, TablePayload(0x10, ac));
            CMemoryAnalysisSource src(data, sector);
            uint16_t marker = 0;
            EXPECT_EQ(U::DecodeScanHuffman(src, *ctx, marker), c.ok) << c.what << " " << sector;
            if (c.ok) {
                EXPECT_EQ(ctx->nMCUsDecoded, 2u) << c.what;
                EXPECT_EQ(src.FirstBad(), nullptr) << c.what;
                continue;
            }
            ASSERT_NE(src.FirstBad(), nullptr) << c.what;
            EXPECT_EQ(src.GetGoodEnd(), failEnd) << c.what << " " << sector;
            EXPECT_EQ(src.FirstBad()->position, failEnd - 3) << c.what << " " << sector;
        }
    }
}

// The lossless decoders: categories up to 16, 16 reading no bits.
TEST(JpegEntropy, LosslessHuffman)
{
    for (const int category : {15, 16, 17}) {
        auto ctx = GreyContext(kJpegSOF3, 16, 2, 1);
        BitWriter w;
        for (int i = 0; i < 2; ++i) {
            w.Put(static_cast<uint32_t>(std::min(category, 16)), 5);
            if (category <= 15)
                w.Put(0x7FFF, 15);
        }
        w.Flush();
        std::vector<uint8_t> data = w.Bytes();
        if (category == 17) {
            // The table holds no symbol 17: code 10001 is refused by the table itself.
            data = {0x8C, 0x63, 0xFF, 0xD9};
        } else {
            data = Concat({data, {0xFF, 0xD9}});
        }
        const Decoded d = Decode(*ctx, data);
        EXPECT_EQ(d.ok, category <= 16) << category;
        if (d.ok) {
            EXPECT_EQ(d.mcus, 2u);
        }
    }
}

}  // namespace
}  // namespace kvt::test
