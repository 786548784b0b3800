// Files as their writers leave them come back whole with `kvt recover` and its default options: the JPEGs of
// phones, messaging apps, photo-management programs and medical encoders (made at test time by the real
// tools) from a raw dump and from a card made by mkfs.fat and mtools, live and deleted; and deleted files of
// every picture format whose entry says that bytes follow the end of their structure (trailers, padding,
// data that no offset points to, the 300 KB of a motion photo), which are the file's unless other data is
// shown to stand there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/JpegFixtures.h"
#include "support/RawImage.h"
#include "kvt/RecoveredFiles.h"
#include "support/RealTools.h"
#include "support/TempDir.h"
#include "support/WriterFiles.h"

namespace kvt::test {
namespace {

namespace fs = std::filesystem;

// Runs `kvt recover` with its default options; every recovered file by its bytes, with its path.
std::multimap<std::vector<uint8_t>, std::string> Recover(const std::string& source, const TempDir& dir)
{
    const std::string out = dir.File("out");
    fs::remove_all(out);
    const ToolRun run = RunTool("LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " + KVT_PROGRAM_DIR +
                                "/kvt recover " + ShellQuote(source) + " " + ShellQuote(out) + " --quiet");
    EXPECT_EQ(run.status, 0) << run.output;
    return FilesBelow(out);
}

const std::vector<WriterFile>& Writers(const TempDir& dir)
{
    static const std::vector<WriterFile> files = MakeWriterJpegs(dir);
    return files;
}

TEST(WriterFilesComeBack, FromARawDump)
{
    TempDir dir;
    const std::vector<WriterFile>& files = Writers(dir);
    // Random data between the files, as in a dump of a used card whose file system is gone.
    RawImageBuilder image(uint64_t{1} << 20, 77);
    uint64_t at = 65536;
    for (size_t i = 0; i < files.size(); ++i) {
        image.Place(at, files[i].bytes);
        at = (at + files[i].bytes.size() + 8192 + 4096 * (i % 5) + 4095) / 4096 * 4096;
    }
    image.Place(at, RandomBytes(65536, 78));
    const std::string path = dir.File("dump.img");
    image.Write(path);
    const auto recovered = Recover(path, dir);
    for (const WriterFile& f : files) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(recovered.count(f.bytes), 1u) << f.name << " is not recovered byte-exact, once";
    }
}

TEST(WriterFilesComeBack, FromACardLiveAndDeleted)
{
    TempDir dir;
    const std::vector<WriterFile>& files = Writers(dir);
    FatCard card(dir.File("card.img"), 300 * 1024, "-F 32 -s 8");
    card.MakeFolder("DCIM/LIVE");
    card.MakeFolder("DCIM/GONE");
    for (const WriterFile& f : files) {
        card.Put("DCIM/LIVE/" + f.name, f.bytes);
        card.Put("DCIM/GONE/" + f.name, f.bytes);
    }
    for (const WriterFile& f : files)
        card.Delete("DCIM/GONE/" + f.name);
    const auto recovered = Recover(card.Path(), dir);
    for (const WriterFile& f : files) {
        SCOPED_TRACE(f.what);
        const auto [from, to] = recovered.equal_range(f.bytes);
        ASSERT_EQ(std::distance(from, to), 2) << f.name << " is not recovered byte-exact, live and deleted";
        std::vector<std::string> paths;
        for (auto it = from; it != to; ++it)
            paths.push_back(it->second);
        std::sort(paths.begin(), paths.end());
        EXPECT_TRUE(EndsWith(paths[0], "GONE/~" + f.name.substr(1))) << paths[0];
        EXPECT_EQ(paths[1], "DCIM/LIVE/" + f.name);
    }
}

// Deleted files whose entries state more bytes than their structure: each comes back at its entry's size.
TEST(WriterFilesComeBack, DeletedFilesKeepTheBytesAfterTheirStructure)
{
    TempDir dir;
    struct Deleted {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Deleted> files;
    // Phones keep a motion photo's video after the picture: 30 of them, 300 KB each.
    for (int i = 0; i < 30; ++i) {
        JpegOptions options;
        options.width = 160 + 16 * (i % 4);
        options.height = 120;
        options.seed = static_cast<uint32_t>(500 + i);
        std::vector<uint8_t> bytes = MakeJpeg(options);
        const std::vector<uint8_t> after = RandomBytes(300 * 1024, static_cast<uint32_t>(900 + i));
        bytes.insert(bytes.end(), after.begin(), after.end());
        files.push_back({"MV" + std::to_string(1000 + i) + ".JPG", bytes});
    }
    // Zero padding after a JPEG's EOI, and the other formats with bytes after their ends: TIFF data that no
    // offset points to, BMP padding, bytes after PNG's IEND and after GIF's trailer.
    const auto made = [&](const std::string& name, const std::string& command, size_t extra, bool zeros) {
        const ToolRun run = RunTool(command + " " + ShellQuote(dir.File(name)));
        ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
        std::vector<uint8_t> bytes = ReadBytes(dir.File(name));
        const std::vector<uint8_t> after = zeros ? std::vector<uint8_t>(extra, 0) : RandomBytes(extra, 31);
        bytes.insert(bytes.end(), after.begin(), after.end());
        files.push_back({name, bytes});
    };
    made("PADDED.JPG", "convert -size 48x40 -seed 4 plasma:fractal -quality 30", 60, true);
    made("LOOSE.TIF", "convert -size 96x64 -seed 5 plasma:fractal", 5000, false);
    made("PADDED.BMP", "convert -size 64x48 -seed 6 plasma:fractal", 2048, true);
    made("AFTER.PNG", "convert -size 64x48 -seed 7 plasma:fractal", 700, false);
    made("AFTER.GIF", "convert -size 64x48 -seed 8 plasma:fractal", 500, false);
    if (HasFatalFailure())
        return;

    FatCard card(dir.File("card.img"), 300 * 1024, "-F 32 -s 8");
    card.MakeFolder("DCIM/100PHONE");
    for (const Deleted& f : files)
        card.Put("DCIM/100PHONE/" + f.name, f.bytes);
    for (const Deleted& f : files)
        card.Delete("DCIM/100PHONE/" + f.name);
    const auto recovered = Recover(card.Path(), dir);
    size_t exact = 0;
    for (const Deleted& f : files) {
        const auto [from, to] = recovered.equal_range(f.bytes);
        EXPECT_EQ(std::distance(from, to), 1) << f.name << " (" << f.bytes.size() << " bytes) is not recovered whole, once";
        if (from != to) {
            EXPECT_TRUE(EndsWith(from->second, "/~" + f.name.substr(1))) << from->second;
            ++exact;
        }
    }
    EXPECT_EQ(exact, files.size());
}

// Where other data stands in a deleted file's bytes after its structure, the file ends there: here a
// picture that was written into the clusters after it and deleted in turn.
TEST(WriterFilesComeBack, ADeletedFileEndsWhereOtherDataIsShown)
{
    TempDir dir;
    JpegOptions options;
    options.width = 200;
    options.height = 150;
    options.seed = 41;
    const std::vector<uint8_t> jpeg = MakeJpeg(options);
    std::vector<uint8_t> file = jpeg;
    const std::vector<uint8_t> after = RandomBytes(300 * 1024, 42);
    file.insert(file.end(), after.begin(), after.end());
    FatCard card(dir.File("card.img"), 300 * 1024, "-F 32 -s 8");
    card.MakeFolder("DCIM");
    card.Put("DCIM/MV0001.JPG", file);
    card.Delete("DCIM/MV0001.JPG");

    std::vector<uint8_t> image = ReadBytes(card.Path());
    const auto where = std::search(image.begin(), image.end(), file.begin(), file.end());
    ASSERT_NE(where, image.end());
    const size_t start = static_cast<size_t>(where - image.begin());
    // Another picture at a cluster 100 KiB into the bytes after the first one's EOI.
    options.seed = 43;
    const std::vector<uint8_t> other = MakeJpeg(options);
    const size_t cut = (jpeg.size() + 100 * 1024 + 4095) / 4096 * 4096;
    std::copy(other.begin(), other.end(), image.begin() + static_cast<ptrdiff_t>(start + cut));
    WriteBytes(card.Path(), image);
    const std::vector<uint8_t> kept(image.begin() + static_cast<ptrdiff_t>(start),
                                    image.begin() + static_cast<ptrdiff_t>(start + cut));

    const auto recovered = Recover(card.Path(), dir);
    const auto named = recovered.equal_range(kept);
    ASSERT_EQ(std::distance(named.first, named.second), 1) << "the deleted file is not cut where the other picture begins";
    EXPECT_TRUE(EndsWith(named.first->second, "DCIM/~V0001.JPG")) << named.first->second;
    EXPECT_EQ(recovered.count(other), 1u);
}

}  // namespace
}  // namespace kvt::test
