// Lengths that media state but cannot hold, and media that end too soon: `kvt recover` never writes more than
// the files' own data (no copy of the rest of the source, nothing from its start after its end), and a file
// that is less than whole (cut by the source's end, a chain shorter than its entry, all zeros) is listed with
// a verdict, written with what there is, and not counted as recovered. The media are made by mkfs.fat, mtools
// and ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvt/RecoveredFiles.h"
#include "support/RawImage.h"
#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

namespace fs = std::filesystem;

struct KvtRun {
    ToolRun run;
    std::multimap<std::vector<uint8_t>, std::string> files;
    uint64_t bytesWritten = 0;
};

KvtRun Kvt(const std::string& command, const std::string& source, const TempDir& dir)
{
    KvtRun result;
    const std::string out = dir.File("out");
    fs::remove_all(out);
    result.run = RunTool("LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " + KVT_PROGRAM_DIR + "/kvt " +
                         command + " " + ShellQuote(source) + (command == "recover" ? " " + ShellQuote(out) : "") +
                         " --quiet");
    if (command == "recover") {
        result.files = FilesBelow(out);
        for (const auto& [bytes, name] : result.files) result.bytesWritten += bytes.size();
    }
    return result;
}

std::vector<uint8_t> Picture(const TempDir& dir, const std::string& name, const std::string& args)
{
    const std::string path = dir.File(name);
    MustRun("/usr/bin/convert " + args + " " + ShellQuote(path));
    return ReadBytes(path);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A floppy of 200 one-cluster files whose entries say 0xFFFFFFFF bytes: each comes back as its one cluster
// (not as the rest of the floppy: 269 MB once came out of 1.44 MB), says why it is short, and counts as not
// recovered.
TEST(HostileLengths, EntriesStatingFourGigabytesForOneClusterGiveThatCluster)
{
    TempDir dir;
    FatCard card(dir.File("floppy.img"), 1440, "-F 12");
    std::vector<std::vector<uint8_t>> contents;
    for (int i = 0; i < 200; ++i) {
        contents.push_back(RandomBytes(300 + i, 100 + i));
        card.Put("F" + std::to_string(i) + ".BIN", contents.back());
    }
    std::vector<uint8_t> image = ReadBytes(card.Path());
    size_t patched = 0;
    for (size_t at = 0; at + 32 <= image.size(); at += 32) {
        uint32_t size;
        std::memcpy(&size, image.data() + at + 28, 4);
        if (image[at] != 'F' || std::memcmp(image.data() + at + 8, "BIN", 3) != 0 || size < 300 || size >= 500)
            continue;
        const uint32_t huge = 0xFFFFFFFF;
        std::memcpy(image.data() + at + 28, &huge, 4);
        ++patched;
    }
    ASSERT_EQ(patched, 200u);
    WriteFile(card.Path(), image);

    const KvtRun recovered = Kvt("recover", card.Path(), dir);
    EXPECT_LE(recovered.bytesWritten, image.size()) << recovered.run.output;
    EXPECT_NE(recovered.run.status, 0) << "short files are no recovered files";
    EXPECT_NE(recovered.run.output.find("0 of 200 file(s) written"), std::string::npos) << recovered.run.output;
    EXPECT_EQ(Count(recovered.run.output, "short: its cluster chain holds 512 of the 4294967295 bytes"), 200u);
    for (size_t i = 0; i < contents.size(); ++i) {
        const auto it = std::find_if(recovered.files.begin(), recovered.files.end(),
                                     [&](const auto& f) { return f.second == "F" + std::to_string(i) + ".BIN"; });
        ASSERT_NE(it, recovered.files.end()) << i;
        ASSERT_EQ(it->first.size(), 512u) << i;
        EXPECT_TRUE(std::equal(contents[i].begin(), contents[i].end(), it->first.begin())) << i;
    }
}

// A raw image with 100 PNG starts whose first data chunk claims 2 GB, and a JPEG cut by the image's end: the
// PNGs do not each take the rest of the image (100 MB once came out of 1 MiB), and the JPEG is the part the
// image holds, never followed by the image's first bytes.
TEST(HostileLengths, ContentFoundPicturesNeverRunPastTheSource)
{
    TempDir dir;
    RawImageBuilder image(uint64_t{1} << 20, 41);
    std::vector<uint8_t> start = Picture(dir, "tiny.png", "-size 64x48 plasma:fractal");
    ASSERT_GT(start.size(), 41u);
    // Signature and header as ImageMagick wrote them, then a data chunk that claims 0x7FFFFFF0 bytes.
    start.resize(33);
    for (uint8_t b : {0x7F, 0xFF, 0xFF, 0xF0, 0x49, 0x44, 0x41, 0x54}) start.push_back(b);  // ... "IDAT"
    for (int i = 0; i < 100; ++i) image.Place(4096 + uint64_t(i) * 8192, start);
    const std::vector<uint8_t> jpeg = Picture(dir, "big.jpg", "-size 900x700 plasma:fractal -quality 95");
    ASSERT_GT(jpeg.size(), 100u * 1024);
    const std::vector<uint8_t> head(jpeg.begin(), jpeg.begin() + 100 * 1024);
    image.Place((uint64_t{1} << 20) + 4096 - head.size(), head);  // the image ends 4 KiB later than 1 MiB
    const std::string path = dir.File("raw.img");
    image.Write(path);
    const uint64_t imageSize = fs::file_size(path);

    const KvtRun recovered = Kvt("recover", path, dir);
    EXPECT_LE(recovered.bytesWritten, 2 * imageSize) << recovered.run.output;
    const std::vector<uint8_t> firstSector(image.Bytes().begin(), image.Bytes().begin() + 512);
    size_t pngs = 0;
    bool jpegFound = false;
    for (const auto& [bytes, name] : recovered.files) {
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), firstSector.begin(), firstSector.end()), bytes.end())
            << name << " runs on from the image's end to its start";
        if (EndsWith(name, ".PNG")) ++pngs;
        if (EndsWith(name, ".JPG") && bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
            jpegFound = true;
            EXPECT_TRUE(bytes == head) << name << ": " << bytes.size() << " bytes, not the " << head.size()
                                       << " that the image holds";
        }
    }
    EXPECT_EQ(pngs, 100u);
    EXPECT_TRUE(jpegFound);
}

// A card image cut in the middle (a copy that stopped early): the scan says so, the picture the cut goes
// through comes back with what there is and a verdict, the one wholly beyond the end is not written as an
// empty file, and neither counts as recovered.
TEST(HostileLengths, ACutSourceIsSaidAndItsCutFilesAreNotCountedAsRecovered)
{
    TempDir dir;
    FatCard card(dir.File("card.img"), 40 * 1024, "-F 16 -s 8");
    std::vector<std::vector<uint8_t>> pictures;
    card.MakeFolder("DCIM");
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(Picture(dir, "p" + std::to_string(i) + ".jpg", "-size 320x240 plasma:fractal"));
        card.Put("DCIM/P" + std::to_string(i) + ".JPG", pictures.back());
    }
    const ToolRun whole = RunTool("LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " + KVT_PROGRAM_DIR +
                                  "/kvt scan --json " + ShellQuote(card.Path()) + " --quiet");
    ASSERT_EQ(whole.status, 0) << whole.output;
    // Cut the image in the middle of the fifth picture.
    auto offsetOf = [&](int i) {
        const std::string key = "\"path\":\"\\\\DCIM\\\\P" + std::to_string(i) + ".JPG\"";
        const size_t at = whole.output.find(key);
        EXPECT_NE(at, std::string::npos) << key << "\n" << whole.output;
        const size_t offset = whole.output.find("\"offset\":", at);
        return std::stoull(whole.output.substr(offset + 9));
    };
    uint64_t first = 0, last = 0;
    int fifth = -1, sixth = -1;
    std::vector<std::pair<uint64_t, int>> order;
    for (int i = 0; i < 6; ++i) order.emplace_back(offsetOf(i), i);
    std::sort(order.begin(), order.end());
    first = order[0].first, last = order[5].first;
    ASSERT_LT(first, last);
    fifth = order[4].second, sixth = order[5].second;
    const uint64_t cut = order[4].first + pictures[fifth].size() / 2 / 512 * 512;
    ASSERT_LT(cut, order[5].first);
    fs::resize_file(card.Path(), cut);

    const KvtRun scan = Kvt("scan", card.Path(), dir);
    EXPECT_NE(scan.run.status, 0);
    EXPECT_NE(scan.run.output.find("Error 9: The source card.img ends at byte " + std::to_string(cut)),
              std::string::npos)
        << scan.run.output;
    EXPECT_NE(scan.run.output.find("P" + std::to_string(fifth) + ".JPG  " + std::to_string(pictures[fifth].size()) +
                                   " bytes at " + std::to_string(order[4].first) + "  [cut: "),
              std::string::npos)
        << scan.run.output;

    const KvtRun recovered = Kvt("recover", card.Path(), dir);
    EXPECT_NE(recovered.run.status, 0);
    EXPECT_NE(recovered.run.output.find("4 of 6 file(s) written"), std::string::npos) << recovered.run.output;
    EXPECT_NE(recovered.run.output.find("Error 8: File 'P" + std::to_string(sixth) + ".JPG' was not written: cut: "),
              std::string::npos)
        << recovered.run.output;
    for (const auto& [what, i] : order) {
        (void)what;
        const std::string name = "DCIM/P" + std::to_string(i) + ".JPG";
        const auto it = std::find_if(recovered.files.begin(), recovered.files.end(),
                                     [&](const auto& f) { return f.second == name; });
        if (i == sixth) {
            EXPECT_EQ(it, recovered.files.end()) << "no empty file poses as " << name;
        } else if (i == fifth) {
            ASSERT_NE(it, recovered.files.end());
            EXPECT_EQ(it->first.size(), cut - order[4].first);
            EXPECT_TRUE(std::equal(it->first.begin(), it->first.end(), pictures[i].begin()));
        } else {
            ASSERT_NE(it, recovered.files.end());
            EXPECT_TRUE(it->first == pictures[i]) << name;
        }
    }
}

// A picture whose sectors were overwritten with zeros (as a card's controller leaves trimmed blocks) is
// listed under its name with the verdict that its data is gone.
TEST(HostileLengths, APictureOfZerosSaysItsDataIsGone)
{
    TempDir dir;
    FatCard card(dir.File("card.img"), 16 * 1024, "-F 16 -s 4");
    const std::vector<uint8_t> kept = Picture(dir, "a.jpg", "-size 200x150 plasma:fractal");
    const std::vector<uint8_t> zeroed = Picture(dir, "b.jpg", "-size 220x160 plasma:fractal");
    card.Put("A.JPG", kept);
    card.Put("B.JPG", zeroed);
    std::vector<uint8_t> image = ReadBytes(card.Path());
    const auto at = std::search(image.begin(), image.end(), zeroed.begin(), zeroed.begin() + 512);
    ASSERT_NE(at, image.end());
    std::fill(at, at + static_cast<std::ptrdiff_t>(zeroed.size()), 0);
    WriteFile(card.Path(), image);

    const KvtRun scan = Kvt("scan", card.Path(), dir);
    EXPECT_NE(scan.run.output.find("B.JPG  " + std::to_string(zeroed.size()) + " bytes at"), std::string::npos)
        << scan.run.output;
    EXPECT_NE(scan.run.output.find("[empty: every byte of it is zero"), std::string::npos) << scan.run.output;
    EXPECT_EQ(Count(scan.run.output, "[empty:"), 1u) << scan.run.output;
    const KvtRun recovered = Kvt("recover", card.Path(), dir);
    EXPECT_NE(recovered.run.output.find("1 of 2 file(s) written"), std::string::npos) << recovered.run.output;
}

}  // namespace
}  // namespace kvt::test
