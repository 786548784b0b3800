// The PSD walk on documents written here: header and colour-mode rules, resources, layer records and their
// channel data (raw, PackBits, ZIP), tagged blocks of documents and large documents, and lengths that do
// not fit the section that holds them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "base/ResManager.h"
#include "filetypes/psd/PSDFileType.h"
#include "filetypes/psd/PsdTestKit.h"
#include "filetypes/tiff/TIFFFileType.h"
#include "scan/TypeManagers.h"
#include "support/ToleranceCases.h"

namespace kvt::test {
namespace {

PsdLayer RgbLayer(int32_t top, int32_t left, int32_t bottom, int32_t right)
{
    PsdLayer l;
    l.top = top;
    l.left = left;
    l.bottom = bottom;
    l.right = right;
    const uint32_t h = static_cast<uint32_t>(bottom - top), w = static_cast<uint32_t>(right - left);
    for (int16_t id : {-1, 0, 1, 2}) l.channels.push_back({id, RawChannel(h, w)});
    return l;
}

PsdDoc LayeredDoc(uint16_t version = 1)
{
    PsdDoc d;
    d.version = version;
    d.layers = {RgbLayer(0, 0, 4, 4), RgbLayer(1, 1, 3, 4)};
    return d;
}

TEST(PsdWalk, DocumentsAndLargeDocumentsAreWalkedToTheirEnd)
{
    for (uint16_t version : {1, 2}) {
        PsdDoc doc = LayeredDoc(version);
        doc.resources = Be().Text("8BIM").U16(1005).U16(0).U32(3).U8(1).U8(2).U8(3).U8(0).b;
        const std::vector<uint8_t> file = MakePsd(doc);
        const PsdWalk walk = WalkPsd(file);
        EXPECT_EQ(walk.result, 1) << version;
        EXPECT_EQ(walk.readEnd, file.size()) << version;
        EXPECT_EQ(walk.goodEnd, file.size()) << version;
        EXPECT_EQ(walk.variant, version == 2 ? TPSDVariants().nLarge : -1) << version;
    }
}

TEST(PsdWalk, HeaderFieldsAreRejectedAtTheirPlace)
{
    struct Case {
        const char* name;
        size_t offset;  // of the field
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"57 channels", 12, {0, 57}},
        {"width 300001", 18, {0, 0x04, 0x93, 0xE1}},
        {"depth 24", 22, {0, 24}},
        {"colour mode 5", 24, {0, 5}},
        {"version 3", 4, {0, 3}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = MakePsd(PsdDoc());
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<ptrdiff_t>(c.offset));
        const PsdWalk walk = WalkPsd(file);
        EXPECT_EQ(walk.result, 0) << c.name;
        EXPECT_EQ(walk.firstBad.position, c.offset) << c.name;
        EXPECT_EQ(walk.goodEnd, c.offset) << c.name;  // what came before stays good
    }
    // Colour-mode data is skipped by its length in every mode; only a strict table asks an indexed
    // document for exactly its 768-byte colour table.
    PsdDoc indexed;
    indexed.mode = 2;
    indexed.channels = 1;
    indexed.colourData.assign(767, 0);
    TPSDTolerances strict = kPSDTolerances;
    strict.anyColourModeDataLength = false;
    CMemoryAnalysisSource src(MakePsd(indexed));
    const TPSDVariants variants;
    EXPECT_EQ(CPSDWalker(src, variants, strict).Analyse(), 0);
    ASSERT_NE(src.FirstBad(), nullptr);
    EXPECT_EQ(src.FirstBad()->position, 26u);
    const PsdWalk tolerant = WalkPsd(MakePsd(indexed));
    EXPECT_EQ(tolerant.result, 1);
    EXPECT_EQ(tolerant.readEnd, MakePsd(indexed).size());
    indexed.colourData.assign(768, 0);
    EXPECT_EQ(WalkPsd(MakePsd(indexed)).result, 1);
}

TEST(PsdWalk, LargeDocumentsKeepShortLengthsExceptForTheirDataKeys)
{
    // As Photoshop writes a PSB: "8BIM" blocks with 4-byte lengths, and LMsk / Lr16 with 8-byte ones.
    PsdDoc doc = LayeredDoc(2);
    doc.layers[0].blocks = TaggedBlock("8BIM", "luni", {0, 0, 0, 2, 0, 'L', 0, '1'});
    doc.globalBlocks = TaggedBlock("8BIM", "Patt", std::vector<uint8_t>(12, 0));
    const std::vector<uint8_t> lmsk = TaggedBlock("8B64", "LMsk", std::vector<uint8_t>(16, 0), true);
    const std::vector<uint8_t> lr16 = TaggedBlock("8BIM", "Lr16", std::vector<uint8_t>(8, 0), true);
    doc.globalBlocks.insert(doc.globalBlocks.end(), lmsk.begin(), lmsk.end());
    doc.globalBlocks.insert(doc.globalBlocks.end(), lr16.begin(), lr16.end());
    const std::vector<uint8_t> file = MakePsd(doc);
    const PsdWalk walk = WalkPsd(file);
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(walk.readEnd, file.size());

    // In a version-1 document every key, LMsk too, has a 4-byte length.
    PsdDoc small = LayeredDoc(1);
    small.globalBlocks = TaggedBlock("8BIM", "LMsk", std::vector<uint8_t>(16, 0));
    const std::vector<uint8_t> smallFile = MakePsd(small);
    EXPECT_EQ(WalkPsd(smallFile).result, 1);
    EXPECT_EQ(WalkPsd(smallFile).readEnd, smallFile.size());
}

TEST(PsdWalk, ChannelDataOfEveryCompression)
{
    PsdDoc doc;
    PsdLayer layer;
    layer.top = 0, layer.left = 0, layer.bottom = 3, layer.right = 5;
    // Raw; PackBits with three row counts of 6 (a literal run of 5: flag and bytes); ZIP of any length.
    layer.channels.push_back({0, RawChannel(3, 5)});
    std::vector<uint8_t> packed = {0, 1, 0, 6, 0, 6, 0, 6};
    for (int r = 0; r < 3; ++r) packed.insert(packed.end(), {4, 1, 2, 3, 4, 5});
    layer.channels.push_back({1, packed});
    std::vector<uint8_t> zip = {0, 2};
    for (uint8_t b : RandomBytes(37, 3)) zip.push_back(b);
    layer.channels.push_back({2, zip});
    doc.layers = {layer};
    std::vector<uint8_t> file = MakePsd(doc);
    PsdWalk walk = WalkPsd(file);
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(walk.readEnd, file.size());

    // A row count beyond what a row of 5 bytes can pack to is broken.
    PsdDoc bad = doc;
    bad.layers[0].channels[1].data[3] = 11;
    walk = WalkPsd(MakePsd(bad));
    EXPECT_EQ(walk.result, 0);
    EXPECT_TRUE(walk.hasBad);
}

TEST(PsdWalk, NegativeRectanglesAndOverrunLengthsAreFaults)
{
    // Both sides negative: the product is positive, the rectangle is not.
    PsdDoc doc;
    PsdLayer inverted;
    inverted.top = 10, inverted.left = 10, inverted.bottom = 0, inverted.right = 0;
    inverted.channels = {{0, RawChannel(10, 10)}};
    doc.layers = {inverted};
    std::vector<uint8_t> file = MakePsd(doc);
    PsdWalk walk = WalkPsd(file);
    EXPECT_EQ(walk.result, 0);
    EXPECT_EQ(walk.firstBad.length, 16u);
    EXPECT_LE(walk.readEnd, file.size());

    // A layer information length beyond its section, and a channel length beyond the layer information.
    file = MakePsd(LayeredDoc());
    const size_t sectionAt = 26 + 4 + 4;  // after empty colour data and resources
    const size_t infoAt = sectionAt + 4;
    std::vector<uint8_t> overrun = file;
    overrun[infoAt] = 0x7F;
    walk = WalkPsd(overrun);
    EXPECT_EQ(walk.result, 0);
    EXPECT_EQ(walk.firstBad.position, infoAt);
    EXPECT_LE(walk.readEnd, file.size());

    std::vector<uint8_t> channel = file;
    const size_t firstLength = infoAt + 4 + 2 + 16 + 2 + 2;  // first channel's length field
    channel[firstLength] = 0x40;
    walk = WalkPsd(channel);
    EXPECT_EQ(walk.result, 0);
    EXPECT_EQ(walk.firstBad.position, firstLength);

    // Resource blocks that add up to more than their section.
    PsdDoc resources;
    resources.resources = Be().Text("8BIM").U16(1005).U16(0).U32(400).b;
    walk = WalkPsd(MakePsd(resources));
    EXPECT_EQ(walk.result, 0);
}

TEST(PsdWalk, LayerNamePaddingAndBlendKeys)
{
    for (const std::string name : {"abc", "abcd", ""}) {
        PsdDoc doc;
        doc.layers = {RgbLayer(0, 0, 2, 2)};
        doc.layers[0].name = name;
        EXPECT_EQ(WalkPsd(MakePsd(doc)).result, 1) << name;
    }
    PsdDoc doc;
    doc.layers = {RgbLayer(0, 0, 2, 2)};
    for (const char* key : {"mul ", "mron", "scrn"}) {
        doc.layers[0].blend = key;
        EXPECT_EQ(WalkPsd(MakePsd(doc)).result, 1) << key;
    }
    doc.layers[0].blend = "xxxx";
    EXPECT_EQ(WalkPsd(MakePsd(doc)).result, 0);
}

TEST(PsdWalk, AGlobalMaskLongerThanTheFileIsNotSetAsideWhole)
{
    // Found by the fuzzer: 92 bytes whose layer-and-mask section, and the global mask in it, claim about
    // 1.8 GB; the walk set the whole mask aside before reading it (gigabytes of memory, and seconds).
    const char* hex =
        "38425053000100000000000000030000000c0000001000100003000000000000001c3842494d03ed00000000001000000001"
        "00010001000000010001006d756c2000000000006d726f6e000000000000000000000000000000a70c48";
    std::vector<uint8_t> file;
    for (const char* p = hex; p[0] && p[1]; p += 2) file.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    ASSERT_EQ(file.size(), 92u);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const PsdWalk walk = WalkPsd(file);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(walk.result, 0);
    EXPECT_LE(walk.readEnd, file.size());
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
}

// Each tolerance of the table is what lets its kind of document through: the walk with the default table
// accepts it, the walk with that one entry switched off refuses it.
TEST(PsdWalk, EachToleranceOfTheTableIsConsulted)
{
    auto walk = [](const std::vector<uint8_t>& file, const TPSDTolerances& tolerances) {
        CMemoryAnalysisSource src(file);
        const TPSDVariants variants;
        return CPSDWalker(src, variants, tolerances).Analyse();
    };
    auto be32 = [](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
    };

    PsdDoc reversed;
    reversed.layers = {RgbLayer(0, 0, 2, 2)};
    reversed.layers[0].blend = "mron";

    // A layer information length that counts a pad byte which is not there: one layer whose records and
    // channel data add up to an odd size, written with the pad, then the pad taken out of the file and out
    // of the section's length (not the layer information's).
    PsdDoc odd;
    PsdLayer layer = RgbLayer(0, 0, 1, 1);
    layer.channels.erase(layer.channels.begin());
    odd.layers = {layer};
    size_t unpadded = 2 + LayerRecord(layer, false).size();
    for (const PsdChannel& c : layer.channels) unpadded += c.data.size();
    ASSERT_EQ(unpadded % 2, 1u);
    std::vector<uint8_t> unwrittenPad = MakePsd(odd);
    const size_t infoAt = 26 + 4 + 4 + 4;  // no colour data, no resources
    ASSERT_EQ(be32(unwrittenPad, infoAt), unpadded + 1);
    unwrittenPad.erase(unwrittenPad.begin() + static_cast<std::ptrdiff_t>(infoAt + 4 + unpadded));
    unwrittenPad[infoAt - 1] = static_cast<uint8_t>(unwrittenPad[infoAt - 1] - 1);

    // A tagged block of 5 bytes that ends the section: its 3 bytes of padding are not there.
    PsdDoc cutPadding;
    cutPadding.globalBlocks = Be().Text("8BIM").Text("Patt").U32(5).Bytes({1, 2, 3, 4, 5}).b;

    // Merged image data stored ZIP-compressed.
    PsdDoc flat;
    std::vector<uint8_t> zip = MakePsd(flat);
    zip[zip.size() - 4 * 4 * 3 - 1] = 2;

    // A 32-bit RGB document with the 112 bytes of colour-mode data that Photoshop writes for it.
    PsdDoc deep;
    deep.depth = 32;
    deep.colourData.assign(112, 0);
    deep.colourData[3] = 1;
    // A resource block signed "MeSa" (ImageReady) between two "8BIM" blocks.
    PsdDoc mesa;
    mesa.resources = Resource("8BIM", 0x03ED, std::vector<uint8_t>(16, 1));
    const std::vector<uint8_t> other = Resource("MeSa", 0x1B58, {1, 2, 3});
    const std::vector<uint8_t> last = Resource("8BIM", 0x0421, std::vector<uint8_t>(13, 2));
    mesa.resources.insert(mesa.resources.end(), other.begin(), other.end());
    mesa.resources.insert(mesa.resources.end(), last.begin(), last.end());

    const std::vector<ToleranceCase<TPSDTolerances>> cases = {
        {"blend key written byte-reversed", MakePsd(reversed), &TPSDTolerances::reversedBlendKeys},
        {"112 bytes of colour-mode data in RGB", MakePsd(deep), &TPSDTolerances::anyColourModeDataLength},
        {"a resource block signed MeSa", MakePsd(mesa), &TPSDTolerances::otherResourceSignatures},
        {"layer information pad byte not written", unwrittenPad, &TPSDTolerances::unwrittenLayerInfoPad},
        {"tagged block padding cut by the section", MakePsd(cutPadding), &TPSDTolerances::paddingCutBySection},
        {"ZIP-compressed merged image", zip, &TPSDTolerances::unmeasuredZipImage},
    };
    ExpectEachToleranceConsulted(cases, kPSDTolerances, walk);
    // The limits come from the table too: the same document passes or not by its channel limit.
    TPSDTolerances fewChannels = kPSDTolerances;
    fewChannels.maxChannels = 2;
    EXPECT_EQ(walk(MakePsd(flat), fewChannels), 0);
}

TEST(PsdWalk, RandomBytesBehindAHeaderNeverCrash)
{
    const std::vector<uint8_t> good = MakePsd(LayeredDoc());
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        std::vector<uint8_t> file = good;
        const std::vector<uint8_t> noise = RandomBytes(8, seed);
        // Damage a few bytes after the header, where the lengths are.
        for (size_t i = 0; i < noise.size(); ++i) file[26 + (seed * 7 + i * 13) % (file.size() - 26)] = noise[i];
        const PsdWalk walk = WalkPsd(file);
        EXPECT_LE(walk.readEnd, file.size()) << seed;
    }
}

TEST(PsdWalk, CameraRawAndLargeDocumentNamesAreKept)
{
    class Types : public CFileTypeManager {
    public:
        void RegisterTypes(CResManager* texts) override
        {
            psd = Create<CPSDFileType2>(this, texts);
            tiff = Create<CTIFFFileType2>(this, texts);
        }
        CPSDFileType2* psd = nullptr;
        CTIFFFileType2* tiff = nullptr;
    } types;
    CResManager texts;
    types.Initialize(&texts);
    const struct {
        const CFileType* type;
        std::u16string in, out;
    } cases[] = {
        {types.psd, u"\\Art\\poster.psb", u"\\Art\\poster.psb"},
        {types.psd, u"\\Art\\poster.PSD", u"\\Art\\poster.PSD"},
        {types.psd, u"\\Art\\poster.dat", u"\\Art\\poster.PSD"},
        {types.tiff, u"\\DCIM\\IMG_0001.CR2", u"\\DCIM\\IMG_0001.CR2"},
        {types.tiff, u"\\DCIM\\DSC_0001.nef", u"\\DCIM\\DSC_0001.nef"},
        {types.tiff, u"\\DCIM\\a.DNG", u"\\DCIM\\a.DNG"},
        {types.tiff, u"\\DCIM\\a.ARW", u"\\DCIM\\a.ARW"},
        {types.tiff, u"\\DCIM\\a.tif", u"\\DCIM\\a.tif"},
        {types.tiff, u"\\DCIM\\a.jpg", u"\\DCIM\\a.TIFF"},
        {types.tiff, u"\\DCIM\\a.psb", u"\\DCIM\\a.TIFF"},
    };
    for (const auto& c : cases) {
        std::u16string name = c.in;
        c.type->FixExtension(name);
        EXPECT_TRUE(name == c.out);
    }
}

}  // namespace
}  // namespace kvt::test
