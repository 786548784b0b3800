// The BMP type: hand-made bitmaps for the rare encodings and absurd headers, and files written by
// ImageMagick and netpbm found at their places in raw images and on a card.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "filetypes/bmp/BMPFileType.h"
#include "filetypes/bmp/BMPWalker.h"
#include "filetypes/framework/AnalysisSource.h"
#include "interface/QUARMApp.h"
#include "support/BmpFixtures.h"
#include "support/PictureScan.h"
#include "support/RawImage.h"
#include "support/TempDir.h"
#include "support/ToleranceCases.h"

namespace kvt::test {
namespace {

const TBMPVariants kVariants;
using Bytes = std::vector<uint8_t>;

void Le(Bytes& out, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A Windows bitmap with a 40-byte header (or an OS/2 one with `os2` and a 64-byte header).
Bytes Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const Bytes& pixels,
          uint32_t colours = 0, bool os2 = false, const char* sig = "BM")
{
    const uint32_t info = os2 ? 64 : 40;
    const uint32_t table = bits != 0 && bits <= 8 ? (colours ? colours : 1u << bits) * 4 : 0;
    const uint32_t offset = 14 + info + table;
    Bytes out = {static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1])};
    Le(out, offset + static_cast<uint32_t>(pixels.size()), 4);
    Le(out, 0, 4);
    Le(out, offset, 4);
    Le(out, info, 4);
    Le(out, static_cast<uint32_t>(width), 4);
    Le(out, static_cast<uint32_t>(height), 4);
    Le(out, 1, 2);
    Le(out, bits, 2);
    Le(out, compression, 4);
    Le(out, compression == 0 ? 0 : static_cast<uint32_t>(pixels.size()), 4);
    Le(out, 2835, 4);
    Le(out, 2835, 4);
    Le(out, colours, 4);
    Le(out, 0, 4);
    if (os2)
        out.resize(out.size() + 24, 0);
    for (uint32_t i = 0; i < table; ++i)
        out.push_back(static_cast<uint8_t>(i * 13));
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

uint32_t Le32At(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

struct Outcome {
    int result = -1;
    int variant = -1;
    uint64_t readEnd = 0, goodEnd = 0;
    bool hasBad = false;
    uint64_t badPos = 0;
};

Outcome Walk(const Bytes& data)
{
    CMemoryAnalysisSource src(data);
    CBMPWalker walker(src, kVariants);
    Outcome out;
    out.result = walker.Analyse();
    out.variant = src.GetVariant();
    out.readEnd = src.GetReadEnd();
    out.goodEnd = src.GetGoodEnd();
    if (const auto* bad = src.FirstBad()) {
        out.hasBad = true;
        out.badPos = bad->position;
    }
    return out;
}

TEST(BmpWalk, HandMadeEncodings)
{
    // 6 x 3 RLE8 with a delta, an absolute run and rows padded to 8 pixels; end of bitmap.
    const Bytes rle8 = {3, 1, 3, 2, 0, 0,  0, 2, 2, 0, 4, 5, 0, 0,  0, 4, 1, 2, 3, 4, 2, 7, 0, 0,  0, 1};
    // 5 x 2 RLE4: an encoded run and an absolute run of 3 pixels (2 data bytes).
    const Bytes rle4 = {5, 0x12, 0, 0, 0, 3, 0x12, 0x30, 2, 0x44, 0, 0, 0, 1};
    // 4 x 2 RLE24 (OS/2): a run of 4 pixels, then an absolute run of 4 pixels, each 3 bytes.
    Bytes rle24 = {4, 10, 20, 30, 0, 0, 0, 4};
    for (int i = 0; i < 12; ++i) rle24.push_back(static_cast<uint8_t>(i));
    rle24.insert(rle24.end(), {0, 0, 0, 1});
    const Bytes raw4(4 * 3, 0x21);  // 5 x 3, 4 bits: 3 bytes a row padded to 4
    struct Case {
        const char* name;
        Bytes bmp;
        int variant;
    } cases[] = {
        {"RLE8", Bmp(6, 3, 8, 1, rle8, 8), kVariants.nWinV1},
        {"RLE4", Bmp(5, 2, 4, 2, rle4), kVariants.nWinV1},
        {"RLE24 under an OS/2 header", Bmp(4, 2, 24, 4, rle24, 0, true), kVariants.nOS2v2},
        {"4-bit rows, 3 colours used", Bmp(5, 3, 4, 0, raw4, 3), kVariants.nWinV1},
        {"16-bit odd width", Bmp(3, 2, 16, 0, Bytes(16, 7)), kVariants.nWinV1},
        {"top-down 24-bit", Bmp(2, -2, 24, 0, Bytes(16, 9)), kVariants.nWinV1},
        {"JPEG data under a Windows header", Bmp(8, 8, 0, 4, Bytes(300, 0xD8)), kVariants.nWinV1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes withTail = c.bmp;
        withTail.resize(withTail.size() + 3000, 0x5A);
        const Outcome out = Walk(withTail);
        EXPECT_EQ(out.result, 1);
        EXPECT_FALSE(out.hasBad) << out.badPos;
        EXPECT_EQ(out.variant, c.variant);
        EXPECT_EQ(out.goodEnd, c.bmp.size());
        EXPECT_EQ(out.readEnd, c.bmp.size());
    }
}

// Byte of a Huffman bitmap's data that holds bit `n` of the stream.
uint64_t ByteOfBit(uint64_t n)
{
    return n / 32 * 4 + (31 - n % 32) / 8;
}

constexpr uint32_t kOs2Data = 14 + 64 + 8;  // file and info headers and a two-colour table

// An OS/2 2.x bitmap with one-dimensional Huffman data.
Bytes HuffmanBmp(uint32_t width, uint32_t height, const Bytes& data)
{
    return Os2HuffmanBmp(width, height, data);
}

// Each line: EOL or none, runs with make-up codes (long lines use the extended ones), lines starting black.
Bytes SampleHuffmanData(uint32_t& width, uint32_t& height, bool eols)
{
    HuffmanWriter w;
    width = 3000;
    const std::vector<std::vector<uint32_t>> lines = {
        {3000}, {0, 3000}, {1, 2, 3, 4, 5, 2985}, {64, 1728, 1208}, {2999, 1}, {0, 2560, 440}, {2000, 1000},
    };
    for (const auto& runs : lines)
        w.Line(runs, eols);
    height = static_cast<uint32_t>(lines.size());
    return w.Words();
}

TEST(BmpWalk, HuffmanBitmaps)
{
    for (const bool eols : {true, false}) {
        SCOPED_TRACE(eols ? "with EOL codes" : "without EOL codes");
        uint32_t width = 0, height = 0;
        const Bytes data = SampleHuffmanData(width, height, eols);
        const Bytes file = HuffmanBmp(width, height, data);
        Bytes withTail = file;
        withTail.resize(withTail.size() + 3000, 0x5A);
        const Outcome out = Walk(withTail);
        EXPECT_EQ(out.result, 1);
        EXPECT_FALSE(out.hasBad) << out.badPos;
        EXPECT_EQ(out.variant, kVariants.nOS2v2);
        EXPECT_EQ(out.goodEnd, file.size());
        EXPECT_EQ(out.readEnd, file.size());
    }
    // Faults in the second of three 64-pixel lines, each found at the bit that proves it.
    struct Case {
        const char* name;
        std::function<uint64_t(HuffmanWriter&)> second;  // writes the line, returns the proving bit
    } cases[] = {
        {"runs adding up to more than the width", [](HuffmanWriter& w) { w.Line({10, 20}, true); w.Run(35, false);
                                                                         return w.BitCount() - 1; }},
        {"an end of line inside a line", [](HuffmanWriter& w) { w.Line({10, 20}, true); w.Eol(); return w.BitCount() - 1; }},
        {"no code (eight zeros and a one)", [](HuffmanWriter& w) { w.Eol(); w.Bits(0x001, 9); return w.BitCount() - 1; }},
        {"a make-up code without its terminating code",
         [](HuffmanWriter& w) { w.Eol(); w.Bits(0x1B, 5); w.Eol(); return w.BitCount() - 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HuffmanWriter w;
        w.Line({10, 20, 34}, true);
        const uint64_t badBit = c.second(w);
        w.Line({10, 20, 34}, true);
        const Bytes file = HuffmanBmp(64, 3, w.Words());
        const Outcome out = Walk(file);
        EXPECT_EQ(out.result, 0);
        ASSERT_TRUE(out.hasBad);
        EXPECT_EQ(out.badPos, kOs2Data + ByteOfBit(badBit));
        EXPECT_LE(out.goodEnd, out.badPos);
    }
    // Cut files: the walk stops at the cut, whatever the header says.
    uint32_t width = 0, height = 0;
    const Bytes data = SampleHuffmanData(width, height, true);
    const Bytes whole = HuffmanBmp(width, height, data);
    for (size_t cut = kOs2Data; cut < whole.size(); cut += 3) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const Outcome out = Walk(part);
        EXPECT_EQ(out.result, 0) << cut;
        EXPECT_LE(out.goodEnd, cut) << cut;
        EXPECT_LE(out.readEnd, cut) << cut;
    }
}

// Each tolerance of the table is what lets its kind of bitmap through: the walk with the default table
// accepts it, the walk with that one entry switched off refuses it.
TEST(BmpWalk, EachToleranceOfTheTableIsConsulted)
{
    auto walk = [](const Bytes& file, const TBMPTolerances& tolerances) {
        CMemoryAnalysisSource src(file);
        return CBMPWalker(src, kVariants, tolerances).Analyse();
    };
    auto setLe32 = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    // A 2 x 2 32-bit bitmap with the 56-byte header of colour masks.
    Bytes v3 = {'B', 'M'};
    Le(v3, 14 + 56 + 16, 4);
    Le(v3, 0, 4);
    Le(v3, 14 + 56, 4);
    for (const uint32_t v : {56u, 2u, 2u}) Le(v3, v, 4);
    Le(v3, 1, 2);
    Le(v3, 32, 2);
    for (const uint32_t v : {3u, 16u, 2835u, 2835u, 0u, 0u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) Le(v3, v, 4);
    v3.resize(v3.size() + 16, 0x40);
    uint32_t width = 0, height = 0;
    const Bytes huffman = HuffmanBmp(width, height, SampleHuffmanData(width, height, true));
    const std::vector<ToleranceCase<TBMPTolerances>> cases = {
        {"image size 0", Bmp(2, -2, 24, 0, Bytes(16, 9)), &TBMPTolerances::imageSizeZero},
        {"image size two bytes over the rows", setLe32(Bmp(2, -2, 24, 0, Bytes(16, 9)), 34, 18),
         &TBMPTolerances::imageSizePlusTwo},
        {"run-length rows padded to 8 pixels", Bmp(6, 3, 8, 1, {8, 1, 0, 0, 8, 2, 0, 0, 8, 3, 0, 0, 0, 1}, 8),
         &TBMPTolerances::paddedRunLengthRows},
        {"end of bitmap on the last row", Bmp(6, 3, 8, 1, {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 1}, 8),
         &TBMPTolerances::endOfBitmapOnLastRow},
        {"Huffman lines starting with end-of-line codes", huffman, &TBMPTolerances::huffmanLeadingEndOfLine},
        {"Huffman image size 0", setLe32(huffman, 34, 0), &TBMPTolerances::huffmanImageSizeZero},
        {"56-byte header", v3, &TBMPTolerances::adobeHeaderSizes},
        {"RLE8 line ended early by its end-of-line", Bmp(6, 2, 8, 1, {3, 1, 0, 0, 6, 2, 0, 1}, 8),
         &TBMPTolerances::runLengthLinesEndEarly},
    };
    ExpectEachToleranceConsulted(cases, kBMPTolerances, walk);
}

TEST(BmpWalk, FaultsAndAbsurdHeaders)
{
    const Bytes px8 = {0, 1, 2, 16, 0, 1, 2, 3};  // 4 x 2, index 16 against 16 colours used
    const uint64_t pixels = 14 + 40 + 16 * 4;
    struct Case {
        const char* name;
        Bytes bmp;
        uint64_t badPos;
    } cases[] = {
        {"index 16 of 16 colours", Bmp(4, 2, 8, 0, px8, 16), pixels + 3},
        {"RLE8 with a negative height", Bmp(4, -10, 8, 1, {0, 1}), 14 + 16},
        {"height INT32_MIN", Bmp(4, INT32_MIN, 24, 0, Bytes(48, 1)), 14 + 40},
        {"height 0x7FFFFFFF", Bmp(4, 0x7FFFFFFF, 24, 0, Bytes(48, 1)), 14 + 40},
        {"width 0x7FFFFFFF at 32 bits", Bmp(0x7FFFFFFF, 0x7FFFFFFF, 32, 0, Bytes(64, 1)), 14 + 40},
        {"RLE8 run past its padded width", Bmp(6, 1, 8, 1, {9, 1, 0, 0, 0, 1}), 14 + 40 + 1024},
        {"RLE8 absolute run past its padded width", Bmp(6, 1, 8, 1, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 1}),
         14 + 40 + 1024},
        {"RLE8 delta beyond the height", Bmp(6, 2, 8, 1, {0, 2, 1, 5, 0, 1}), 14 + 40 + 1024 + 2},
        {"RLE over erased space", [] { Bytes b = Bmp(6, 2, 8, 1, {6, 1}); b.resize(b.size() + 5000, 0xFF);
                                       b[2] = 0; b[3] = 0x20; return b; }(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = Walk(c.bmp);
        EXPECT_EQ(out.result, 0);
        ASSERT_TRUE(out.hasBad);
        if (c.badPos) {
            EXPECT_EQ(out.badPos, c.badPos);
        }
        EXPECT_LE(out.readEnd, c.bmp.size());
    }
}

// An OS/2 header may give width 0: rows without pixels, however many, are no data to walk (found by
// fuzzing: two billion empty rows were stepped through one by one).
TEST(BmpWalk, RowsWithoutPixels)
{
    for (const int32_t height : {1, 0x7FFFFFFF, -1}) {
        const Bytes bmp = Bmp(0, height, 1, 0, {}, 0, true);
        const Outcome out = Walk(bmp);
        EXPECT_EQ(out.result, 1) << height;
        EXPECT_EQ(out.readEnd, bmp.size()) << height;
    }
}

// Every kind cut just before its pixel data: nothing that is not there may count as verified (a check on
// the data to come once marked its first byte good before reading it).
TEST(BmpWalk, FileCutBeforeItsPixelsVerifiesNothingBeyondTheCut)
{
    const Bytes kinds[] = {Bmp(8, 8, 0, 4, Bytes(300, 0xD8)), Bmp(6, 3, 8, 1, {3, 1, 0, 0, 0, 1}, 8),
                           Bmp(5, 3, 4, 0, Bytes(12, 0x21), 3), Bmp(2, -2, 24, 0, Bytes(16, 9))};
    for (const Bytes& bmp : kinds) {
        const Bytes cut(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(Le32At(bmp, 10)));
        const Outcome out = Walk(cut);
        EXPECT_EQ(out.result, 0);
        EXPECT_LE(out.goodEnd, cut.size());
    }
}

TEST(BmpWalk, BitmapArrayStepsForward)
{
    const Bytes one = Bmp(2, 2, 24, 0, Bytes(16, 3));
    auto entry = [](uint32_t next) {
        Bytes e = {'B', 'A'};
        Le(e, 14, 4);
        Le(e, next, 4);
        Le(e, 32, 2);
        Le(e, 32, 2);
        return e;
    };
    // Two entries; offsets (next entry, bits) count from the array's first byte.
    const uint32_t second = static_cast<uint32_t>(14 + one.size());
    Bytes array = entry(second);
    Bytes first = one;
    array.insert(array.end(), first.begin(), first.end());
    array[14 + 10] = static_cast<uint8_t>(14 + 54);  // bits offset of entry 1 from the array's start
    Bytes again = entry(0);
    Bytes body = one;
    const uint32_t bits2 = second + 14 + 54;
    body[10] = static_cast<uint8_t>(bits2);
    body[11] = static_cast<uint8_t>(bits2 >> 8);
    array.insert(array.end(), again.begin(), again.end());
    array.insert(array.end(), body.begin(), body.end());
    for (size_t at : {size_t{16}, size_t{14 + 2}, second + size_t{16}}) {  // file sizes: the array's size
        array[at] = static_cast<uint8_t>(array.size());
        array[at + 1] = static_cast<uint8_t>(array.size() >> 8);
    }
    Outcome out = Walk(array);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.variant, kVariants.nWinV1);  // the last info header read
    EXPECT_EQ(out.readEnd, array.size());
    // A next-entry offset that points back is refused.
    Bytes back = array;
    back[second + 6] = 40;
    back[second + 7] = 0;
    out = Walk(back);
    EXPECT_EQ(out.result, 0);
}

std::vector<TPicture> ToolBmps(const TempDir& dir, const CBMPFileType2& t)
{
    std::vector<TPicture> out;
    if (!RequireTool("/usr/bin/convert") || !RequireTool("/usr/bin/ppmtobmp"))
        return out;
    const std::string im = "/usr/bin/convert -seed 4 -size 61x37 plasma:fractal ";
    out.push_back({"v5.bmp", MakeWithTool(dir, "v5.bmp", im + "v5.bmp"), t.m_nVarWinV5});
    out.push_back({"v3.bmp", MakeWithTool(dir, "v3.bmp", im + "BMP3:v3.bmp"), t.m_nVarWinV1});
    out.push_back({"v2.bmp", MakeWithTool(dir, "v2.bmp", im + "BMP2:v2.bmp"), t.m_nVarOS2v1});
    out.push_back({"pal.bmp", MakeWithTool(dir, "pal.bmp", im + "-colors 16 BMP3:pal.bmp"), t.m_nVarWinV1});
    out.push_back({"rle.bmp", MakeWithTool(dir, "rle.bmp", im + "-colors 200 -compress RLE BMP3:rle.bmp"), t.m_nVarWinV1});
    out.push_back({"os2.bmp", MakeWithTool(dir, "os2.bmp", im + "ppm:- | /usr/bin/ppmtobmp -os2 > os2.bmp 2>/dev/null"), t.m_nVarOS2v1});
    out.push_back({"netpbm.bmp", MakeWithTool(dir, "netpbm.bmp", im + "ppm:- | /usr/bin/ppmtobmp > netpbm.bmp 2>/dev/null"), t.m_nVarWinV1});
    // One-dimensional Huffman bitmaps: no tool writes them. One from our encoder, and one whose data
    // libtiff's fax encoder wrote (a TIFF strip in CCITT Group 3 one-dimensional coding, an end-of-line
    // code before each line and six after the last), its bytes turned into the bitmap's words.
    uint32_t width = 0, height = 0;
    const Bytes data = SampleHuffmanData(width, height, true);
    out.push_back({"huffman.bmp", HuffmanBmp(width, height, data), t.m_nVarOS2v2});
    if (!RequireTool("/usr/bin/tiffcp") || !RequireTool("/usr/bin/python3"))
        return out;
    const Bytes fax = MakeWithTool(dir, "g3.raw", "/usr/bin/convert -seed 4 -size 203x57 plasma:fractal -monochrome "
        "-depth 1 -compress none fax.tif && /usr/bin/tiffcp -c g3:1d -r 100000 fax.tif g3.tif && /usr/bin/python3 -c \""
        "from PIL import Image; im = Image.open('g3.tif'); d = open('g3.tif', 'rb').read(); "
        "assert im.tag_v2[259] == 3 and len(im.tag_v2[273]) == 1; "
        "open('g3.raw', 'wb').write(d[im.tag_v2[273][0]:im.tag_v2[273][0] + im.tag_v2[279][0]])\"");
    Bytes words(fax);
    words.resize((words.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < words.size(); i += 4)
        std::reverse(words.begin() + static_cast<std::ptrdiff_t>(i), words.begin() + static_cast<std::ptrdiff_t>(i + 4));
    out.push_back({"libtiff-fax.bmp", HuffmanBmp(203, 57, words), t.m_nVarOS2v2});
    return out;
}

TEST(BmpTools, FoundAndRecoveredInARawImageAndOnACard)
{
    TempDir dir;
    CQUARMApp probe;
    const auto* registered = dynamic_cast<const CBMPFileType2*>(probe.m_types.m_arrTypes.at(2));
    ASSERT_NE(registered, nullptr);
    std::vector<TPicture> bmps = ToolBmps(dir, *registered);
    ASSERT_EQ(bmps.size(), 9u);
    for (const TPicture& p : bmps) {
        SCOPED_TRACE(p.name);
        const Outcome out = Walk(p.bytes);
        EXPECT_EQ(out.result, 1);
        EXPECT_FALSE(out.hasBad) << out.badPos;
        EXPECT_EQ(out.readEnd, p.bytes.size());
    }
    RawImageBuilder raw(4 << 20, 13);
    uint64_t offset = 8192 + 1024;
    for (TPicture& p : bmps) {
        p.offset = offset;
        raw.Place(offset, p.bytes);
        offset = (offset + p.bytes.size() + 512 * 3) / 512 * 512;
    }
    raw.Write(dir.File("raw.img"));
    ExpectFoundAndRecovered(dir.File("raw.img"), bmps);

    ASSERT_TRUE(MakeQuickFormattedCard(dir, "card.img", 16, bmps));
    ExpectFoundAndRecovered(dir.File("card.img"), bmps);
}

}  // namespace
}  // namespace kvt::test
