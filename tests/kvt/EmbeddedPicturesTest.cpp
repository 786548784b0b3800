// Camera JPEGs carry a small JPEG of themselves, the Exif thumbnail, inside their APP1 segment. Made here by
// ImageMagick and exiftool and put on cards made by mkfs.fat and mtools (live, deleted, quick-formatted) and
// in a raw image, then recovered with `kvt` with the fast sweep on and off and the embedded-files option on
// and off. Every photo comes back whole, once, under its own name; a thumbnail only with the embedded-files
// option and where the sweep probes its first byte, whole, named after its photo; nothing else comes back
// (no thumbnail cut short, none under its photo's name).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/RawImage.h"
#include "kvt/RecoveredFiles.h"
#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

namespace fs = std::filesystem;

struct Photo {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> thumbnail;
    size_t thumbnailAt = 0;  // offset of the thumbnail's SOI in the photo
};

// A photo from ImageMagick with an Exif thumbnail written by exiftool, whose SOI lies a multiple of `align`
// bytes into the photo: an image description of the right length moves the thumbnail (exiftool writes it
// after the directories). `camera`: no JFIF segment, the file starts with its Exif APP1 as a camera's does.
void MakePhoto(const TempDir& dir, const std::string& name, int seed, size_t align, bool camera, Photo& photo)
{
    const std::string base = dir.File(name + ".base.jpg"), thumb = dir.File(name + ".thumb.jpg"),
                      out = dir.File(name);
    MustRun("convert -size 640x480 -seed " + std::to_string(seed) + " plasma:fractal -quality 90 " +
            ShellQuote(base));
    MustRun("convert -size 160x120 -seed " + std::to_string(seed + 1) + " plasma:fractal -quality 80 " +
            ShellQuote(thumb));
    photo.name = name;
    photo.thumbnail = ReadBytes(thumb);
    ASSERT_GT(photo.thumbnail.size(), 512u);
    size_t pad = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        std::string command = "cp " + ShellQuote(base) + " " + ShellQuote(out) + " && exiftool -q -overwrite_original";
        if (camera) command += " -JFIF:all=";
        if (pad > 0) command += " -ImageDescription=" + std::string(pad, 'x');
        MustRun(command + " -Make=SONY -Model=DSC-RX100 " + ShellQuote("-ThumbnailImage<=" + thumb) + " " +
                ShellQuote(out));
        photo.bytes = ReadBytes(out);
        const auto at = std::search(photo.bytes.begin(), photo.bytes.end(), photo.thumbnail.begin(),
                                    photo.thumbnail.end());
        ASSERT_NE(at, photo.bytes.end()) << name << ": exiftool wrote no thumbnail";
        photo.thumbnailAt = static_cast<size_t>(at - photo.bytes.begin());
        if (photo.thumbnailAt % align == 0) break;
        pad += align - photo.thumbnailAt % align;
        if (pad > align) pad -= align;
    }
    ASSERT_EQ(photo.thumbnailAt % align, 0u) << name << ": the thumbnail could not be placed";
    ASSERT_EQ(photo.bytes[0], 0xFF);
    ASSERT_EQ(photo.bytes[3], camera ? 0xE1 : 0xE0);
}


enum class Medium { kLiveCard, kDeletedCard, kFormattedCard, kRawImage };

TEST(EmbeddedPictures, ExifThumbnailsComeBackOnlyAsEmbeddedInTheirPhotos)
{
    for (const char* tool : {"convert", "exiftool", "mkfs.fat", "mcopy"})
        ASSERT_EQ(RunTool(std::string("command -v ") + tool).status, 0) << tool << " (scripts/install-deps)";
    TempDir dir;
    // Thumbnails at a sector start inside the photo's first cluster (probed on a card only when every sector
    // is) and at the photo's second cluster (probed by the fast sweep too); one photo keeps its JFIF segment.
    std::vector<Photo> photos(3);
    MakePhoto(dir, "DSC00007.JPG", 11, 512, true, photos[0]);
    MakePhoto(dir, "DSC00008.JPG", 21, 4096, true, photos[1]);
    MakePhoto(dir, "DSC00009.JPG", 31, 512, false, photos[2]);
    if (HasFatalFailure()) return;

    struct Run {
        bool fastScan;
        bool embedded;
    };
    const Run runs[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    const std::string host = std::string(KVT_PROGRAM_DIR) + "/kvt";
    for (const Medium medium : {Medium::kLiveCard, Medium::kDeletedCard, Medium::kFormattedCard, Medium::kRawImage}) {
        const char* what = medium == Medium::kLiveCard      ? "live card"
                           : medium == Medium::kDeletedCard ? "card with the folder deleted"
                           : medium == Medium::kFormattedCard ? "card with the folder deleted, then formatted"
                                                              : "raw image";
        const std::string image = dir.File("medium.img");
        if (medium == Medium::kRawImage) {
            // Photos at 64 KiB steps in random data, where no volume is: every sector is probed.
            RawImageBuilder raw(4 * 1024 * 1024, 7);
            for (size_t i = 0; i < photos.size(); ++i) raw.Place((1 + 8 * i) * 64 * 1024, photos[i].bytes);
            raw.Write(image);
        } else {
            fs::remove(image);
            FatCard card(image, 300 * 1024, "-F 32 -s 8");
            card.MakeFolder("DCIM/100MSDCF");
            for (const Photo& p : photos) card.Put("DCIM/100MSDCF/" + p.name, p.bytes);
            if (medium != Medium::kLiveCard) card.DeleteTree("DCIM/100MSDCF");
            if (medium == Medium::kFormattedCard) card.QuickFormat("-F 32 -s 8");
        }
        for (const Run& run : runs) {
            const std::string options =
                std::string(run.fastScan ? "" : " --no-fast-scan") + (run.embedded ? "" : " --no-embedded");
            SCOPED_TRACE(std::string(what) + ", kvt recover" + options);
            const std::string out = dir.File("out");
            fs::remove_all(out);
            const ToolRun recovered = RunTool("LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " + host +
                                              " recover " + ShellQuote(image) + " " + ShellQuote(out) + " --quiet" +
                                              options);
            ASSERT_EQ(recovered.status, 0) << recovered.output;
            const auto files = FilesBelow(out);
            std::vector<std::string> expected;
            for (const Photo& p : photos) {
                const auto [from, to] = files.equal_range(p.bytes);
                EXPECT_EQ(std::distance(from, to), 1) << p.name << " is not recovered whole, once";
                if (from == to) continue;
                const std::string& path = from->second;
                expected.push_back(path);
                switch (medium) {
                case Medium::kLiveCard:
                case Medium::kDeletedCard:
                    EXPECT_EQ(path, "DCIM/100MSDCF/" + p.name);
                    break;
                case Medium::kFormattedCard:  // the root that named DCIM is gone
                    EXPECT_TRUE(EndsWith(path, "/100MSDCF/" + p.name)) << p.name << " as " << path;
                    break;
                case Medium::kRawImage:
                    EXPECT_EQ(path.rfind("MoreRecoveredFiles/File", 0), 0u) << p.name << " as " << path;
                    break;
                }
                // The sweep probes every sector, or on the card only its cluster starts (4 KiB); outside
                // every volume, in the raw image, the fast sweep too probes every sector.
                const bool probed = !run.fastScan || medium == Medium::kRawImage || p.thumbnailAt % 4096 == 0;
                const auto [tFrom, tTo] = files.equal_range(p.thumbnail);
                if (!run.embedded || !probed) {
                    EXPECT_EQ(std::distance(tFrom, tTo), 0) << "the thumbnail of " << p.name << " as " << tFrom->second;
                    continue;
                }
                EXPECT_EQ(std::distance(tFrom, tTo), 1)
                    << "the thumbnail of " << p.name << " is not recovered whole, once";
                if (tFrom == tTo) continue;
                expected.push_back(tFrom->second);
                EXPECT_EQ(tFrom->second, path.substr(0, path.size() - 4) + "_Embedded1.JPG");
            }
            // Nothing else: no thumbnail cut short, none as a lost file of its own.
            for (const auto& [bytes, path] : files)
                EXPECT_NE(std::find(expected.begin(), expected.end(), path), expected.end())
                    << "also recovered: " << path << ", " << bytes.size() << " bytes";
        }
    }
}

}  // namespace
}  // namespace kvt::test
