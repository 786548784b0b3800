// The GIF type: the block walk and the LZW check on hand-made streams for the rare and broken cases, and
// files written by ImageMagick, gifsicle and PIL found at their places in raw images and on a card, whole
// and split in two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/gif/GIFFileType.h"
#include "filetypes/gif/GIFWalker.h"
#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "storage/FileEx.h"
#include "support/PictureScan.h"
#include "support/RawImage.h"
#include "support/TempDir.h"
#include "support/ToleranceCases.h"

namespace kvt::test {
namespace {

// One variant table serves every walk in this file; the Case tables compare the source's variant
// with its members.
const TGIFVariants kVariants;  // 0 = 87a, 1 = 89a

using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// LZW data of literal codes only, as a decoder reads them: `clearEvery` literals between clear codes (0 =
// never clear again, so that the table fills up). Returns the sub-blocks with the code size byte first.
Bytes EncodeLiterals(const Bytes& pixels, uint8_t m, size_t clearEvery, bool endCode = true, size_t dropPixels = 0)
{
    // Parallel lists: each code is kept with the bit width it is written at, because the width
    // grows as the table fills.
    std::vector<uint32_t> codes;
    std::vector<uint32_t> widths;
    // With m = 2 the clear code is 4, the end code 5 and the first free entry 6, so codes start 3
    // bits wide.
    const uint32_t clear = 1u << m;
    uint32_t width = m + 1, next = clear + 2;
    size_t sinceClear = 0;
    // Each literal that follows another literal adds one table entry, but never past entry 4096.
    // Once the next free entry reaches 2^width the width grows, up to 12 bits. For m = 2, `next`
    // goes 6, 7, 8, and at 8 the width becomes 4.
    auto emit = [&](uint32_t code, bool adds) {
        codes.push_back(code);
        widths.push_back(width);
        if (adds && next < 4096)
            ++next;
        if (next == (1u << width) && width < 12)
            ++width;
    };
    // The leading clear adds no entry. The first literal after any clear adds none either
    // (`sinceClear` is 0 there), because a decoder has no previous code to extend.
    emit(clear, false);
    // `dropPixels` leaves off the last pixels, so the end code comes before the image is full.
    for (size_t i = 0; i + dropPixels < pixels.size(); ++i) {
        // The counters are reset before the clear code is recorded, so the clear is written at
        // width m + 1. With the values used here (m = 2 every 2 literals, m = 3 every 6) the width
        // has not grown by then.
        if (clearEvery && sinceClear == clearEvery) {
            width = m + 1;
            next = clear + 2;
            codes.push_back(clear);
            widths.push_back(width);
            sinceClear = 0;
        }
        emit(pixels[i], sinceClear != 0);
        ++sinceClear;
    }
    // Without the end code the data simply stops after the last literal, and the sub-blocks close
    // with the zero block.
    if (endCode) {
        codes.push_back(clear + 1);
        widths.push_back(width);
    }
    Bytes packed;
    uint32_t acc = 0, bits = 0;
    // Codes are packed least significant bit first. Codes 4 and 1 of 3 bits give acc = 4 | 1 << 3
    // = 12 with 6 bits pending, so no byte is out yet. Fewer than 8 bits remain before each shift,
    // so 12-bit codes fit in 32 bits.
    for (size_t i = 0; i < codes.size(); ++i) {
        acc |= codes[i] << bits;
        bits += widths[i];
        while (bits >= 8) {
            packed.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits)
        packed.push_back(static_cast<uint8_t>(acc));
    // The minimum code size byte comes first. The packed bytes follow in sub-blocks of at most 255
    // bytes, each after its length: 300 bytes become blocks of 255 and 45, then the zero-length
    // terminator.
    Bytes out = {m};
    for (size_t i = 0; i < packed.size(); i += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), packed.begin() + i, packed.begin() + i + n);
    }
    out.push_back(0);
    return out;
}

// Builds the 6-byte signature, the 7-byte logical screen and a global table of 2^globalBits RGB
// entries. The size field holds globalBits - 1, so 2 gives packed 0x81, 4 entries and 25 bytes in
// all. With 0 there is neither a table flag nor a table.
Bytes Header(const char* version, uint16_t w, uint16_t h, int globalBits = 2)
{
    Bytes out(version, version + 6);
    const uint8_t packed = globalBits ? static_cast<uint8_t>(0x80 | (globalBits - 1)) : 0;
    Append(out, {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
                 static_cast<uint8_t>(h >> 8), packed, 0, 0});
    for (int i = 0; globalBits && i < (1 << globalBits); ++i)
        Append(out, {static_cast<uint8_t>(i * 60), 0, static_cast<uint8_t>(255 - i * 60)});
    return out;
}

// An image descriptor of 10 bytes: separator 0x2C, position 0,0, the little-endian size and the
// packed flags. Flags of 0 mean no local table and no interlace.
Bytes Descriptor(uint16_t w, uint16_t h, uint8_t packed = 0)
{
    return {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
            static_cast<uint8_t>(h >> 8), packed};
}

// Deterministic indices below `colours`. For i = 5 it gives (35 + 1) % 4 = 0.
Bytes Pixels(size_t n, uint8_t colours)
{
    Bytes p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>((i * 7 + i / 5) % colours);
    return p;
}

// A graphic control extension. `packed` bit 0 is the transparency flag, the delay is 10, and the
// transparent index sits at offset 6 of the block.
Bytes Gce(uint8_t packed, uint8_t transparent)
{
    return {0x21, 0xF9, 4, packed, 10, 0, transparent, 0};
}

// A plain text extension: 12 header bytes (position, grid size, cell width 8 at offset 11, cell
// height, colours), then one 5-byte text sub-block and the terminator.
const Bytes kPlainText = {0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 5, 'H', 'e', 'l', 'l', 'o', 0};
const Bytes kComment = {0x21, 0xFE, 3, 'k', 'v', 't', 0};
// An application extension whose 11-byte identifier runs from offset 3 to 13. It is followed by a
// 3-byte sub-block of a loop count of 0.
const Bytes kLoop = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};

// A 10 x 8 image of a 4-colour global table with the given blocks before it.
Bytes Gif(const char* version, const Bytes& before, const Bytes& data)
{
    Bytes out = Header(version, 10, 8);
    Append(out, before);
    Append(out, Descriptor(10, 8));
    Append(out, data);
    out.push_back(0x3B);
    return out;
}

// The -1 defaults show a field that `Walk` never filled. The bad fields hold the source's first
// bad mark only.
struct Outcome {
    int result = -1;
    int variant = -1;
    uint64_t readEnd = 0;
    uint64_t goodEnd = 0;
    bool hasBad = false;
    uint64_t badPos = 0, badLen = 0;
};

// All results are read back from the memory source after `Analyse`, not from the walker.
Outcome Walk(const Bytes& data, const TGIFTolerances& tolerances = kGIFTolerances)
{
    CMemoryAnalysisSource src(data);
    CGIFWalker walker(src, kVariants, tolerances);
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

// Each stream is followed by 3000 bytes of 0xFF. A read end equal to the stream's size shows that
// the walk stopped at the 0x3B trailer and never touched the tail.
TEST(GifWalk, SoundStreams)
{
    const Bytes image = EncodeLiterals(Pixels(80, 4), 2, 2);
    Bytes twoImages = Header("GIF89a", 10, 8);
    Append(twoImages, Gce(1, 3));
    // The local table has 2^(2 + 1) = 8 entries, so 24 bytes of table follow. Its data uses m = 3
    // and colour indices up to 7.
    Append(twoImages, Descriptor(10, 8, 0x80 | 2));  // a local table of 8 colours
    for (int i = 0; i < 8; ++i) Append(twoImages, {1, 2, 3});
    Append(twoImages, EncodeLiterals(Pixels(80, 8), 3, 6));
    Append(twoImages, kPlainText);
    twoImages.push_back(0x3B);
    // 5000 literals after one clear: the table fills at 4096 entries and the encoder goes on without
    // clearing it (a deferred clear).
    Bytes full = Header("GIF89a", 100, 50);
    Append(full, Descriptor(100, 50));
    // With `clearEvery` 0 only the leading clear is written. `next` stops at 4096 while the width
    // stays 12 for the rest of the 5000 literals.
    Append(full, EncodeLiterals(Pixels(5000, 4), 2, 0));
    full.push_back(0x3B);
    struct Case {
        const char* name;
        Bytes gif;
        int variant;
    } cases[] = {
        {"87a", Gif("GIF87a", {}, image), kVariants.nGIF87a},
        {"89a with every extension", Gif("GIF89a", [] { Bytes b = kLoop; Append(b, kComment); Append(b, kPlainText); Append(b, Gce(1, 3)); return b; }(), image), kVariants.nGIF89a},
        {"local table, transparency by the local table, plain text after", twoImages, kVariants.nGIF89a},
        {"table full without a clear", full, kVariants.nGIF89a},
        {"data ends without an end code", Gif("GIF89a", {}, EncodeLiterals(Pixels(80, 4), 2, 2, false)), kVariants.nGIF89a},
        {"no image data at all", Gif("GIF89a", {}, {2, 0}), kVariants.nGIF89a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes withTail = c.gif;
        Append(withTail, Bytes(3000, 0xFF));
        const Outcome out = Walk(withTail);
        EXPECT_EQ(out.result, 1);
        EXPECT_FALSE(out.hasBad) << out.badPos;
        EXPECT_EQ(out.variant, c.variant);
        EXPECT_EQ(out.readEnd, c.gif.size());
        EXPECT_EQ(out.goodEnd, c.gif.size());
    }
}

// Each tolerance of the table is what lets its kind of stream through: the walk with the default table
// accepts it, the walk with that one entry switched off refuses it.
TEST(GifWalk, EachToleranceOfTheTableIsConsulted)
{
    // Returns only the verdict, which is all the tolerance comparison needs.
    auto walk = [](const Bytes& file, const TGIFTolerances& tolerances) {
        CMemoryAnalysisSource src(file);
        return CGIFWalker(src, kVariants, tolerances).Analyse();
    };
    // Like `Gif`, but `globalBits` picks the global table. 0 leaves the stream with no colour
    // table at all.
    auto stream = [](int globalBits, const Bytes& before, const Bytes& data) {
        Bytes out = Header("GIF89a", 10, 8, globalBits);
        Append(out, before);
        Append(out, Descriptor(10, 8));
        Append(out, data);
        out.push_back(0x3B);
        return out;
    };
    Bytes tabbedIdentifier = kLoop;
    tabbedIdentifier[3 + 7] = '\t';  // the identifier's last byte
    const std::vector<ToleranceCase<TGIFTolerances>> cases = {
        {"data without an end code", stream(2, {}, EncodeLiterals(Pixels(80, 4), 2, 2, false)),
         &TGIFTolerances::dataWithoutEndCode},
        {"minimum code size 1, no codes", stream(1, {}, {1, 0}),
         &TGIFTolerances::smallMinimumCodeSizes},
        {"indices without any colour table", stream(0, Gce(1, 200), EncodeLiterals(Pixels(80, 4), 2, 2)),
         &TGIFTolerances::indicesWithoutTable},
        {"application identifier with a tab", stream(2, tabbedIdentifier, EncodeLiterals(Pixels(80, 4), 2, 2)),
         &TGIFTolerances::identifierControlBytes},
        {"a comment block in a GIF87a", Gif("GIF87a", kComment, EncodeLiterals(Pixels(80, 4), 2, 2)),
         &TGIFTolerances::extensionsInGIF87a},
    };
    ExpectEachToleranceConsulted(cases, kGIFTolerances, walk);
}

TEST(GifWalk, FaultsAreMarkedWhereTheyAre)
{
    const Bytes image = EncodeLiterals(Pixels(80, 4), 2, 2);
    const size_t head = Header("GIF89a", 10, 8).size();  // 13 + 12
    const size_t data = head + 10;                         // the code size byte of a lone image
    Bytes codeTooHigh = image;
    // The mask 0x38 selects bits 3 to 5 of the first data byte, which hold the second 3-bit code
    // after the clear.
    codeTooHigh[2] = static_cast<uint8_t>((codeTooHigh[2] & ~0x38) | (7 << 3));  // second code: 7 > next free 6
    Bytes bigIndex = EncodeLiterals(Pixels(80, 8), 3, 6);  // colour indices up to 7 against 4 colours
    struct Case {
        const char* name;
        Bytes gif;
        uint64_t badPos;
        uint64_t badLen;
    } cases[] = {
        {"two graphic controls", Gif("GIF89a", [] { Bytes b = Gce(0, 0); Append(b, Gce(0, 0)); return b; }(), image), head + 9, 1},
        {"transparent index = table size", Gif("GIF89a", Gce(1, 4), image), head + 6, 1},
        {"code size 9", Gif("GIF89a", {}, Bytes{9, 1, 0, 0}), data, 1},
        {"end code after too few pixels", Gif("GIF89a", {}, EncodeLiterals(Pixels(80, 4), 2, 2, true, 1)), 0, 4},
        {"code above the next free entry", Gif("GIF89a", {}, codeTooHigh), data + 2, 4},
        {"colour index beyond the table", Gif("GIF89a", {}, bigIndex), data + 3, 4},
        {"unknown extension label", Gif("GIF89a", Bytes{0x21, 0x77, 0}, image), head + 1, 1},
        {"application identifier of a control byte", Gif("GIF89a", [] { Bytes b = kLoop; b[5] = 1; return b; }(), image), head + 5, 1},
        {"plain text cell width 0", Gif("GIF89a", [] { Bytes b = kPlainText; b[11] = 0; return b; }(), image), head + 11, 1},
        {"reserved descriptor bits", [&] { Bytes g = Gif("GIF89a", {}, image); g[head + 9] = 0x08; return g; }(), head + 9, 1},
    };
    // Every case must be refused and marked bad. Lengths are always compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = Walk(c.gif);
        EXPECT_EQ(out.result, 0);
        ASSERT_TRUE(out.hasBad);
        // A `badPos` of 0 means only the length is checked, as for the early end code, whose case
        // gives no position.
        if (c.badPos) {
            EXPECT_EQ(out.badPos, c.badPos);
        }
        EXPECT_EQ(out.badLen, c.badLen);
    }
    // Without the tolerance, a GIF87a ends at its first extension's introducer.
    TGIFTolerances strict87a = kGIFTolerances;
    strict87a.extensionsInGIF87a = false;
    const Outcome extension = Walk(Gif("GIF87a", kComment, image), strict87a);
    EXPECT_EQ(extension.result, 0);
    EXPECT_EQ(extension.badPos, head);
    EXPECT_EQ(extension.badLen, 1u);
    // With the transparency flag clear the index is not judged.
    EXPECT_EQ(Walk(Gif("GIF89a", Gce(0, 200), image)).result, 1);
    // The header and the logical screen.
    EXPECT_EQ(Walk(Header("GIF89b", 10, 8)).badPos, 3u);
    EXPECT_EQ(Walk(Header("GIF89a", 10, 0)).badPos, 8u);
}

TEST(GifWalk, ErasedSpaceAfterABreakIsNotRead)
{
    // An image whose data breaks off after 20 bytes, followed by 1 MiB of erased (0xFF) space: the first
    // sub-block of 0xFF codes holds codes above the next free entry.
    Bytes gif = Header("GIF89a", 300, 200);
    Append(gif, Descriptor(300, 200));
    // 60000 pixels make data far longer than the 20 bytes kept, so the cut falls inside the first
    // sub-block.
    const Bytes data = EncodeLiterals(Pixels(60000, 4), 2, 2);
    gif.insert(gif.end(), data.begin(), data.begin() + 20);
    const size_t sound = gif.size();
    gif.resize(sound + (1 << 20), 0xFF);
    const Outcome out = Walk(gif);
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.hasBad);
    // Each 0xFF sub-block is a length byte plus 255 bytes. Reading ends within about two of them
    // after the cut, not at the end of the erased megabyte.
    EXPECT_LT(out.readEnd, sound + 2 * 256);
    // The same with a cut right after the header: the 0xFF bytes are neither a block nor the trailer.
    Bytes cut = Header("GIF89a", 300, 200);
    cut.resize(cut.size() + 4096, 0xFF);
    // The walk reads exactly one byte past the header: the 0xFF taken as a block introducer is
    // refused.
    EXPECT_EQ(Walk(cut).readEnd, Header("GIF89a", 300, 200).size() + 1);
}

TEST(GifType, QuickTest)
{
    CQUARMApp app;
    // The GIF type is registered at index 1 of the application's type list.
    CFileType* gif = app.m_types.m_arrTypes.at(1);
    ASSERT_NE(dynamic_cast<CGIFFileType2*>(gif), nullptr);
    const struct {
        Bytes bytes;
        int answer;
    } cases[] = {
        {Header("GIF89a", 10, 8), 0}, {Header("GIF87a", 1, 1), 0}, {Header("GIF89a", 0, 8), 1},
        {Header("GIF89a", 10, 0), 1}, {Header("GIF88a", 10, 8), 1}, {Bytes{'G', 'I', 'F', '8'}, 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // 512 zero bytes come before each header, so the header is checked at offset 512. The
        // zeros at offset 0 must be refused every time.
        Bytes image(512, 0);
        Append(image, c.bytes);
        WriteBytes(dir.File("q.bin"), image);
        CFileEx reader;
        ASSERT_TRUE(reader.Open(FromUtf8(dir.File("q.bin")), CFile::modeRead | CFile::typeBinary, nullptr));
        // A sound header gives 0, while a zero width, a zero height, an unknown version or a bare
        // 4-byte signature gives 1.
        EXPECT_EQ(gif->CheckStart(reader, 512), c.answer);
        EXPECT_NE(gif->CheckStart(reader, 0), 0);
    }
}

std::vector<TPicture> ToolGifs(const TempDir& dir, int var87, int var89)
{
    std::vector<TPicture> out;
    // Without any of the three tools no pictures are made, and the vector comes back empty.
    if (!RequireTool("/usr/bin/convert") || !RequireTool("/usr/bin/gifsicle") || !RequireTool("/usr/bin/python3"))
        return out;
    // A fixed seed makes the fractal, and so each file, repeat from run to run.
    const std::string im = "/usr/bin/convert -seed 5 -size 120x90 plasma:fractal ";
    out.push_back({"im.gif", MakeWithTool(dir, "im.gif", im + "im.gif"), var89});
    out.push_back({"im87.gif", MakeWithTool(dir, "im87.gif", im + "GIF87:im87.gif"), var87});
    out.push_back({"small.gif", MakeWithTool(dir, "small.gif", "/usr/bin/convert -size 33x17 xc:navy -colors 2 small.gif"), var89});
    // `f1.gif` made here is used again for `plain87.gif` and `commented.gif`, and `pil.gif` opens
    // `im.gif`. The order of these steps matters.
    out.push_back({"anim.gif",
                   MakeWithTool(dir, "anim.gif",
                                im + "f1.gif && /usr/bin/convert f1.gif -rotate 180 f2.gif && "
                                     "/usr/bin/gifsicle -O2 --loopcount=forever --comment 'made for kvt' -d 20 f1.gif f2.gif > anim.gif"),
                   var89});
    out.push_back({"pil.gif",
                   MakeWithTool(dir, "pil.gif",
                                "/usr/bin/python3 -c \"from PIL import Image; "
                                "im = Image.open('im.gif').convert('P'); im.info['transparency'] = 3; "
                                "im.save('pil.gif', transparency=3, comment=b'from PIL')\""),
                   var89});
    // GIF87a files holding extension blocks, as encoders of the 87a era wrote their comments: gifsicle's
    // output of a picture without extensions (an 87a file) with a comment block written in after its
    // colour table, and gifsicle's output with a comment labelled 87a.
    Bytes plain87 = MakeWithTool(dir, "plain87.gif", "/usr/bin/gifsicle -O2 f1.gif > plain87.gif");
    EXPECT_EQ(std::string(plain87.begin(), plain87.begin() + 6), "GIF87a");
    // 13 bytes of signature and screen, plus 3 * 2^(n + 1) table bytes when bit 0x80 of byte 10 is
    // set. With n = 7 that is 13 + 768 = 781.
    const size_t afterTable = 13 + ((plain87[10] & 0x80) ? 3u * (2u << (plain87[10] & 7)) : 0u);
    const Bytes comment = {0x21, 0xFE, 11, 'm', 'a', 'd', 'e', ' ', 'b', 'y', ' ', 'k', 'v', 't', 0};
    plain87.insert(plain87.begin() + static_cast<std::ptrdiff_t>(afterTable), comment.begin(), comment.end());
    out.push_back({"gifsicle87-comment.gif", plain87, var87});
    Bytes relabelled = MakeWithTool(dir, "commented.gif", "/usr/bin/gifsicle --comment 'an 87a comment' f1.gif > commented.gif");
    // Byte 4 is the '9' of "GIF89a", so the file now claims version 87a while keeping its comment
    // block.
    relabelled[4] = '7';
    out.push_back({"gifsicle-relabelled87.gif", relabelled, var87});
    return out;
}

TEST(GifTools, FoundAndRecoveredInARawImageAndOnACard)
{
    TempDir dir;
    CQUARMApp probe;
    const auto* registered = dynamic_cast<const CGIFFileType2*>(probe.m_types.m_arrTypes.at(1));
    ASSERT_NE(registered, nullptr);
    std::vector<TPicture> gifs = ToolGifs(dir, registered->m_nVarGIF87a, registered->m_nVarGIF89a);
    ASSERT_EQ(gifs.size(), 7u);
    TGIFTolerances strict87a = kGIFTolerances;
    strict87a.extensionsInGIF87a = false;
    for (const TPicture& p : gifs) {
        SCOPED_TRACE(p.name);
        const Outcome out = Walk(p.bytes);
        EXPECT_EQ(out.result, 1);
        EXPECT_FALSE(out.hasBad) << out.badPos;
        EXPECT_EQ(out.readEnd, p.bytes.size());
        // The 87a files with comments pass only through their tolerance.
        if (p.name.find("87") != std::string::npos && p.name != "im87.gif") {
            EXPECT_EQ(Walk(p.bytes, strict87a).result, 0);
        }
    }
    RawImageBuilder raw(4 << 20, 12);
    // The first picture starts on a sector boundary, 8192 + 512, which is not a multiple of 4096.
    uint64_t offset = 8192 + 512;
    for (TPicture& p : gifs) {
        p.offset = offset;
        raw.Place(offset, p.bytes);
        // The next offset rounds the end plus 3584 down to a sector multiple, leaving a gap of
        // 3073 to 3584 bytes. An end at 9704 gives 13288 / 512 * 512 = 12800, a gap of 3096.
        offset = (offset + p.bytes.size() + 512 * 7) / 512 * 512;
    }
    raw.Write(dir.File("raw.img"));
    ExpectFoundAndRecovered(dir.File("raw.img"), gifs);

    ASSERT_TRUE(MakeQuickFormattedCard(dir, "card.img", 16, gifs));
    ExpectFoundAndRecovered(dir.File("card.img"), gifs);
}

TEST(GifTools, SplitFileIsRebuilt)
{
    TempDir dir;
    CQUARMApp probe;
    const auto* registered = dynamic_cast<const CGIFFileType2*>(probe.m_types.m_arrTypes.at(1));
    ASSERT_NE(registered, nullptr);
    ASSERT_TRUE(RequireTool("/usr/bin/convert"));
    TPicture p{"big.gif", MakeWithTool(dir, "big.gif", "/usr/bin/convert -seed 9 -size 240x180 plasma:fractal big.gif"),
               registered->m_nVarGIF89a};
    // The picture must be large enough to reach past the pieces that `PlaceSplit` is given below.
    ASSERT_GT(p.bytes.size(), 30000u);
    RawImageBuilder raw(2 << 20, 22);
    p.offset = 32 * 1024;
    raw.PlaceSplit(p.offset, p.bytes, {3 * 4096, 0}, {2 * 4096});
    raw.Write(dir.File("split.img"));
    ExpectFoundAndRecovered(dir.File("split.img"), {p});
}

}  // namespace
}  // namespace kvt::test
