// TIFF files written by libtiff, ImageMagick and PIL: each is walked to its exact end, found in a raw image
// among random bytes and on a FAT card made by mkfs.fat and mtools, and recovered byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filetypes/tiff/TiffTestKit.h"
#include "platform/Text.h"
#include "support/MediaTools.h"
#include "support/RawImage.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

const char* const kConvert = "/usr/bin/convert";  // ImageMagick 6
const char* const kPython = "/usr/bin/python3";   // the interpreter that has PIL

struct ToolFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

class TiffMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_files = new std::vector<ToolFile>;
        for (const char* tool : {kConvert, "tiffcp", kPython, "exiftool", "mkfs.fat", "mcopy", "mdel", "mmd"})
            if (!HaveTool(tool)) {
                s_missing = tool;
                return;
            }
        const std::string d = s_dir->Path() + "/";
        const std::string src = Quote(d + "src.ppm");
        const std::string plain = Quote(d + "plain.tif");
        const std::vector<std::pair<std::string, std::string>> recipes = {
            {"src.ppm", std::string(kConvert) + " -size 150x90 gradient:navy-orange -depth 8 " + src},
            {"plain.tif", std::string(kConvert) + " " + src + " -compress none " + plain},
            {"mm_lzw.tif", "tiffcp -B -c lzw " + plain + " " + Quote(d + "mm_lzw.tif")},
            {"mm_packbits.tif", "tiffcp -B -c packbits " + plain + " " + Quote(d + "mm_packbits.tif")},
            {"ii_zip_tiles.tif", "tiffcp -L -c zip -t " + plain + " " + Quote(d + "ii_zip_tiles.tif")},
            {"jpeg.tif", "tiffcp -c jpeg -r 16 " + plain + " " + Quote(d + "jpeg.tif")},
            {"two_pages.tif", "tiffcp " + plain + " " + Quote(d + "ii_zip_tiles.tif") + " " + Quote(d + "two_pages.tif")},
            {"im_rgba.tif", std::string(kConvert) + " " + src + " -alpha set -channel A -evaluate set 50% " +
                                Quote(d + "im_rgba.tif")},
            {"im_cmyk.tif", std::string(kConvert) + " " + src + " -colorspace CMYK " + Quote(d + "im_cmyk.tif")},
            {"im_palette.tif", std::string(kConvert) + " " + src + " -colors 16 -type Palette " +
                                   Quote(d + "im_palette.tif")},
            {"pil.tif", std::string(kPython) + " -c \"from PIL import Image; import sys; d=sys.argv[1]; "
                                               "im=Image.open(d+'src.ppm'); im.save(d+'pil.tif'); "
                                               "im.convert('RGBA').save(d+'pil_rgba.tif', compression='tiff_lzw'); "
                                               "im.convert('CMYK').save(d+'pil_cmyk.tif'); "
                                               "im.convert('P').save(d+'pil_palette.tif')\" " + Quote(d)},
            // Codecs newer than the walk's table: the file's end comes from its strips whatever the codec.
            {"lzma.tif", "tiffcp -c lzma " + plain + " " + Quote(d + "lzma.tif")},
            {"zstd.tif", "tiffcp -c zstd " + plain + " " + Quote(d + "zstd.tif")},
            {"webp.tif", "tiffcp -c webp " + plain + " " + Quote(d + "webp.tif")},
            // tifffile: floating-point samples with SampleFormat; reduced images as SubIFDs, the first linked
            // to the second as its next directory (so the second is reached twice); SampleFormat given once
            // for three samples and a DateTime of 17 characters, declared as tifffile's extra tags.
            {"tf_float.tif", std::string(kPython) + " -c \"import sys, numpy, tifffile; d=sys.argv[1]; "
                                 "r=numpy.random.RandomState(1); rgb=r.randint(0, 255, (40, 60, 3)).astype('uint8'); "
                                 "tifffile.imwrite(d+'tf_float.tif', r.rand(3, 30, 20).astype('float32'), "
                                 "photometric='rgb', planarconfig='separate'); "
                                 "t=tifffile.TiffWriter(d+'tf_subifds.tif'); "
                                 "t.write(rgb, photometric='rgb', subifds=2); "
                                 "t.write(rgb[::2, ::2], photometric='rgb', subfiletype=1); "
                                 "t.write(rgb[::4, ::4], photometric='rgb', subfiletype=1); t.close(); "
                                 "tifffile.imwrite(d+'tf_once.tif', rgb, photometric='rgb', "
                                 "extratags=[(339, 'H', 1, 1, True), (306, 's', 0, '2024:01:02 03:04', True)])\" " +
                                 Quote(d)},
            // Exif and GPS directories added after the picture, as a photo tool writes them.
            {"exif.tif", "cp " + Quote(d + "pil.tif") + " " + Quote(d + "exif.tif") +
                             " && exiftool -q -overwrite_original -Make=Canon -DateTimeOriginal='2024:01:02 03:04:05'"
                             " -GPSLatitude=47.5 -GPSLatitudeRef=N -UserComment='a comment' " + Quote(d + "exif.tif")},
        };
        for (const auto& [name, command] : recipes)
            if (RunCommand(command) != 0) {
                s_missing = "a working recipe for " + name;
                return;
            }
        for (const char* name : {"plain.tif", "mm_lzw.tif", "mm_packbits.tif", "ii_zip_tiles.tif", "jpeg.tif",
                                 "two_pages.tif", "im_rgba.tif", "im_cmyk.tif", "im_palette.tif", "pil.tif",
                                 "pil_rgba.tif", "pil_cmyk.tif", "pil_palette.tif", "exif.tif", "lzma.tif", "zstd.tif",
                                 "webp.tif", "tf_float.tif", "tf_subifds.tif", "tf_once.tif"})
            s_files->push_back({name, ReadBytes(d + name)});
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
        for (const ToolFile& f : *s_files) ASSERT_GT(f.bytes.size(), 100u) << f.name;
    }

    static TempDir* s_dir;
    static std::vector<ToolFile>* s_files;
    static std::string s_missing;
};

TempDir* TiffMedia::s_dir = nullptr;
std::vector<ToolFile>* TiffMedia::s_files = nullptr;
std::string TiffMedia::s_missing;

TEST_F(TiffMedia, EveryToolFileIsWalkedToItsExactEnd)
{
    for (const ToolFile& f : *s_files) {
        const TiffWalk walk = WalkTiff(f.bytes);
        EXPECT_EQ(walk.result, 1) << f.name;
        EXPECT_EQ(walk.end, f.bytes.size()) << f.name;
        EXPECT_TRUE(QuickTiff(f.bytes)) << f.name;
    }
}

// The files of newer codecs and of tifffile's layouts are the ones that the table as TIFF 6.0 states it
// would cut: each passes only through the walk's tolerances.
TEST_F(TiffMedia, NewerCodecsAndTifffileLayoutsPassOnlyByTheTolerances)
{
    const TTIFFTolerances strict = StrictTagTable();
    int checked = 0;
    for (const ToolFile& f : *s_files) {
        if (f.name != "lzma.tif" && f.name != "zstd.tif" && f.name != "webp.tif" && f.name != "tf_subifds.tif" &&
            f.name != "tf_once.tif")
            continue;
        ++checked;
        EXPECT_EQ(WalkTiff(f.bytes, strict).result, 0) << f.name;
        EXPECT_EQ(WalkTiff(f.bytes).result, 1) << f.name;
    }
    EXPECT_EQ(checked, 5);
}

TEST_F(TiffMedia, FoundAmongRandomBytesInARawImageAndRecoveredByteExact)
{
    RawImageBuilder image(64 * 1024, 17);
    std::vector<uint64_t> offsets;
    uint64_t at = 3 * 4096;
    for (const ToolFile& f : *s_files) {
        image.Place(at, f.bytes);
        offsets.push_back(at);
        at = (at + f.bytes.size() + 4096 * 3 + 4095) / 4096 * 4096;
    }
    const std::vector<uint8_t> tail = RandomBytes(20000, 18);
    image.Place(at, tail);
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
        EXPECT_EQ(ToUtf8(hit->found.longName).substr(ToUtf8(hit->found.longName).size() - 5), ".TIFF");
    }
}

TEST_F(TiffMedia, OnAFatCardLiveRawFilesKeepTheirNamesAndDeletedTiffsAreFoundByContent)
{
    TempDir dir;
    const std::string card = dir.File("card.img");
    const std::string dng = dir.File("IMG_0001.CR2");
    WriteBytes(dng, MakeDngLike(300000));
    // FAT32 with 512-byte clusters: a card of 40 MB.
    ASSERT_EQ(RunCommand("mkfs.fat -F 32 -s 1 -C " + Quote(card) + " 40000 >/dev/null"), 0);
    ASSERT_EQ(RunCommand("mmd -i " + Quote(card) + " ::/DCIM"), 0);
    ASSERT_EQ(RunCommand("mcopy -i " + Quote(card) + " " + Quote(dng) + " ::/DCIM/IMG_0001.CR2"), 0);
    for (const ToolFile& f : *s_files)
        ASSERT_EQ(RunCommand("mcopy -i " + Quote(card) + " " + Quote(s_dir->File(f.name)) + " ::/DCIM/"), 0);
    // The pictures are deleted; the camera raw file stays.
    for (const ToolFile& f : *s_files) ASSERT_EQ(RunCommand("mdel -i " + Quote(card) + " ::/DCIM/" + f.name), 0);

    const std::vector<RecoveredItem> items = ScanAndRecoverAll(card);
    const std::vector<uint8_t> dngBytes = ReadBytes(dng);
    bool rawFound = false;
    for (const RecoveredItem& item : items)
        if (item.found.longName == u"\\DCIM\\IMG_0001.CR2") {
            rawFound = true;
            EXPECT_TRUE(item.bytes == dngBytes);
        }
    EXPECT_TRUE(rawFound) << "the raw file is listed under its own name";
    for (const ToolFile& f : *s_files) {
        bool found = false;
        for (const RecoveredItem& item : items) found = found || item.bytes == f.bytes;
        EXPECT_TRUE(found) << f.name << " recovered byte-exact";
    }
}

}  // namespace
}  // namespace kvt::test
