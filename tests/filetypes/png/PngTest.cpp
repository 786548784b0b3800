// The PNG type: the chunk walk on hand-made files for the rare and broken cases, and files written by
// ImageMagick, PIL and pngcrush found at their exact places in raw images and on a quick-formatted card,
// whole and split in two.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ResManager.h"
#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/framework/FileType.h"
#include "filetypes/png/PNGFileType.h"
#include "filetypes/png/PNGWalker.h"
#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "storage/FileEx.h"
#include "support/PictureScan.h"
#include "support/RawImage.h"
#include "support/TempDir.h"
#include "support/ToleranceCases.h"

namespace kvt::test {
namespace {

// One table serves every walk in this file, so the variant numbers the cases expect are its own,
// which is why ToolPngs is given 0 as the base for PNG 1.0 in the walk tests.
const TPNGVariants kVariants;  // 0 = PNG 1.0, 1 = PNG 1.1, 2 = PNG 1.2

// An independent bitwise CRC-32, so that the fixtures do not rest on the code under test.
uint32_t Crc32(const std::vector<uint8_t>& bytes)
{
    // Starting from all ones and inverting at the end are both part of the CRC-32 that PNG uses;
    // leaving out either would make every chunk built by Chunk fail its check.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        // Per bit: shift right, and when the bit shifted out was 1 xor in the reflected polynomial
        // 0xEDB88320; 0u - (crc & 1) is all ones or zero, so the mask picks the polynomial without
        // a branch.
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Most significant byte first, the order of PNG lengths and CRCs: 13 is appended as 00 00 00 0D.
void PutBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The CRC covers the type and data but not the length, so body is assembled apart before its CRC
// is taken; a chunk is 12 bytes plus its data, so an empty IEND is 12 bytes.
std::vector<uint8_t> Chunk(const std::string& type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    PutBe32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBe32(out, Crc32(body));
    return out;
}

// A literal passed straight in converts through a C string and keeps only the bytes before its
// first zero, so data holding zeros is passed as std::string(text, count).
std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

const std::vector<uint8_t> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Width 4 and height 3 in 13 data bytes, with compression, filter and interlace all 0; the chunk
// is 25 bytes, so after the 8-byte signature it spans offsets 8 to 32 and its CRC is bytes 29 to
// 32.
std::vector<uint8_t> Ihdr(uint8_t depth = 8, uint8_t colourType = 2)
{
    return Chunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 3, depth, colourType, 0, 0, 0});
}

// A PNG from its chunks after the signature.
std::vector<uint8_t> Png(const std::vector<std::vector<uint8_t>>& chunks)
{
    // Every file begins with the 8-byte signature, which is also where ChunkAt starts its search.
    std::vector<uint8_t> out = kSignature;
    for (const auto& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Ten data bytes make a 22-byte chunk; placed after Ihdr() it starts at offset 33, which the CRC
// cases below count from.
const std::vector<uint8_t> kIdat = Chunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
const std::vector<uint8_t> kIend = Chunk("IEND", {});

// hasBad, badPos and badLen copy the first bad mark, so a case can check where the walk first
// stopped trusting the data.
struct Outcome {
    int result = -1;
    int variant = -1;
    uint64_t readEnd = 0;
    uint64_t goodEnd = 0;
    const CMemoryAnalysisSource::TMark* bad = nullptr;
    std::vector<CMemoryAnalysisSource::TMark> marks;
    bool hasBad = false;
    uint64_t badPos = 0, badLen = 0;
};

// Runs the walker with its default tolerance table over the bytes in memory and copies the
// source's variant, read end, good end and first bad mark.
Outcome Walk(const std::vector<uint8_t>& data)
{
    CMemoryAnalysisSource src(data);
    CPNGWalker walker(src, kVariants);
    Outcome out;
    out.result = walker.Analyse();
    out.variant = src.GetVariant();
    out.readEnd = src.GetReadEnd();
    out.goodEnd = src.GetGoodEnd();
    if (const auto* bad = src.FirstBad()) {
        out.hasBad = true;
        out.badPos = bad->position;
        out.badLen = bad->length;
    }
    return out;
}

// Offset of the n-th (0-based) chunk of the given type in a PNG.
uint64_t ChunkAt(const std::vector<uint8_t>& png, const std::string& type, int nth = 0)
{
    // Steps from header to header by 12 plus the declared length and stops once fewer than 8 bytes
    // remain for a length and a type.
    for (size_t i = 8; i + 8 <= png.size();) {
        const uint32_t len = (png[i] << 24) | (png[i + 1] << 16) | (png[i + 2] << 8) | png[i + 3];
        // nth is only decremented when the type matches and is compared before the decrement, so
        // nth 1 returns the second chunk of that type.
        if (std::memcmp(&png[i + 4], type.data(), 4) == 0 && nth-- == 0)
            return i;
        i += 12 + len;
    }
    // Failing the test and returning 0 keeps a case with a misspelt chunk from indexing past the
    // data.
    ADD_FAILURE() << "no chunk " << type;
    return 0;
}

TEST(PngWalk, SoundFilesAndTheirVersions)
{
    const auto plte = Chunk("PLTE", {0, 0, 0, 255, 255, 255});
    const auto srgb = Chunk("sRGB", {0});
    // Keyword, compression flag, method, language, translated keyword and text come to
    // 5+1+1+1+2+1+5+1+5 = 22 bytes, the count given.
    const auto itxt = Chunk("iTXt", Bytes(std::string("Title\0\0\0en\0Titel\0Hello", 22)));
    const auto exif = Chunk("eXIf", Bytes("MM\0*\0\0\0\x08\0\0"));
    const auto idot = Chunk("iDOT", std::vector<uint8_t>(28, 0));
    const auto text = Chunk("tEXt", Bytes(std::string("Comment\0made here", 17)));
    const auto ztxt = Chunk("zTXt", Bytes(std::string("Raw\0\0\x78\x9c", 7)));
    const auto time = Chunk("tIME", {0x07, 0xE9, 12, 31, 23, 59, 60});
    const auto phys = Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1});
    const auto splt = Chunk("sPLT", Bytes(std::string("pal\0\x08\1\2\3\4\0\1", 11)));
    struct Case {
        const char* name;
        std::vector<uint8_t> png;
        int variant;
    } cases[] = {
        {"minimal", Png({Ihdr(), kIdat, kIend}), kVariants.nPNG10},
        {"many ancillary chunks", Png({Ihdr(), Chunk("gAMA", {0, 0, 0xB1, 0x8F}), Chunk("cHRM", std::vector<uint8_t>(32, 1)),
                                      Chunk("bKGD", {0, 1, 0, 2, 0, 3}), phys, time, kIdat, text, ztxt, kIend}),
         kVariants.nPNG10},
        {"palette with hIST and tRNS", Png({Ihdr(8, 3), plte, Chunk("hIST", {0, 1, 0, 2}), Chunk("tRNS", {0}), kIdat, kIend}),
         kVariants.nPNG10},
        {"sRGB before PLTE", Png({Ihdr(8, 3), srgb, plte, kIdat, kIend}), kVariants.nPNG11},
        {"sPLT", Png({Ihdr(), splt, kIdat, kIend}), kVariants.nPNG11},
        {"iTXt", Png({Ihdr(), srgb, kIdat, itxt, kIend}), kVariants.nPNG12},
        {"eXIf and iDOT (ancillary chunks of no table)", Png({Ihdr(), exif, idot, kIdat, kIend}), kVariants.nPNG10},
        {"private critical chunk", Png({Ihdr(), Chunk("XyZW", {1, 2}), kIdat, kIend}), kVariants.nPNG10},
        {"three IDAT in a run", Png({Ihdr(), kIdat, Chunk("IDAT", {1}), Chunk("IDAT", {}), kIend}), kVariants.nPNG10},
    };
    // The expected variant is the lowest version whose chunks the file uses: sRGB and sPLT raise
    // it to 1.1, iTXt to 1.2, while eXIf, iDOT and a private critical chunk leave it at 1.0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = Walk(c.png);
        EXPECT_EQ(out.result, 1);
        EXPECT_FALSE(out.hasBad) << out.badPos;
        EXPECT_EQ(out.variant, c.variant);
        EXPECT_EQ(out.readEnd, c.png.size());
        // The read end and the good end both equal the length, so the walk reads nothing past IEND
        // and trusts all of it.
        EXPECT_EQ(out.goodEnd, c.png.size());
    }
}

TEST(PngWalk, FaultsAreMarkedWhereTheyAre)
{
    const auto plte = Chunk("PLTE", {0, 0, 0});
    const auto gama = Chunk("gAMA", {0, 0, 0xB1, 0x8F});
    auto badIhdrCrc = Png({Ihdr(), kIdat, kIend});
    // 8 + 8 + 13 is the first byte of IHDR's CRC; the expected mark covers the 13 data bytes and
    // the 4 CRC bytes, 17 in all, from offset 8 of the chunk.
    badIhdrCrc[8 + 8 + 13] ^= 1;
    auto badIdatCrc = Png({Ihdr(), kIdat, kIend});
    // 33 + 8 + 10 + 3 is the last CRC byte of IDAT; the mark spans its 10 data bytes and 4 CRC
    // bytes, 14 in all.
    badIdatCrc[33 + 8 + 10 + 3] ^= 0x40;
    const auto huge = [] {
        auto c = Chunk("tEXt", Bytes(std::string("a\0b", 3)));
        // Only the length field is overwritten, so the CRC no longer matches either, but the case
        // expects the 4-byte length field to be what is marked.
        c[0] = 0xFF; c[1] = 0xFF; c[2] = 0xFF; c[3] = 0xF0;
        return c;
    }();
    struct Case {
        const char* name;
        std::vector<uint8_t> png;
        std::string chunk;  // the chunk whose field is bad
        int nth;
        uint64_t offsetInChunk;  // 0 length, 4 type, 8.. data
        uint64_t length;
    } cases[] = {
        {"IHDR CRC (the data is marked with it)", badIhdrCrc, "IHDR", 0, 8, 17},
        {"IDAT CRC", badIdatCrc, "IDAT", 0, 8, 14},
        {"gAMA after PLTE", Png({Ihdr(8, 3), plte, gama, kIdat, kIend}), "gAMA", 0, 4, 4},
        {"second gAMA", Png({Ihdr(), gama, gama, kIdat, kIend}), "gAMA", 1, 4, 4},
        {"second IDAT run", Png({Ihdr(), kIdat, Chunk("tEXt", Bytes(std::string("a\0b", 3))), kIdat, kIend}), "IDAT", 1, 4, 4},
        {"IEND with a length", Png({Ihdr(), kIdat, Chunk("IEND", {0})}), "IEND", 0, 0, 4},
        {"IEND before IDAT", Png({Ihdr(), kIend}), "IEND", 0, 4, 4},
        {"PLTE in a grey file", Png({Ihdr(8, 0), plte, kIdat, kIend}), "PLTE", 0, 4, 4},
        {"unknown critical chunk", Png({Ihdr(), Chunk("ABCD", {1}), kIdat, kIend}), "ABCD", 0, 4, 4},
        {"second IHDR", Png({Ihdr(), Ihdr(), kIdat, kIend}), "IHDR", 1, 4, 4},
        {"type of no letters", Png({Ihdr(), Chunk("ab1d", {}), kIdat, kIend}), "ab1d", 0, 4, 4},
        {"empty keyword", Png({Ihdr(), Chunk("tEXt", Bytes(std::string("\0x", 2))), kIdat, kIend}), "tEXt", 0, 8, 1},
        {"keyword without its zero", Png({Ihdr(), Chunk("tEXt", Bytes("abc")), kIdat, kIend}), "tEXt", 0, 8, 3},
        {"keyword with a control byte", Png({Ihdr(), Chunk("tEXt", Bytes(std::string("a\tb\0x", 5))), kIdat, kIend}), "tEXt", 0, 8, 4},
        {"iTXt without translated keyword end", Png({Ihdr(), kIdat, Chunk("iTXt", Bytes(std::string("T\0\0\0en\0abc", 10))), kIend}), "iTXt", 0, 12, 6},
        {"zTXt method 1", Png({Ihdr(), Chunk("zTXt", Bytes(std::string("k\0\1", 3))), kIdat, kIend}), "zTXt", 0, 10, 1},
        {"sRGB intent 4", Png({Ihdr(), Chunk("sRGB", {4}), kIdat, kIend}), "sRGB", 0, 8, 1},
        {"pHYs unit 2", Png({Ihdr(), Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 2}), kIdat, kIend}), "pHYs", 0, 16, 1},
        {"tIME month 13", Png({Ihdr(), Chunk("tIME", {7, 233, 13, 1, 0, 0, 0}), kIdat, kIend}), "tIME", 0, 10, 1},
        {"bKGD of the wrong length", Png({Ihdr(), Chunk("bKGD", {0, 1}), kIdat, kIend}), "bKGD", 0, 0, 4},
        {"length 0xFFFFFFF0", Png({Ihdr(), kIdat, huge, kIend}), "tEXt", 0, 0, 4},
    };
    // Offsets within a chunk follow its layout: pHYs unit 2 sits at 8 + 8 past two 4-byte numbers,
    // tIME's month at 8 + 2 past the year, and zTXt's method at 8 + 2 past "k" and its zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = Walk(c.png);
        EXPECT_EQ(out.result, 0);
        ASSERT_TRUE(out.hasBad);
        // The position is found through ChunkAt, so no case counts bytes: the second gAMA after a
        // 25-byte IHDR and a 16-byte gAMA lies at 49, and its type is expected at 53.
        EXPECT_EQ(out.badPos, ChunkAt(c.png, c.chunk, c.nth) + c.offsetInChunk);
        EXPECT_EQ(out.badLen, c.length);
        // Even a refused file is never read past the end of the data.
        EXPECT_LE(out.readEnd, c.png.size());
    }
}

// Each tolerance of the table is what lets its kind of file through: the walk with the default table
// accepts it, the walk with that one entry switched off ends the file at the chunk.
TEST(PngWalk, EachToleranceOfTheTableIsConsulted)
{
    // The same walk as Walk, but with the table under test passed in place of the default one.
    auto walk = [](const std::vector<uint8_t>& file, const TPNGTolerances& tolerances) {
        CMemoryAnalysisSource src(file);
        return CPNGWalker(src, kVariants, tolerances).Analyse();
    };
    const std::vector<ToleranceCase<TPNGTolerances>> cases = {
        {"eXIf, newer than the walk", Png({Ihdr(), Chunk("eXIf", Bytes("MM")), kIdat, kIend}),
         &TPNGTolerances::unknownAncillaryChunks},
        {"a private critical chunk", Png({Ihdr(), kIdat, Chunk("AbCd", {1, 2}), kIend}),
         &TPNGTolerances::unknownPrivateChunks},
    };
    ExpectEachToleranceConsulted(cases, kPNGTolerances, walk);
    // The chunk length limit comes from the table too.
    TPNGTolerances shortChunks = kPNGTolerances;
    // Nine bytes is below IHDR's 13 data bytes, so even the minimal sound file must be refused if
    // the limit is taken from the table.
    shortChunks.maxChunkLength = 9;
    EXPECT_EQ(walk(Png({Ihdr(), kIdat, kIend}), shortChunks), 0);
}

TEST(PngWalk, GarbageLengthsNeverReadFar)
{
    // After a sound IDAT the bytes go on with a huge length of a plausible type and then erased space: the
    // walk ends at the length field and reads no more than the chunk header.
    for (uint32_t length : {0xFFFFFFF0u, 0x80000000u}) {
        std::vector<uint8_t> png = Png({Ihdr(), kIdat});
        const uint64_t at = png.size();
        PutBe32(png, length);
        const std::string type = "tEXt";
        png.insert(png.end(), type.begin(), type.end());
        // A mebibyte of 0xFF after the header stands in for erased space; with the read end
        // checked at at + 8, the walk may read the length and type and nothing of it.
        png.resize(png.size() + (1 << 20), 0xFF);
        const Outcome out = Walk(png);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.badPos, at);
        // The walk must stop on the length field itself, without reading any of the declared data.
        EXPECT_EQ(out.readEnd, at + 8);
    }
    // A large length that is a legal number: the chunk is streamed, runs into the end of the data and the
    // missing part is marked bad; nothing is held in memory at once.
    std::vector<uint8_t> png = Png({Ihdr(), kIdat});
    // 0x7FFFFFF0 is below the 2^31 limit PNG sets on chunk lengths, so unlike the lengths above it
    // is legal and the walk has to go on reading it.
    PutBe32(png, 0x7FFFFFF0u);
    // The type's first letter is lower case, which in PNG marks an ancillary chunk.
    for (char c : std::string("zzZz")) png.push_back(static_cast<uint8_t>(c));
    png.resize(png.size() + 300000, 0xFF);
    const Outcome out = Walk(png);
    EXPECT_EQ(out.result, 0);
    // The read end is the end of the data: the walk streams the chunk until the data runs out.
    EXPECT_EQ(out.readEnd, png.size());
}

TEST(PngWalk, CutFilesFailAtTheCut)
{
    const std::vector<uint8_t> png = Png({Ihdr(), Chunk("tEXt", Bytes(std::string("Comment\0abc", 11))), kIdat, kIend});
    // Cuts every third byte from 9, just past the signature, up to one byte short of the whole
    // file, so each cut lands in a different field of a chunk.
    for (size_t cut = 9; cut < png.size(); cut += 3) {
        SCOPED_TRACE(cut);
        const Outcome out = Walk(std::vector<uint8_t>(png.begin(), png.begin() + cut));
        EXPECT_EQ(out.result, 0);
        EXPECT_TRUE(out.hasBad);
        // Whatever field a cut lands in, the good end never passes the cut.
        EXPECT_LE(out.goodEnd, cut);
    }
}

// Registers the PNG type alone; the texts are loaded before Initialize gets them, and
// RegisterTypes empties the list before creating the type and keeping its pointer in png.
class PngTypes : public CFileTypeManager {
public:
    PngTypes()
    {
        m_texts.LoadAll();
        Initialize(&m_texts);
    }
    void RegisterTypes(CResManager* texts) override
    {
        m_arrTypes.clear();
        png = Create<CPNGFileType2>(this, texts);
    }
    CPNGFileType2* png = nullptr;

private:
    CResManager m_texts;
};

TEST(PngType, QuickTestJudgesSignatureAndHeader)
{
    PngTypes types;
    auto badCrc = Png({Ihdr(), kIdat, kIend});
    // Byte 32 is the last CRC byte of IHDR, so only the check of the header's CRC can tell this
    // from the sound file.
    badCrc[32] ^= 1;
    auto badDepth = Png({Ihdr(3, 2), kIdat, kIend});
    const struct {
        std::vector<uint8_t> bytes;
        int answer;
    } cases[] = {
        {Png({Ihdr(), kIdat, kIend}), 0},
        {badCrc, 1},
        {badDepth, 1},
        {Png({Ihdr(16, 3), kIdat, kIend}), 1},
        {std::vector<uint8_t>(kSignature.begin(), kSignature.end()), 1},
        {std::vector<uint8_t>(40, 0x89), 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Each candidate is placed at offset 1024 behind zeros, so CheckStart at 1024 judges the
        // candidate and at 512 judges zeros.
        std::vector<uint8_t> image(1024, 0);
        image.insert(image.end(), c.bytes.begin(), c.bytes.end());
        WriteBytes(dir.File("q.bin"), image);
        CFileEx reader;
        ASSERT_TRUE(reader.Open(FromUtf8(dir.File("q.bin")), CFile::modeRead | CFile::typeBinary, nullptr));
        EXPECT_EQ(types.png->CheckStart(reader, 1024), c.answer);
        // Offset 512 holds only zeros, and the answer expected there differs from the 0 a sound
        // file gets.
        EXPECT_NE(types.png->CheckStart(reader, 512), 0);
    }
    // The variants are numbered consecutively, 1.0 and then two more up to 1.2, which is also the
    // default.
    EXPECT_EQ(types.png->m_nVarPNG10 + 2, types.png->m_nVarPNG12);
    EXPECT_EQ(types.png->m_nDefaultVariant, types.png->m_nVarPNG12);
}

// PNGs written by the real tools, with the variant each must be reported with.
std::vector<TPicture> ToolPngs(const TempDir& dir, int base)
{
    // With a tool missing the list comes back empty, and the tests that use it fail their count of
    // nine pictures.
    std::vector<TPicture> out;
    if (!RequireTool("/usr/bin/convert") || !RequireTool("/usr/bin/pngcrush") || !RequireTool("/usr/bin/python3"))
        return out;
    const std::string im = "/usr/bin/convert -seed 7 -size 160x120 plasma:fractal ";
    // im.png must be made first: pngcrush and the Python script both read it from the same
    // directory.
    out.push_back({"im.png", MakeWithTool(dir, "im.png", im + "im.png"), base});
    out.push_back({"im8.png", MakeWithTool(dir, "im8.png", im + "-colors 40 PNG8:im8.png"), base});
    out.push_back({"im48.png", MakeWithTool(dir, "im48.png", im + "PNG48:im48.png"), base});
    out.push_back({"interlaced.png", MakeWithTool(dir, "interlaced.png", im + "-interlace PNG interlaced.png"), base});
    out.push_back({"grey.png", MakeWithTool(dir, "grey.png", "/usr/bin/convert -size 40x30 gradient: -depth 16 grey.png"), base});
    out.push_back({"crushed.png", MakeWithTool(dir, "crushed.png", "/usr/bin/pngcrush -q -max 700 im.png crushed.png >/dev/null 2>&1"), base});
    const std::string pil =
        "/usr/bin/python3 -c \"\n"
        "from PIL import Image, PngImagePlugin\n"
        "im = Image.open('im.png').convert('RGB')\n"
        "ex = Image.Exif(); ex[0x010F] = 'KVT camera'; ex[0x0132] = '2024:05:06 07:08:09'\n"
        "im.save('exif.png', exif=ex)\n"
        "info = PngImagePlugin.PngInfo(); info.add_itxt('Description', 'caf\\u00e9', lang='fr', tkey='Beschreibung')\n"
        "im.save('itxt.png', pnginfo=info)\n"
        "frames = [im.rotate(a) for a in (0, 90, 180)]\n"
        "frames[0].save('anim.png', save_all=True, append_images=frames[1:], duration=100, loop=0)\n"
        "\"";
    if (RunShell("cd '" + dir.Path() + "' && " + pil)) {
        out.push_back({"exif.png", ReadBytes(dir.File("exif.png")), base});
        // Only the iTXt file is reported two variants up, as PNG 1.2; the rest stay at base.
        out.push_back({"itxt.png", ReadBytes(dir.File("itxt.png")), base + 2});
        out.push_back({"anim.png", ReadBytes(dir.File("anim.png")), base});
    }
    return out;
}

TEST(PngTools, EveryKindIsVerifiedToItsEnd)
{
    TempDir dir;
    const std::vector<TPicture> pngs = ToolPngs(dir, 0);
    ASSERT_EQ(pngs.size(), 9u);
    for (const TPicture& p : pngs) {
        SCOPED_TRACE(p.name);
        ASSERT_FALSE(p.bytes.empty());
        std::vector<uint8_t> withTail = p.bytes;
        // The random tail shows the walk ends at IEND: a read end equal to the picture's length
        // means no tail byte was taken in.
        const auto tail = RandomBytes(5000, 3);
        withTail.insert(withTail.end(), tail.begin(), tail.end());
        const Outcome out = Walk(withTail);
        EXPECT_EQ(out.result, 1);
        EXPECT_FALSE(out.hasBad) << out.badPos;
        EXPECT_EQ(out.variant, p.variant);
        EXPECT_EQ(out.readEnd, p.bytes.size());
    }
}

TEST(PngTools, FoundAndRecoveredInARawImageAndOnACard)
{
    TempDir dir;
    CQUARMApp probe;
    // The application numbers variants across all its types, so the PNG 1.0 number is taken from
    // the type it registered at index 3, and a null from the cast fails the test.
    const auto* registered = dynamic_cast<const CPNGFileType2*>(probe.m_types.m_arrTypes.at(3));
    ASSERT_NE(registered, nullptr);
    std::vector<TPicture> pngs = ToolPngs(dir, registered->m_nVarPNG10);
    ASSERT_EQ(pngs.size(), 9u);

    RawImageBuilder raw(8 << 20, 11);
    uint64_t offset = 4096 + 512 * 3;
    for (TPicture& p : pngs) {
        p.offset = offset;
        raw.Place(offset, p.bytes);
        // The next picture starts after a gap of at least 512 * 5 bytes, rounded down to a sector:
        // after a 10000-byte picture at 5632 it goes to 17920, leaving 2288 bytes.
        offset = (offset + p.bytes.size() + 512 * 5) / 512 * 512;
    }
    raw.Write(dir.File("raw.img"));
    ExpectFoundAndRecovered(dir.File("raw.img"), pngs);

    ASSERT_TRUE(MakeQuickFormattedCard(dir, "card.img", 16, pngs));
    ExpectFoundAndRecovered(dir.File("card.img"), pngs);
}

TEST(PngTools, SplitFileIsRebuilt)
{
    TempDir dir;
    CQUARMApp probe;
    const auto* registered = dynamic_cast<const CPNGFileType2*>(probe.m_types.m_arrTypes.at(3));
    ASSERT_NE(registered, nullptr);
    ASSERT_TRUE(RequireTool("/usr/bin/convert"));
    ASSERT_TRUE(RequireTool("/usr/bin/pngcrush"));
    // IDAT chunks no longer than a cluster (pngcrush splits the image data), so that the chunk whose CRC
    // fails starts in the cluster before the break.
    TPicture p{"big.png",
               MakeWithTool(dir, "big.png",
                            "/usr/bin/convert -seed 3 -size 200x150 plasma:fractal one.png && "
                            "/usr/bin/pngcrush -q -max 4000 one.png big.png >/dev/null 2>&1"),
               registered->m_nVarPNG10};
    // Above 40000 bytes the picture outgrows the first 4 clusters, 16384 bytes, by far, so there
    // is a rest to place after the break.
    ASSERT_GT(p.bytes.size(), 40000u);
    RawImageBuilder raw(2 << 20, 21);
    p.offset = 64 * 1024;
    // The first 4 clusters, then 3 clusters of other data, then the rest.
    raw.PlaceSplit(p.offset, p.bytes, {4 * 4096, 0}, {3 * 4096});
    raw.Write(dir.File("split.img"));
    ExpectFoundAndRecovered(dir.File("split.img"), {p});
}

}  // namespace
}  // namespace kvt::test
