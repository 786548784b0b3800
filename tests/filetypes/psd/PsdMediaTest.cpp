// Photoshop documents written by ImageMagick (raw, PackBits and ZIP layers, 8 and 16 bits, CMYK, grey,
// indexed, large documents): each is walked to its exact end, found in a raw image among random bytes and
// on a FAT card made by mkfs.fat and mtools, and recovered byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filetypes/psd/PsdTestKit.h"
#include "platform/Text.h"
#include "support/MediaTools.h"
#include "support/RawImage.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

// Serves both as a tool that must exist and as the first word of every recipe command.
const char* const kConvert = "/usr/bin/convert";  // ImageMagick 6

// Name is the file's name inside s_dir, which the FAT test reuses for mcopy and mdel; bytes are
// read back after the tool writes the file.
struct ToolFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

class PsdMedia : public ::testing::Test {
protected:
    // Builds every fixture once for the whole suite. The directory and list are allocated before
    // any check, so TearDownTestSuite can delete them even after an early return. Any missing tool
    // or failing command records s_missing and stops, leaving s_files partly filled; SetUp then
    // fails each test with that reason.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_files = new std::vector<ToolFile>;
        for (const char* tool : {kConvert, "mkfs.fat", "mcopy", "mdel", "mmd"})
            if (!HaveTool(tool)) {
                s_missing = tool;
                return;
            }
        const std::string d = s_dir->Path() + "/";
        const std::string im = kConvert;
        const std::string src = Quote(d + "src.png");
        // A background picture and two layers placed at offsets, one with transparency.
        const std::string layers = " \\( -size 50x30 xc:green -repage +20+10 \\) \\( -size 40x40 plasma:fractal "
                                   "-alpha set -channel A -evaluate set 60% +channel -repage +70+30 \\) ";
        // src.png must come first, because every later recipe reads it as its input.
        const std::vector<std::pair<std::string, std::string>> recipes = {
            {"src.png", im + " -size 120x80 gradient:red-blue " + src},
            {"raw8.psd", im + " " + src + " -depth 8 -compress none " + Quote(d + "raw8.psd")},
            {"rle8.psd", im + " " + src + " -depth 8 -compress RLE " + Quote(d + "rle8.psd")},
            {"layers8.psd", im + " " + src + " -depth 8" + layers + Quote(d + "layers8.psd")},
            {"ziplayers8.psd", im + " " + src + " -depth 8" + layers + "-compress zip " + Quote(d + "ziplayers8.psd")},
            {"layers16.psd", im + " " + src + " -depth 16" + layers + Quote(d + "layers16.psd")},
            {"rle16.psd", im + " " + src + " -depth 16 " + Quote(d + "rle16.psd")},
            {"cmyk8.psd", im + " " + src + " -depth 8 -colorspace CMYK " + Quote(d + "cmyk8.psd")},
            {"cmyk16.psd", im + " " + src + " -depth 16 -colorspace CMYK " + Quote(d + "cmyk16.psd")},
            {"grey.psd", im + " " + src + " -depth 8 -colorspace gray " + Quote(d + "grey.psd")},
            {"indexed.psd", im + " " + src + " -depth 8 -colors 16 -type Palette " + Quote(d + "indexed.psd")},
            {"large8.psb", im + " " + src + " -depth 8" + layers + "PSB:" + Quote(d + "large8.psb")},
            {"large16.psb", im + " " + src + " -depth 16" + layers + "PSB:" + Quote(d + "large16.psb")},
        };
        for (const auto& [name, command] : recipes) {
            if (RunCommand(command) != 0) {
                s_missing = "a working recipe for " + name;
                return;
            }
            // The source picture is only an input and is never itself walked or recovered.
            if (name != "src.png") s_files->push_back({name, ReadBytes(d + name)});
        }
        // ImageMagick's document as other writers extend it: 112 bytes of colour-mode data in RGB mode (as
        // Photoshop writes for 32-bit documents), and image resources signed other than "8BIM".
        const std::vector<uint8_t> rle8 = ReadBytes(d + "rle8.psd");
        // Reads a big-endian 32-bit value at a byte offset, matching the byte order of the
        // document's length fields.
        auto be32 = [](const std::vector<uint8_t>& b, size_t at) {
            return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
        };
        auto setBe32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        };
        // The colour-mode data length sits at offset 26, after 4 signature, 2 version, 6 reserved,
        // 2 channel, 4 height, 4 width, 2 depth and 2 mode bytes. A zero there puts the resource
        // length at 30, which the later edits rely on. The size guard keeps these reads in bounds.
        if (rle8.size() < 40 || be32(rle8, 26) != 0) {
            s_missing = "an RGB document without colour-mode data from ImageMagick";
            return;
        }
        std::vector<uint8_t> deep = rle8;
        std::vector<uint8_t> modeData(112, 0);
        modeData[3] = 1;
        // The 112 bytes go right after the length field, so the resource section and everything
        // after it shift by 112.
        deep.insert(deep.begin() + 30, modeData.begin(), modeData.end());
        setBe32(deep, 26, 112);
        std::vector<uint8_t> signed2 = rle8;
        // This is valid only because the colour data is empty, so the resource section's data
        // starts at 34 and ends at 34 + resources.
        const uint32_t resources = be32(rle8, 30);
        std::vector<uint8_t> blocks;
        // Each block is 4 + 2 + 2 + 4 header bytes plus 5 data bytes padded to 6, so 18 bytes. The
        // five blocks add 90 bytes, and the section length grows by exactly that.
        for (const char* sig : {"MeSa", "AgHg", "PHUT", "DCSR", "8B64"}) {
            const std::vector<uint8_t> block = Resource(sig, 0x0FA0, {1, 2, 3, 4, 5});
            blocks.insert(blocks.end(), block.begin(), block.end());
        }
        signed2.insert(signed2.begin() + 34 + resources, blocks.begin(), blocks.end());
        setBe32(signed2, 30, resources + static_cast<uint32_t>(blocks.size()));
        // Both edited documents are also written to disk, so the FAT test can copy them by name
        // like the tool-made ones.
        for (const auto& [name, bytes] : {std::pair{std::string("colour-data-112.psd"), deep},
                                          std::pair{std::string("resource-signatures.psd"), signed2}}) {
            WriteBytes(d + name, bytes);
            s_files->push_back({name, bytes});
        }
    }
    static void TearDownTestSuite()
    {
        delete s_files;
        delete s_dir;
    }
    void SetUp() override
    {
        // A tool that is missing fails loudly: the fixtures must be made by the real tools.
        ASSERT_TRUE(s_missing.empty()) << "missing " << s_missing;
        // A fixture of 100 bytes or fewer means a recipe produced something unusable.
        for (const ToolFile& f : *s_files) ASSERT_GT(f.bytes.size(), 100u) << f.name;
    }

    static TempDir* s_dir;
    static std::vector<ToolFile>* s_files;
    static std::string s_missing;
};

TempDir* PsdMedia::s_dir = nullptr;
std::vector<ToolFile>* PsdMedia::s_files = nullptr;
std::string PsdMedia::s_missing;

// Each fixture must walk successfully (result 1) and consume exactly its bytes with no bad mark.
// Only the .psb names may report the large variant; every other name reports -1.
TEST_F(PsdMedia, EveryToolFileIsWalkedToItsExactEnd)
{
    for (const ToolFile& f : *s_files) {
        const PsdWalk walk = WalkPsd(f.bytes);
        EXPECT_EQ(walk.result, 1) << f.name;
        EXPECT_EQ(walk.readEnd, f.bytes.size()) << f.name;
        EXPECT_FALSE(walk.hasBad) << f.name;
        const bool large = f.name.find(".psb") != std::string::npos;
        EXPECT_EQ(walk.variant, large ? TPSDVariants().nLarge : -1) << f.name;
    }
}

// The extended documents pass only through the walk's tolerances for them.
TEST_F(PsdMedia, ExtendedDocumentsPassOnlyByTheirTolerances)
{
    // Each extended document is paired with a pointer to the one tolerance member that should be
    // its only way through.
    const std::pair<const char*, bool TPSDTolerances::*> cases[] = {
        {"colour-data-112.psd", &TPSDTolerances::anyColourModeDataLength},
        {"resource-signatures.psd", &TPSDTolerances::otherResourceSignatures},
    };
    for (const auto& [name, tolerance] : cases) {
        const ToolFile* file = nullptr;
        for (const ToolFile& f : *s_files)
            if (f.name == name) file = &f;
        ASSERT_NE(file, nullptr) << name;
        // Starts from the default tolerances and switches off only that member. The strict walk
        // must then reject the document (0), while the default walk still accepts it.
        TPSDTolerances strict = kPSDTolerances;
        strict.*tolerance = false;
        CMemoryAnalysisSource src(file->bytes);
        const TPSDVariants variants;
        EXPECT_EQ(CPSDWalker(src, variants, strict).Analyse(), 0) << name;
        EXPECT_EQ(WalkPsd(file->bytes).result, 1) << name;
    }
}

TEST_F(PsdMedia, FoundAmongRandomBytesInARawImageAndRecoveredByteExact)
{
    RawImageBuilder image(64 * 1024, 23);
    std::vector<uint64_t> offsets;
    uint64_t at = 2 * 4096;
    for (const ToolFile& f : *s_files) {
        image.Place(at, f.bytes);
        offsets.push_back(at);
        // The next start leaves at least two 4096-byte blocks after the document and is rounded up
        // to a block boundary. For example, a start of 8192 with 5000 bytes gives (8192 + 5000 +
        // 8192 + 4095) / 4096 * 4096 = 24576.
        at = (at + f.bytes.size() + 4096 * 2 + 4095) / 4096 * 4096;
    }
    // The random tail follows the last document, so its end is not the end of the image.
    image.Place(at, RandomBytes(30000, 24));
    TempDir dir;
    image.Write(dir.File("raw.img"));

    const std::vector<RecoveredItem> items = ScanAndRecoverAll(dir.File("raw.img"));
    for (size_t i = 0; i < s_files->size(); ++i) {
        const RecoveredItem* hit = nullptr;
        for (const RecoveredItem& item : items)
            if (item.found.offset == offsets[i]) hit = &item;
        ASSERT_NE(hit, nullptr) << (*s_files)[i].name;
        EXPECT_EQ(hit->found.size, (*s_files)[i].bytes.size()) << (*s_files)[i].name;
        EXPECT_TRUE(hit->bytes == (*s_files)[i].bytes) << (*s_files)[i].name;
    }
}

TEST_F(PsdMedia, OnAFatCardDeletedDocumentsAreFoundByContentAndALargeDocumentKeepsItsName)
{
    TempDir dir;
    const std::string card = dir.File("card.img");
    // FAT32 with 512-byte clusters: a card of 40 MB.
    ASSERT_EQ(RunCommand("mkfs.fat -F 32 -s 1 -C " + Quote(card) + " 40000 >/dev/null"), 0);
    ASSERT_EQ(RunCommand("mmd -i " + Quote(card) + " ::/ART"), 0);
    // Poster.psb is a second copy of large8.psb that is never deleted, so it stays listed under
    // its long name.
    ASSERT_EQ(RunCommand("mcopy -i " + Quote(card) + " " + Quote(s_dir->File("large8.psb")) + " ::/ART/Poster.psb"),
              0);
    for (const ToolFile& f : *s_files)
        ASSERT_EQ(RunCommand("mcopy -i " + Quote(card) + " " + Quote(s_dir->File(f.name)) + " ::/ART/"), 0);
    // Only the copies under the fixtures' own names are deleted; Poster.psb remains.
    for (const ToolFile& f : *s_files) ASSERT_EQ(RunCommand("mdel -i " + Quote(card) + " ::/ART/" + f.name), 0);

    const std::vector<RecoveredItem> items = ScanAndRecoverAll(card);
    bool posterFound = false;
    for (const RecoveredItem& item : items)
        if (item.found.longName == u"\\ART\\Poster.psb") {
            posterFound = true;
            EXPECT_TRUE(item.bytes == ReadBytes(s_dir->File("large8.psb")));
        }
    EXPECT_TRUE(posterFound) << "the large document is listed under its own name";
    for (const ToolFile& f : *s_files) {
        bool found = false;
        // Each fixture needs a deleted item with identical bytes. The live Poster.psb cannot stand
        // in for the deleted large8.psb, because its deleted flag is not set.
        for (const RecoveredItem& item : items) found = found || (item.found.deleted && item.bytes == f.bytes);
        EXPECT_TRUE(found) << f.name << " recovered byte-exact";
    }
}

}  // namespace
}  // namespace kvt::test
