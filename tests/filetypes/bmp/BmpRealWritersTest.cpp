// Bitmaps as real writers leave them: pictures written by ImageMagick, netpbm and PIL, and bitmaps built here
// around those writers' pixels and around their JPEG and PNG files where no tool writes the layout (padded
// file sizes, short OS/2 headers and palettes, masks followed by a colour table, two bits a pixel, run-length
// lines ended early, embedded JPEG and PNG streams, sizes left 0). Each is walked to its exact end among
// random bytes, found at its place in a raw image and on a card made by mkfs.fat, and recovered byte-exact;
// each that needs a tolerance of the table is refused with that tolerance switched off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filetypes/bmp/BMPFileType.h"
#include "filetypes/bmp/BMPWalker.h"
#include "filetypes/framework/AnalysisSource.h"
#include "interface/QUARMApp.h"
#include "support/PictureScan.h"
#include "support/RawImage.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Get32(const Bytes& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Get16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put(Bytes& out, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A Windows bitmap file header and a 40-byte info header.
Bytes Headers40(uint32_t width, uint32_t height, uint16_t bits, uint32_t compression, uint32_t imageSize,
                uint32_t coloursUsed, uint32_t extra, uint32_t dataSize)
{
    Bytes out = {'B', 'M'};
    Put(out, 14 + 40 + extra + dataSize, 4);
    Put(out, 0, 4);
    Put(out, 14 + 40 + extra, 4);
    for (uint32_t v : {40u, width, height}) Put(out, v, 4);
    Put(out, 1, 2);
    Put(out, bits, 2);
    for (uint32_t v : {compression, imageSize, 2835u, 2835u, coloursUsed, 0u}) Put(out, v, 4);
    return out;
}

// The pieces of an uncompressed bitmap with a 40-byte header, as ImageMagick writes BMP3.
struct Plain {
    uint32_t width = 0, height = 0, bits = 0;
    Bytes table, pixels;
};

Plain Split(const Bytes& bmp)
{
    Plain p;
    const uint32_t bitsOffset = Get32(bmp, 10), info = Get32(bmp, 14);
    p.width = Get32(bmp, 18);
    p.height = Get32(bmp, 22);
    p.bits = Get16(bmp, 28);
    p.table.assign(bmp.begin() + 14 + info, bmp.begin() + bitsOffset);
    p.pixels.assign(bmp.begin() + bitsOffset, bmp.end());
    return p;
}

uint32_t RowSize(uint32_t width, uint32_t bits)
{
    return (width * bits + 31) / 32 * 4;
}

uint32_t IndexAt(const Plain& p, uint32_t x, uint32_t y)
{
    const uint8_t byte = p.pixels[y * RowSize(p.width, p.bits) + x * p.bits / 8];
    return p.bits == 8 ? byte : (x % 2 == 0 ? byte >> 4 : byte & 15);
}

// An 8- or 4-bit bitmap made so that index 0 is the colour at the end of its first row (the background).
void BackgroundToIndexZero(Plain& p)
{
    const uint32_t bg = IndexAt(p, p.width - 1, 0);
    std::swap_ranges(p.table.begin(), p.table.begin() + 4, p.table.begin() + 4 * bg);
    for (uint8_t& b : p.pixels) {
        auto swap = [&](uint32_t v) { return v == bg ? 0u : v == 0 ? bg : v; };
        b = static_cast<uint8_t>(p.bits == 8 ? swap(b) : (swap(b >> 4) << 4 | swap(b & 15)));
    }
}

// Run-length data of `p` (8 or 4 bits) whose lines stop at their last pixel that is not the background:
// the end-of-line code closes each line early. Counts the lines that end early.
Bytes RunLengthEndingEarly(const Plain& p, int& earlyLines)
{
    Bytes out;
    earlyLines = 0;
    for (uint32_t y = 0; y < p.height; ++y) {
        uint32_t end = p.width;
        while (end > 0 && IndexAt(p, end - 1, y) == 0) --end;
        earlyLines += end < p.width ? 1 : 0;
        for (uint32_t x = 0; x < end;) {
            const uint32_t v = IndexAt(p, x, y);
            uint32_t n = 1;
            while (x + n < end && n < 255 && IndexAt(p, x + n, y) == v) ++n;
            out.push_back(static_cast<uint8_t>(n));
            out.push_back(static_cast<uint8_t>(p.bits == 8 ? v : (v << 4 | v)));
            x += n;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

struct Fixture {
    std::string name;
    Bytes bytes;
    int variant = -1;
    bool TBMPTolerances::*tolerance = nullptr;  // the entry that lets it through, if any
};

class BmpRealWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bmp = dynamic_cast<CBMPFileType2*>(m_app.m_types.m_arrTypes.at(2));
        ASSERT_NE(m_bmp, nullptr);
        for (const char* tool : {"/usr/bin/convert", "/usr/bin/ppmtobmp", "/usr/bin/python3"})
            ASSERT_TRUE(RequireTool(tool));
    }

    Bytes Tool(const std::string& name, const std::string& command) { return MakeWithTool(m_dir, name, command); }

    // The registered type's walk (with its JPEG and PNG checks) over the file followed by random bytes.
    int Walk(const Bytes& file, uint64_t& readEnd, bool& bad, int& variant)
    {
        Bytes withTail = file;
        const Bytes tail = RandomBytes(3000, 7);
        withTail.insert(withTail.end(), tail.begin(), tail.end());
        CMemoryAnalysisSource src(withTail);
        const int result = m_bmp->AnalyseSource(src);
        readEnd = src.GetReadEnd();
        bad = src.FirstBad() != nullptr;
        variant = src.GetVariant();
        return result;
    }

    std::vector<Fixture> MakeFixtures();

    CQUARMApp m_app;
    CBMPFileType2* m_bmp = nullptr;
    TempDir m_dir;
};

std::vector<Fixture> BmpRealWriters::MakeFixtures()
{
    const CBMPFileType2& t = *m_bmp;
    const std::string im = "/usr/bin/convert -seed 4 -size 61x37 plasma:fractal ";
    std::vector<Fixture> out;
    // As the writers leave them.
    out.push_back({"im-bmp2.bmp", Tool("im-bmp2.bmp", im + "-define bmp:format=bmp2 im-bmp2.bmp"), t.m_nVarOS2v1});
    out.push_back({"im-bmp3.bmp", Tool("im-bmp3.bmp", im + "-define bmp:format=bmp3 im-bmp3.bmp"), t.m_nVarWinV1});
    out.push_back({"im-bmp4.bmp", Tool("im-bmp4.bmp", im + "-define bmp:format=bmp4 im-bmp4.bmp"), t.m_nVarWinV5});
    out.push_back({"im-565.bmp", Tool("im-565.bmp", im + "-define bmp:subtype=RGB565 im-565.bmp"), t.m_nVarWinV5});
    out.push_back({"im-rle8.bmp", Tool("im-rle8.bmp", im + "-colors 200 -compress RLE BMP3:im-rle8.bmp"), t.m_nVarWinV1});
    out.push_back({"pil-p.bmp", Tool("pil-p.bmp", "/usr/bin/python3 -c \"from PIL import Image; "
        "im = Image.open('im-bmp3.bmp'); im.convert('P', palette=Image.ADAPTIVE, colors=5).save('pil-p.bmp'); "
        "im.convert('1').save('pil-1.bmp'); im.convert('RGBA').save('pil-rgba.bmp')\""), t.m_nVarWinV1});
    out.push_back({"pil-1.bmp", ReadBytes(m_dir.File("pil-1.bmp")), t.m_nVarWinV1});
    out.push_back({"pil-rgba.bmp", ReadBytes(m_dir.File("pil-rgba.bmp")), t.m_nVarWinV1});

    const Bytes bmp3 = out[1].bytes;
    // A file size that counts a 2-byte pad after the rows, the pad written (as Photoshop does).
    Bytes padded = bmp3;
    padded.insert(padded.end(), {0, 0});
    Set32(padded, 2, static_cast<uint32_t>(padded.size()));
    out.push_back({"padded.bmp", padded, t.m_nVarWinV1, &TBMPTolerances::padInLastSector});
    // An image size of the rows without their padding (61 pixels of 3 bytes: 183 bytes a row, 184 padded).
    Bytes unpadded = bmp3;
    Set32(unpadded, 34, 183 * 37);
    out.push_back({"unpadded-size.bmp", unpadded, t.m_nVarWinV1, &TBMPTolerances::imageSizeUnpaddedRows});
    // File sizes of 0: rows, and run-length data that ends with its end-of-bitmap code.
    Bytes zero = bmp3;
    Set32(zero, 2, 0);
    out.push_back({"zero-size.bmp", zero, t.m_nVarWinV1, &TBMPTolerances::fileSizeZero});
    Bytes zeroRle = out[4].bytes;
    Set32(zeroRle, 2, 0);
    out.push_back({"zero-size-rle8.bmp", zeroRle, t.m_nVarWinV1, &TBMPTolerances::fileSizeZero});

    // OS/2 2.x headers of 16 and 64 bytes around ImageMagick's 16-colour rows and table.
    const Plain pal16 = Split(Tool("im-pal16.bmp", im + "-colors 16 -type palette -compress none BMP3:im-pal16.bmp"));
    EXPECT_EQ(pal16.bits, 4u);
    EXPECT_EQ(pal16.table.size(), 16u * 4);
    for (const uint32_t header : {16u, 64u}) {
        Bytes os2 = {'B', 'M'};
        Put(os2, 14 + header + static_cast<uint32_t>(pal16.table.size() + pal16.pixels.size()), 4);
        Put(os2, 0, 4);
        Put(os2, 14 + header + static_cast<uint32_t>(pal16.table.size()), 4);
        for (uint32_t v : {header, pal16.width, pal16.height}) Put(os2, v, 4);
        Put(os2, 1, 2);
        Put(os2, 4, 2);
        os2.resize(14 + header, 0);
        os2.insert(os2.end(), pal16.table.begin(), pal16.table.end());
        os2.insert(os2.end(), pal16.pixels.begin(), pal16.pixels.end());
        out.push_back({"os2v2-" + std::to_string(header) + ".bmp", os2, t.m_nVarOS2v2,
                       header == 16 ? &TBMPTolerances::os2ShortHeader : nullptr});
    }

    // An OS/2 1.x bitmap of 5 colours (ImageMagick's BMP2) whose table keeps only the 5 entries it uses.
    const Bytes five = Tool("im-os2-5.bmp", "/usr/bin/convert -size 40x20 gradient:red-blue -colors 5 -type palette "
                                            "BMP2:im-os2-5.bmp");
    EXPECT_EQ(Get32(five, 10), 26u + 16 * 3);
    Bytes shortTable(five.begin(), five.begin() + 26 + 5 * 3);
    shortTable.insert(shortTable.end(), five.begin() + 26 + 16 * 3, five.end());
    for (size_t i = 26 + 5 * 3; i < shortTable.size(); ++i)
        EXPECT_TRUE((shortTable[i] >> 4) < 5 && (shortTable[i] & 15) < 5) << "a pixel beyond the 5 colours";
    Set32(shortTable, 2, static_cast<uint32_t>(shortTable.size()));
    Set32(shortTable, 10, 26 + 5 * 3);
    out.push_back({"os2-short-palette.bmp", shortTable, t.m_nVarOS2v1, &TBMPTolerances::shortOS2Palettes});

    // ImageMagick's 16-bit 5-6-5 rows behind a 40-byte header, its three masks and a 16-entry colour table.
    const Bytes v5 = out[3].bytes;
    const Bytes masks(v5.begin() + 54, v5.begin() + 66);
    const Bytes rows(v5.begin() + Get32(v5, 10), v5.end());
    Bytes withTable = Headers40(61, 37, 16, 3, static_cast<uint32_t>(rows.size()), 16, 12 + 64,
                                static_cast<uint32_t>(rows.size()));
    withTable.insert(withTable.end(), masks.begin(), masks.end());
    for (uint32_t i = 0; i < 16; ++i) Put(withTable, i * 0x111111u, 4);
    withTable.insert(withTable.end(), rows.begin(), rows.end());
    out.push_back({"masks-then-table.bmp", withTable, t.m_nVarWinV1, &TBMPTolerances::tableAboveEightBits});

    // Two bits a pixel: ImageMagick's 4-colour picture, its indices packed four to a byte.
    const Plain four = Split(Tool("im-4.bmp", im + "-colors 4 -type palette -compress none BMP3:im-4.bmp"));
    const uint32_t row2 = RowSize(four.width, 2);
    Bytes twoBit = Headers40(four.width, four.height, 2, 0, row2 * four.height, 4, 16, row2 * four.height);
    twoBit.insert(twoBit.end(), four.table.begin(), four.table.begin() + 16);
    for (uint32_t y = 0; y < four.height; ++y) {
        Bytes row(row2, 0);
        for (uint32_t x = 0; x < four.width; ++x) {
            const uint32_t v = IndexAt(four, x, y);
            EXPECT_LT(v, 4u);
            row[x / 4] = static_cast<uint8_t>(row[x / 4] | v << (6 - 2 * (x % 4)));
        }
        twoBit.insert(twoBit.end(), row.begin(), row.end());
    }
    out.push_back({"two-bit.bmp", twoBit, t.m_nVarWinV1, &TBMPTolerances::twoBitPixels});

    // Run-length lines ended early by their end-of-line code, over ImageMagick's 8- and 4-bit pixels of a
    // picture whose lines end in the background (every line holds some colour: PIL, the cross-check below,
    // skips a line that is nothing but an end-of-line code).
    const std::string shapes = "/usr/bin/convert -size 64x24 xc:black \\( -size 30x24 gradient:red-yellow \\) "
                               "-geometry +4+0 -composite ";
    for (const int bits : {8, 4}) {
        const std::string src = "im-shapes" + std::to_string(bits) + ".bmp";
        Plain p = Split(Tool(src, shapes + "-type palette " + (bits == 4 ? "-colors 16 " : "-colors 200 ") +
                                      "-compress none -define bmp:format=bmp3 " + src));
        EXPECT_EQ(p.bits, static_cast<uint32_t>(bits));
        BackgroundToIndexZero(p);
        int early = 0;
        const Bytes data = RunLengthEndingEarly(p, early);
        EXPECT_GT(early, 10) << "lines that end early";
        const uint32_t colours = static_cast<uint32_t>(p.table.size() / 4);
        Bytes rle = Headers40(p.width, p.height, static_cast<uint16_t>(bits), bits == 8 ? 1 : 2,
                              static_cast<uint32_t>(data.size()), colours, static_cast<uint32_t>(p.table.size()),
                              static_cast<uint32_t>(data.size()));
        rle.insert(rle.end(), p.table.begin(), p.table.end());
        rle.insert(rle.end(), data.begin(), data.end());
        const std::string name = "rle" + std::to_string(bits) + "-early-eol.bmp";
        WriteBytes(m_dir.File(name), rle);
        // PIL paints the rest of each line with the background: the same picture as ImageMagick's.
        Bytes flat = p.pixels;
        Bytes remapped = Headers40(p.width, p.height, static_cast<uint16_t>(bits), 0, 0, colours,
                                   static_cast<uint32_t>(p.table.size()), static_cast<uint32_t>(flat.size()));
        remapped.insert(remapped.end(), p.table.begin(), p.table.end());
        remapped.insert(remapped.end(), flat.begin(), flat.end());
        WriteBytes(m_dir.File("flat-" + name), remapped);
        EXPECT_TRUE(RunShell("cd '" + m_dir.Path() + "' && /usr/bin/python3 -c \"from PIL import Image; "
                             "a = Image.open('" + name + "').convert('RGB').tobytes(); "
                             "b = Image.open('flat-" + name + "').convert('RGB').tobytes(); assert a == b\""));
        out.push_back({name, rle, t.m_nVarWinV1, &TBMPTolerances::runLengthLinesEndEarly});
    }

    // JPEG and PNG streams that ImageMagick wrote, held by bitmaps of compression 4 and 5.
    for (const char* kind : {"jpg", "png"}) {
        const std::string src = std::string("stream.") + kind;
        const Bytes stream = Tool(src, "/usr/bin/convert -seed 5 -size 64x48 plasma:fractal " + src);
        Bytes holder = Headers40(64, 48, 0, kind[0] == 'j' ? 4 : 5, static_cast<uint32_t>(stream.size()), 0, 0,
                                 static_cast<uint32_t>(stream.size()));
        holder.insert(holder.end(), stream.begin(), stream.end());
        out.push_back({std::string("holds-") + kind + ".bmp", holder, t.m_nVarWinV1});
    }
    return out;
}

TEST_F(BmpRealWriters, EachIsWalkedToItsEndAndNeedsItsTolerance)
{
    const std::vector<Fixture> fixtures = MakeFixtures();
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_GT(f.bytes.size(), 54u);
        uint64_t readEnd = 0;
        bool bad = false;
        int variant = -1;
        EXPECT_EQ(Walk(f.bytes, readEnd, bad, variant), 1);
        EXPECT_EQ(variant, f.variant);
        EXPECT_FALSE(bad);
        EXPECT_EQ(readEnd, f.bytes.size());
        // The quick test finds it.
        EXPECT_TRUE(CBMPWalker::JudgeStart(f.bytes.data(), static_cast<uint32_t>(f.bytes.size())));
        if (!f.tolerance)
            continue;
        // Without its tolerance the walk refuses the file, or ends it before its end.
        TBMPTolerances strict = kBMPTolerances;
        strict.*f.tolerance = false;
        CMemoryAnalysisSource src(f.bytes);
        const int result = CBMPWalker(src, m_bmp->GetVariants(), strict).Analyse();
        EXPECT_TRUE(result == 0 || src.GetReadEnd() < f.bytes.size());
    }
}

TEST_F(BmpRealWriters, FoundAndRecoveredInARawImageAndOnACard)
{
    const std::vector<Fixture> fixtures = MakeFixtures();
    std::vector<TPicture> pictures;
    for (const Fixture& f : fixtures) pictures.push_back({f.name, f.bytes, f.variant});
    RawImageBuilder raw(4 << 20, 21);
    uint64_t offset = 8192 + 512;
    for (TPicture& p : pictures) {
        p.offset = offset;
        raw.Place(offset, p.bytes);
        offset = (offset + p.bytes.size() + 512 * 3) / 512 * 512;
    }
    raw.Write(m_dir.File("raw.img"));
    ExpectFoundAndRecovered(m_dir.File("raw.img"), pictures);

    ASSERT_TRUE(MakeQuickFormattedCard(m_dir, "card.img", 16, pictures));
    ExpectFoundAndRecovered(m_dir.File("card.img"), pictures);
}

// The embedded streams are judged by the engine's own JPEG and PNG checks: a damaged stream fails the
// bitmap where the stream's check finds the fault, and a stream of the other kind is no stream at all.
// The bitmap keeps its own variant; the stream's marks land at their places in the bitmap.
TEST_F(BmpRealWriters, EmbeddedStreamsAreCheckedByTheirOwnTypes)
{
    const std::vector<Fixture> fixtures = MakeFixtures();
    const Bytes& jpegHolder = fixtures[fixtures.size() - 2].bytes;
    const Bytes& pngHolder = fixtures.back().bytes;
    CMemoryAnalysisSource whole(jpegHolder);
    ASSERT_EQ(m_bmp->AnalyseSource(whole), 1);
    EXPECT_EQ(whole.GetVariant(), m_bmp->m_nVarWinV1);
    EXPECT_EQ(whole.GetGoodEnd(), jpegHolder.size());

    // The JPEG's entropy-coded data overwritten in its middle with bytes that are no JPEG data.
    Bytes broken = jpegHolder;
    std::fill(broken.end() - 200, broken.end() - 100, 0xFF);
    CMemoryAnalysisSource brokenSrc(broken);
    EXPECT_EQ(m_bmp->AnalyseSource(brokenSrc), 0);
    ASSERT_NE(brokenSrc.FirstBad(), nullptr);
    EXPECT_GE(brokenSrc.FirstBad()->position + 1, broken.size() - 200);  // at the damage or the byte before it
    EXPECT_LT(brokenSrc.FirstBad()->position, broken.size() - 100);

    // The JPEG cut before its end marker, its image size still counting the missing bytes as zeros.
    Bytes cut = jpegHolder;
    std::fill(cut.end() - 40, cut.end(), 0);
    CMemoryAnalysisSource cutSrc(cut);
    EXPECT_EQ(m_bmp->AnalyseSource(cutSrc), 0);

    // A PNG stream under compression 4 (JPEG), and the PNG with a flipped byte in its first chunk's CRC.
    Bytes swapped = pngHolder;
    Set32(swapped, 30, 4);
    CMemoryAnalysisSource swappedSrc(swapped);
    EXPECT_EQ(m_bmp->AnalyseSource(swappedSrc), 0);
    ASSERT_NE(swappedSrc.FirstBad(), nullptr);
    EXPECT_EQ(swappedSrc.FirstBad()->position, 54u);
    Bytes crc = pngHolder;
    crc[54 + 8 + 8 + 13] ^= 0x40;
    CMemoryAnalysisSource crcSrc(crc);
    EXPECT_EQ(m_bmp->AnalyseSource(crcSrc), 0);
    // Without the types' checks (a walker on its own) the streams are only measured.
    CMemoryAnalysisSource alone(broken);
    EXPECT_EQ(CBMPWalker(alone, m_bmp->GetVariants()).Analyse(), 1);
}

// A pad that the file size counts but that reaches into the next sector is not taken: that sector need
// not hold the rest of this file. The bitmap ends with its rows, as before.
TEST_F(BmpRealWriters, APadIntoTheNextSectorIsNotTaken)
{
    const Bytes bmp3 = Tool("im-bmp3.bmp", "/usr/bin/convert -seed 4 -size 61x37 plasma:fractal "
                                           "-define bmp:format=bmp3 im-bmp3.bmp");
    ASSERT_EQ(bmp3.size() % 512, 206u);  // rows end 206 bytes into their sector
    for (const uint32_t pad : {306u, 307u, 600u}) {
        Bytes padded = bmp3;
        padded.resize(bmp3.size() + pad, 0);
        Set32(padded, 2, static_cast<uint32_t>(padded.size()));
        CMemoryAnalysisSource src(padded);
        EXPECT_EQ(CBMPWalker(src, m_bmp->GetVariants()).Analyse(), 1) << pad;
        EXPECT_EQ(src.GetReadEnd(), pad == 306 ? padded.size() : bmp3.size()) << pad;
    }
}

}  // namespace
}  // namespace kvt::test
