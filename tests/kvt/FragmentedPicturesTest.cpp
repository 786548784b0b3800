// Pictures in pieces, as a nearly full card's allocator leaves them and as carving meets them on a raw image or
// a quick-formatted card: `kvt recover` brings each back whole, byte for byte, and one whose continuation is
// gone is listed with a verdict and not counted as recovered. The pictures are made by ImageMagick, the cards
// by mkfs.fat and mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kvt/RecoveredFiles.h"
#include "support/JpegFixtures.h"
#include "support/RawImage.h"
#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

constexpr uint64_t kCluster = 4096;

struct KvtOutput {
    ToolRun run;
    std::multimap<std::vector<uint8_t>, std::string> files;
};

KvtOutput Recover(const std::string& source, const TempDir& dir, const std::string& name)
{
    KvtOutput result;
    const std::string out = dir.File(name);
    result.run = RunTool("LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " + KVT_PROGRAM_DIR + "/kvt recover " +
                         ShellQuote(source) + " " + ShellQuote(out) + " --quiet");
    result.files = FilesBelow(out);
    return result;
}

std::string ScanJson(const std::string& source)
{
    return RunTool("LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " + KVT_PROGRAM_DIR + "/kvt scan " +
                   ShellQuote(source) + " --json --quiet")
        .output;
}

struct Picture {
    std::string name;
    std::vector<uint8_t> bytes;
};

// ImageMagick's plasma fractals compress like photographs; each picture has its own seed.
Picture Make(const TempDir& dir, const std::string& name, const std::string& args)
{
    const std::string path = dir.File(name);
    MustRun("/usr/bin/convert " + args + " " + ShellQuote(path));
    return {name, ReadBytes(path)};
}

// An animated GIF of four frames.
Picture MakeAnimatedGif(const TempDir& dir, const std::string& name)
{
    std::string frames;
    for (int i = 0; i < 4; ++i) {
        const std::string frame = dir.File("frame" + std::to_string(i) + ".gif");
        MustRun("/usr/bin/convert -seed " + std::to_string(70 + i) + " -size 420x320 plasma:fractal " +
                ShellQuote(frame));
        frames += " " + ShellQuote(frame);
    }
    const std::string path = dir.File(name);
    MustRun("/usr/bin/convert -delay 20" + frames + " " + ShellQuote(path));
    return {name, ReadBytes(path)};
}

bool Holds(const KvtOutput& output, const std::vector<uint8_t>& bytes)
{
    return output.files.count(bytes) != 0;
}

size_t Clusters(size_t bytes)
{
    return (bytes + kCluster - 1) / kCluster;
}

// Fills `folder` of the card with `count` files of random bytes (file i of `size(i)` bytes), deletes every other
// one, and clears the allocator's hint of where free clusters begin, so that mtools fills the gaps first, as a
// camera does on a card that files were deleted from.
template <typename Size>
void LeaveGaps(FatCard& card, const std::string& folder, int count, Size size)
{
    std::mt19937 random(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes(size(i));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        card.Put(folder + "/F" + std::to_string(i) + ".BIN", bytes);
    }
    for (int i = 0; i < count; i += 2) card.Delete(folder + "/F" + std::to_string(i) + ".BIN");
    std::fstream image(card.Path(), std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(512 + 492);  // FSInfo's next-free field
    image.write("\xFF\xFF\xFF\xFF", 4);
}

// A raw image of random data with pictures of the compressed formats (JPEG, PNG, GIF, PSD with PackBits rows,
// TIFF with Deflate, LZW and PackBits strips and its directory at the end) cut at cluster boundaries into two
// and three pieces, the pieces in order with random data between them (as carving meets a formatted card):
// each comes back byte for byte. One JPEG's pieces lie 60 clusters apart, further than the
// continuations tried by count: random data that cannot continue its entropy-coded data is passed over
// without a check. A PNG whose second piece was overwritten is listed as broken and not counted.
TEST(FragmentedPictures, SplitPicturesOfARawImageComeBackWhole)
{
    TempDir dir;
    std::vector<Picture> pictures = {
        Make(dir, "a.jpg", "-seed 11 -size 900x700 plasma:fractal -blur 0x1 -quality 92"),
        Make(dir, "b.jpg", "-seed 12 -size 800x600 plasma:fractal -blur 0x1 -quality 90 -sampling-factor 1x1"),
        Make(dir, "c.png", "-seed 13 -size 420x320 plasma:fractal -blur 0x1"),
        Make(dir, "d.png", "-seed 14 -size 460x340 plasma:fractal -blur 0x1 -interlace PNG"),
        MakeAnimatedGif(dir, "e.gif"),
        // A layered document (a merged picture and two layers) with PackBits rows.
        Make(dir, "f.psd", "-seed 18 -size 360x260 plasma:fractal -seed 19 plasma:fractal -seed 20 plasma:fractal "
                           "-compress RLE"),
        // TIFFs as ImageMagick writes them, their directory after the pixel data: Deflate, LZW and PackBits
        // strips.
        Make(dir, "i.tif", "-seed 21 -size 420x320 plasma:fractal -blur 0x1 -compress Zip"),
        Make(dir, "j.tif", "-seed 22 -size 400x300 plasma:fractal -blur 0x1 -compress LZW"),
        Make(dir, "k.tif", "-seed 23 -size 300x200 plasma:fractal -blur 0x1 -compress RLE"),
    };
    // An uncompressed BMP has no check of its pixels: its pieces are joined where its rows continue each
    // other, and it says so.
    const Picture bitmap = Make(dir, "h.bmp", "-seed 19 -size 300x200 plasma:fractal -blur 0x1 -type TrueColor");
    // Nor has a layered document whose channels are stored raw; its plasma is not blurred, so that its rows
    // differ from each other nearly as much as from foreign data, and its merged copy repeats its first layer.
    const Picture document = Make(dir, "l.psd", "-seed 24 -size 320x240 plasma:fractal -seed 25 -size 320x240 "
                                                "plasma:fractal -clone 0 -swap 0,2 -compress None");
    // And an uncompressed TIFF's strips, with its directory after them.
    const Picture strips = Make(dir, "n.tif", "-seed 32 -size 360x280 plasma:fractal -compress None");
    // A run-length bitmap: its runs never pass a row's end, which turns the random clusters of a wide gap
    // away unchecked.
    const Picture runs = Make(dir, "m.bmp", "-seed 26 -size 500x400 plasma:fractal -blur 0x1 -colors 256 -compress RLE");
    const Picture lost = Make(dir, "g.png", "-seed 17 -size 400x300 plasma:fractal -blur 0x1");
    // For each picture: its pieces (in clusters, the last taking the rest) and the random clusters after each
    // piece but the last.
    struct Split {
        std::vector<size_t> pieces;
        std::vector<uint64_t> gaps;
    };
    const std::vector<Split> splits = {
        {{9, 0}, {60}},         // a.jpg: two pieces far apart
        {{5, 7, 0}, {3, 11}},   // b.jpg: three pieces
        {{20, 0}, {40}},        // c.png: further than the continuations tried by count
        {{11, 9, 0}, {4, 2}},   // d.png, interlaced
        {{13, 15, 0}, {5, 9}},  // e.gif, animated
        {{40, 25, 0}, {9, 3}},  // f.psd, PackBits rows
        {{30, 0}, {7}},         // i.tif, Deflate
        {{20, 25, 0}, {6, 12}}, // j.tif, LZW
        {{15, 12, 0}, {3, 8}},  // k.tif, PackBits
    };
    RawImageBuilder image(24 << 20, 29);
    uint64_t at = 16 * kCluster;
    std::vector<uint64_t> starts;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const std::vector<uint8_t>& bytes = pictures[i].bytes;
        const Split& split = splits[i];
        ASSERT_GT(Clusters(bytes.size()), std::accumulate(split.pieces.begin(), split.pieces.end(), size_t{0}))
            << pictures[i].name;
        std::vector<size_t> lengths;
        std::vector<uint64_t> gaps;
        for (size_t p = 0; p < split.pieces.size(); ++p) {
            lengths.push_back(split.pieces[p] * kCluster);
            if (p + 1 < split.pieces.size()) gaps.push_back(split.gaps[p] * kCluster);
        }
        lengths.back() = 0;
        const std::vector<uint64_t> placed = image.PlaceSplit(at, bytes, lengths, gaps);
        starts.push_back(placed.front());
        at = placed.back() + Clusters(bytes.size()) * kCluster + 8 * kCluster;
    }
    const uint64_t bitmapAt = at;
    image.PlaceSplit(bitmapAt, bitmap.bytes, {12 * kCluster, 20 * kCluster, 0}, {30 * kCluster, 5 * kCluster});
    at = bitmapAt + (Clusters(bitmap.bytes.size()) + 45) * kCluster;
    const uint64_t stripsAt = at;
    image.PlaceSplit(stripsAt, strips.bytes, {30 * kCluster, 40 * kCluster, 0}, {5 * kCluster, 12 * kCluster});
    at = stripsAt + (Clusters(strips.bytes.size()) + 30) * kCluster;
    const uint64_t runsAt = at;
    image.PlaceSplit(runsAt, runs.bytes, {20 * kCluster, 0}, {80 * kCluster});
    at = runsAt + (Clusters(runs.bytes.size()) + 90) * kCluster;
    const uint64_t documentAt = at;
    image.PlaceSplit(documentAt, document.bytes, {30 * kCluster, 50 * kCluster, 0}, {6 * kCluster, 14 * kCluster});
    at = documentAt + (Clusters(document.bytes.size()) + 30) * kCluster;
    // The lost PNG's first piece only; what followed it is random data.
    const uint64_t lostAt = at;
    image.Place(lostAt, std::vector<uint8_t>(lost.bytes.begin(), lost.bytes.begin() + 10 * kCluster));
    const std::string path = dir.File("raw.img");
    image.Write(path);

    const KvtOutput output = Recover(path, dir, "out");
    for (const Picture& picture : pictures)
        EXPECT_TRUE(Holds(output, picture.bytes)) << picture.name << " is not back whole\n" << output.run.output;
    EXPECT_TRUE(Holds(output, bitmap.bytes)) << output.run.output;
    EXPECT_TRUE(Holds(output, document.bytes)) << output.run.output;
    EXPECT_TRUE(Holds(output, runs.bytes)) << output.run.output;
    EXPECT_TRUE(Holds(output, strips.bytes)) << output.run.output;
    EXPECT_NE(output.run.output.find("1 file(s) incomplete"), std::string::npos) << output.run.output;

    // Each says how it was rebuilt; the lost one says that it is broken.
    const std::string json = ScanJson(path);
    const auto record = [&](uint64_t offset) {
        const size_t line = json.find("\"offset\":" + std::to_string(offset) + ",");
        return line == std::string::npos ? std::string() : json.substr(line, json.find('\n', line) - line);
    };
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_NE(record(starts[i]).find("\"check\":\"rebuilt from " + std::to_string(splits[i].pieces.size()) +
                                         " pieces, structure verified to its end\""),
                  std::string::npos)
            << pictures[i].name << ": " << record(starts[i]);
    EXPECT_NE(record(runsAt).find("\"check\":\"rebuilt from 2 pieces, structure verified to its end"),
              std::string::npos)
        << record(runsAt);
    for (const uint64_t offset : {bitmapAt, documentAt, stripsAt})
        EXPECT_NE(record(offset).find("\"check\":\"rebuilt from 3 pieces by the likeness of their pixel rows"),
                  std::string::npos)
            << record(offset);
    const std::string lostRecord = record(lostAt);
    EXPECT_NE(lostRecord.find("\"verdict\":\"broken: its structure holds up to byte "), std::string::npos) << json;
    EXPECT_NE(lostRecord.find("\"check\":\"broken: "), std::string::npos) << lostRecord;
}

// A card filled with spacer files, every other one deleted, pictures copied into the gaps (so that each lies
// in pieces around live files), some of them deleted and a folder of them deleted: every picture comes back
// byte for byte under its name; after a quick format, which leaves no cluster chain, they come back by
// content.
TEST(FragmentedPictures, AFullCardsPicturesInPiecesComeBackDeletedAndAfterAQuickFormat)
{
    TempDir dir;
    FatCard card(dir.File("card.img"), 300 * 1024, "-F 32 -s 8");
    card.MakeFolder("DCIM/100TEST");
    card.MakeFolder("GONE");
    card.MakeFolder("SPACE");
    // Spacers of 6 to 18 clusters; the gaps that the deleted ones leave are smaller than the pictures.
    LeaveGaps(card, "SPACE", 64, [](int i) { return (6 + (i * 7) % 13) * kCluster; });
    const std::vector<std::pair<std::string, Picture>> pictures = {
        {"DCIM/100TEST", Make(dir, "IMG_0001.JPG", "-seed 21 -size 700x500 plasma:fractal -blur 0x1 -quality 92")},
        {"DCIM/100TEST", Make(dir, "IMG_0002.PNG", "-seed 22 -size 300x220 plasma:fractal -blur 0x1")},
        {"DCIM/100TEST", MakeAnimatedGif(dir, "IMG_0003.GIF")},
        {"DCIM/100TEST", Make(dir, "IMG_0004.JPG", "-seed 24 -size 640x480 plasma:fractal -blur 0x1 -quality 95")},
        {"GONE", Make(dir, "IMG_0005.JPG", "-seed 25 -size 600x450 plasma:fractal -blur 0x1 -quality 92")},
        {"GONE", Make(dir, "IMG_0006.PNG", "-seed 26 -size 280x200 plasma:fractal -blur 0x1")},
    };
    for (const auto& [folder, picture] : pictures) card.Put(folder + "/" + picture.name, picture.bytes);
    // The pictures lie in pieces: mshowfat lists each run of clusters as <first-last>.
    for (const auto& [folder, picture] : pictures) {
        const ToolRun chain = RunTool("MTOOLS_SKIP_CHECK=1 /usr/bin/mshowfat -i " + ShellQuote(card.Path()) + " ::/" +
                                      folder + "/" + picture.name);
        EXPECT_GE(std::count(chain.output.begin(), chain.output.end(), '<'), 2) << chain.output;
    }
    card.Delete("DCIM/100TEST/IMG_0001.JPG");
    card.Delete("DCIM/100TEST/IMG_0002.PNG");
    card.DeleteTree("GONE");

    const KvtOutput named = Recover(card.Path(), dir, "named");
    for (const auto& [folder, picture] : pictures) {
        // A deleted entry has lost its first letter; the rest of the path is the picture's.
        const auto found = named.files.equal_range(picture.bytes);
        const bool atItsPath = std::any_of(found.first, found.second, [&](const auto& file) {
            return EndsWith(file.second, folder + "/" + picture.name.substr(1)) ||
                   EndsWith(file.second, picture.name.substr(1));
        });
        EXPECT_TRUE(atItsPath) << folder << "/" << picture.name << "\n" << named.run.output;
    }

    card.QuickFormat("-F 32 -s 8");
    const KvtOutput formatted = Recover(card.Path(), dir, "formatted");
    for (const auto& [folder, picture] : pictures)
        EXPECT_TRUE(Holds(formatted, picture.bytes)) << picture.name << " after the quick format\n"
                                                     << formatted.run.output;
}

// The pictures that lie between a split picture's pieces are never taken into it: the classic two-piece JPEG
// (head, a whole picture of more clusters than the continuations tried, tail) comes back whole beside the
// picture in its gap; and a Multi-Picture file whose second image broke off is not completed from an intact
// copy of it further on, which comes back whole and is not cut short.
TEST(FragmentedPictures, PicturesBetweenThePiecesAreNeverTakenIn)
{
    TempDir dir;
    const Picture split = Make(dir, "split.jpg", "-seed 31 -size 800x600 plasma:fractal -blur 0x1 -quality 92");
    const Picture between = Make(dir, "between.jpg", "-seed 32 -size 1000x800 plasma:fractal -quality 95");
    ASSERT_GT(Clusters(between.bytes.size()), 30u);
    const Picture first = Make(dir, "first.jpg", "-seed 33 -size 640x480 plasma:fractal -blur 0x1 -quality 90");
    const Picture second = Make(dir, "second.jpg", "-seed 34 -size 640x480 plasma:fractal -blur 0x1 -quality 90");
    const size_t afterApp0 = 4 + (size_t{first.bytes[4]} << 8 | first.bytes[5]);
    const std::vector<uint8_t> mpo = AssembleMpf(first.bytes, afterApp0, {second.bytes});
    ASSERT_GT(mpo.size(), first.bytes.size() + 8 * kCluster);

    RawImageBuilder image(8 << 20, 37);
    const uint64_t splitAt = 8 * kCluster;
    const size_t head = 6 * kCluster;
    image.Place(splitAt, std::vector<uint8_t>(split.bytes.begin(), split.bytes.begin() + head));
    const uint64_t betweenAt = splitAt + head;
    image.Place(betweenAt, between.bytes);
    const uint64_t tailAt = betweenAt + Clusters(between.bytes.size()) * kCluster;
    image.Place(tailAt, std::vector<uint8_t>(split.bytes.begin() + head, split.bytes.end()));
    // The damaged copy keeps its first image and a little of its second; random data follows.
    const uint64_t damagedAt = tailAt + Clusters(split.bytes.size()) * kCluster + 4 * kCluster;
    const size_t kept = (first.bytes.size() / kCluster + 2) * kCluster;
    image.Place(damagedAt, std::vector<uint8_t>(mpo.begin(), mpo.begin() + kept));
    const uint64_t intactAt = damagedAt + Clusters(mpo.size()) * kCluster + 6 * kCluster;
    image.Place(intactAt, mpo);
    const std::string path = dir.File("raw.img");
    image.Write(path);

    const KvtOutput output = Recover(path, dir, "out");
    EXPECT_TRUE(Holds(output, split.bytes)) << output.run.output;
    EXPECT_TRUE(Holds(output, between.bytes)) << output.run.output;
    EXPECT_EQ(output.files.count(mpo), 1u) << "the intact copy, once\n" << output.run.output;
    const std::string json = ScanJson(path);
    const size_t line = json.find("\"offset\":" + std::to_string(damagedAt) + ",");
    ASSERT_NE(line, std::string::npos) << json;
    EXPECT_NE(json.substr(line, json.find('\n', line) - line).find("\"verdict\":\"broken: "), std::string::npos)
        << json;
}

// A card with 512-byte clusters filled with small files, every other one deleted, then an uncompressed BMP (no
// check can tell its pieces) and a PNG written into a folder that is then deleted: their pieces lie around
// the live files and around the clusters that the growing folder of the small files took, and both come back
// byte for byte at their paths by following the free clusters in order.
TEST(FragmentedPictures, ADeletedFolderOfPicturesInPiecesAroundLiveFilesAndFoldersComesBack)
{
    TempDir dir;
    FatCard card(dir.File("card.img"), 40 * 1024, "-F 32 -s 1");
    card.MakeFolder("SMALL");
    card.MakeFolder("BURST");
    // 16 entries fill a cluster of the folder: it grows every 16 files, between them.
    LeaveGaps(card, "SMALL", 96, [](int i) { return size_t{512} * (1 + i % 5); });
    const std::vector<Picture> pictures = {
        Make(dir, "WIDE.BMP", "-seed 41 -size 120x90 plasma:fractal -blur 0x1 -type TrueColor"),
        Make(dir, "SMALL.PNG", "-seed 42 -size 100x80 plasma:fractal -blur 0x1"),
    };
    for (const Picture& picture : pictures) card.Put("BURST/" + picture.name, picture.bytes);
    for (const Picture& picture : pictures) {
        const ToolRun chain = RunTool("MTOOLS_SKIP_CHECK=1 /usr/bin/mshowfat -i " + ShellQuote(card.Path()) +
                                      " ::/BURST/" + picture.name);
        EXPECT_GE(std::count(chain.output.begin(), chain.output.end(), '<'), 4) << chain.output;
    }
    card.DeleteTree("BURST");

    const KvtOutput output = Recover(card.Path(), dir, "out");
    for (const Picture& picture : pictures) {
        const auto found = output.files.equal_range(picture.bytes);
        const bool atItsPath = std::any_of(found.first, found.second, [&](const auto& file) {
            return file.second.find("URST/") != std::string::npos && EndsWith(file.second, picture.name.substr(1));
        });
        EXPECT_TRUE(atItsPath) << picture.name << "\n" << output.run.output;
    }
}

}  // namespace
}  // namespace kvt::test
