// Cards that fail to read: a card made by mkfs.fat and mtools with pictures from PIL, served through nbdkit
// with chosen byte ranges failing with EIO (inside a picture, in free space, and a large dead area) and seen
// as a file through nbdfuse. kvt scans and recovers it in bounded time, every picture outside the dead
// ranges comes back byte for byte, the damaged one carries its verdict and is written incomplete, and the
// unreadable areas are reported. kvt image copies the card with a GNU ddrescue mapfile whose bad areas are
// exactly the failing ranges, which ddrescuelog and ddrescue accept, and a copy that goes on from a map
// reads only what the map has not finished.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "RecoveredFiles.h"
#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string Kvt(const std::string& arguments)
{
    // A generous bound: a scan that crawled through the dead area sector by sector would take far longer.
    return "timeout 300 env LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " + KVT_PROGRAM_DIR + "/kvt " +
           arguments;
}

struct BadRange {
    uint64_t begin, end;  // bytes, multiples of 4096 (what a read through the page cache can tell apart)
};

// The blocks of a mapfile, as "pos size status" with numbers in decimal; the comment and status lines left out.
std::vector<std::string> MapBlocks(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> blocks;
    std::string line;
    bool statusSeen = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (!statusSeen) {
            statusSeen = true;
            continue;
        }
        std::istringstream words(line);
        std::string pos, size, status;
        words >> pos >> size >> status;
        blocks.push_back(std::to_string(std::stoull(pos, nullptr, 0)) + " " +
                         std::to_string(std::stoull(size, nullptr, 0)) + " " + status);
    }
    return blocks;
}

// What a mapfile should say of a source of `size` bytes with `bad` unreadable and everything else read.
std::vector<std::string> ExpectedBlocks(uint64_t size, const std::vector<BadRange>& bad)
{
    std::vector<std::string> blocks;
    uint64_t at = 0;
    for (const BadRange& r : bad) {
        if (r.begin > at) blocks.push_back(std::to_string(at) + " " + std::to_string(r.begin - at) + " +");
        blocks.push_back(std::to_string(r.begin) + " " + std::to_string(r.end - r.begin) + " -");
        at = r.end;
    }
    if (at < size) blocks.push_back(std::to_string(at) + " " + std::to_string(size - at) + " +");
    return blocks;
}

// Where kvt's scan of the sound card puts the file named `name` ("name  N bytes at P" in its listing).
uint64_t OffsetOf(const std::string& listing, const std::string& name)
{
    const size_t at = listing.find(name + "  ");
    if (at == std::string::npos) return 0;
    const size_t pos = listing.find(" at ", at);
    return pos == std::string::npos ? 0 : std::stoull(listing.substr(pos + 4));
}

class FailingCard : public ::testing::Test {
protected:
    static constexpr uint64_t kCardBytes = 32ull * 1024 * 1024;
    static constexpr int kPictures = 24;

    void SetUp() override
    {
        for (const char* tool : {"nbdkit", "nbdfuse", "fusermount3", "ddrescue", "ddrescuelog"})
            if (RunTool(std::string("command -v ") + tool).status != 0)
                GTEST_SKIP() << tool << " is missing (scripts/install-deps installs nbdkit, libnbd-bin, gddrescue)";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is not available";
        for (const char* tool : {"mkfs.fat", "mcopy", "/usr/bin/python3"})
            ASSERT_EQ(RunTool(std::string("command -v ") + tool).status, 0) << tool << " (scripts/install-deps)";

        // The pictures: JPEGs of 30 to 90 KB by PIL, from noise so that their sizes differ.
        MustRun("cd " + ShellQuote(dir.Path()) +
                " && /usr/bin/python3 -c \"import random; from PIL import Image\n"
                "for i in range(" + std::to_string(kPictures) + "):\n"
                "    r = random.Random(i); w, h = 160 + 8 * i, 120 + 4 * i\n"
                "    Image.frombytes('RGB', (w, h), bytes(r.getrandbits(8) for _ in range(w * h * 3)))"
                ".save('P%02d.JPG' % i, quality=80)\"");
        cardPath = dir.File("card.img");
        FatCard card(cardPath, kCardBytes / 1024, "-s 4");
        card.MakeFolder("DCIM/100PHOTO");
        for (int i = 0; i < kPictures; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "P%02d.JPG", i);
            pictures[name] = ReadBytes(dir.File(name));
            card.Put(std::string("DCIM/100PHOTO/") + name, pictures[name]);
        }
        // Where the damaged picture lies, from a scan of the sound card: 4 KiB of it fail, 8 KiB past its start.
        const ToolRun listing = RunTool(Kvt("scan " + ShellQuote(cardPath) + " --quiet"));
        ASSERT_EQ(listing.status, 0) << listing.output;
        const uint64_t damaged = OffsetOf(listing.output, kDamaged);
        ASSERT_NE(damaged, 0u) << listing.output;
        const uint64_t inside = (damaged + 8192 + 4095) / 4096 * 4096;
        ASSERT_LE(inside + 4096, damaged + pictures[kDamaged].size());
        bad = {{inside, inside + 4096}, {20ull << 20, (20ull << 20) + 8192}, {24ull << 20, 27ull << 20}};
        damagedOffset = damaged;
        Serve();
    }

    void TearDown() override
    {
        if (!mount.empty()) RunTool("fusermount3 -u " + ShellQuote(mount));
    }

    // The card served by nbdkit with the bad ranges failing, as a file below `mount` through nbdfuse.
    void Serve()
    {
        const std::string script = dir.File("pread.sh");
        {
            std::ofstream out(script);
            out << "#!/bin/sh\n"
                   "# nbdkit eval: pread HANDLE COUNT OFFSET; fails with EIO when the request meets a bad range\n"
                   "count=$3; offset=$4; end=$((offset + count))\n"
                   "for r in " << BadList() << "; do\n"
                   "  s=${r%-*}; e=${r#*-}\n"
                   "  if [ $offset -lt $e ] && [ $end -gt $s ]; then echo 'EIO unreadable sector' >&2; exit 1; fi\n"
                   "done\n"
                   "exec dd if=" << ShellQuote(cardPath)
                << " iflag=skip_bytes,count_bytes,fullblock skip=$offset count=$count bs=65536 status=none\n";
        }
        fs::permissions(script, fs::perms::owner_all);
        mount = dir.File("mnt");
        fs::create_directory(mount);
        served = mount + "/card.img";
        MustRun("nbdfuse -r " + ShellQuote(served) + " [ nbdkit --exit-with-parent eval get_size='echo " +
                std::to_string(kCardBytes) + "' pread=" + ShellQuote(script + " \"$@\"") + " ] >" +
                ShellQuote(dir.File("nbdfuse.log")) + " 2>&1 &");
        for (int i = 0; i < 100 && !fs::exists(served); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(fs::exists(served)) << "nbdfuse did not serve the card";
        // The served card fails where it should, and only there.
        EXPECT_NE(RunTool("dd if=" + ShellQuote(served) + " of=/dev/null bs=4096 count=1 skip=" +
                          std::to_string(bad[0].begin / 4096)).status, 0);
        EXPECT_EQ(RunTool("dd if=" + ShellQuote(served) + " of=/dev/null bs=4096 count=1 skip=" +
                          std::to_string(bad[0].end / 4096)).status, 0);
    }

    std::string BadList() const
    {
        std::string list;
        for (const BadRange& r : bad) list += std::to_string(r.begin) + "-" + std::to_string(r.end) + " ";
        return list;
    }

    // The card's bytes with the bad ranges as zeros: what a copy of it can hold.
    Bytes Readable() const
    {
        Bytes bytes = ReadBytes(cardPath);
        bytes.resize(kCardBytes);
        for (const BadRange& r : bad) std::fill(bytes.begin() + r.begin, bytes.begin() + r.end, 0);
        return bytes;
    }

    static constexpr const char* kDamaged = "P05.JPG";
    TempDir dir;
    std::string cardPath, mount, served;
    std::map<std::string, Bytes> pictures;
    std::vector<BadRange> bad;
    uint64_t damagedOffset = 0;
};

TEST_F(FailingCard, ScanAndRecoveryReportTheUnreadableAreasAndBringBackEverythingElse)
{
    const auto started = std::chrono::steady_clock::now();
    const ToolRun scan = RunTool(Kvt("scan " + ShellQuote(served) + " --json"));
    const double scanSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_NE(scan.status, 124) << "the scan did not finish";
    // Not a clean scan: the exit status and the report say so, with the areas as byte ranges.
    EXPECT_EQ(scan.status, 1) << scan.output;
    EXPECT_TRUE(Contains(scan.output, "The source has 3 unreadable area(s), 3,158,016 bytes in all")) << scan.output;
    std::string ranges;
    for (const BadRange& r : bad)
        ranges += (ranges.empty() ? "" : ", ") + std::to_string(r.begin) + "\u2013" + std::to_string(r.end - 1);
    EXPECT_TRUE(Contains(scan.output, ranges)) << scan.output;
    // The damaged picture's verdict; no other file has one.
    const std::string verdict = "damaged: 4096 bytes unreadable at " + std::to_string(bad[0].begin);
    EXPECT_TRUE(Contains(scan.output, "\"verdict\":\"" + verdict + "\"")) << scan.output;
    size_t verdicts = 0;
    for (size_t at = scan.output.find("\"verdict\":\""); at != std::string::npos;
         at = scan.output.find("\"verdict\":\"", at + 1))
        if (scan.output.compare(at + 11, 1, "\"") != 0) ++verdicts;
    EXPECT_EQ(verdicts, 1u) << scan.output;
    std::printf("scan of the failing card: %.1f s\n", scanSeconds);

    const std::string out = dir.File("out");
    const ToolRun recovered = RunTool(Kvt("recover " + ShellQuote(served) + " " + ShellQuote(out) + " --quiet"));
    ASSERT_NE(recovered.status, 124) << "the recovery did not finish";
    EXPECT_EQ(recovered.status, 1) << recovered.output;
    EXPECT_TRUE(Contains(recovered.output, "Error 7: File '" + std::string(kDamaged) + "' was written incomplete: " +
                                               verdict + "."))
        << recovered.output;
    EXPECT_TRUE(Contains(recovered.output, "1 file(s) incomplete")) << recovered.output;
    for (const auto& [name, bytes] : pictures) {
        const Bytes got = ReadBytes(out + "/DCIM/100PHOTO/" + name);
        if (name != kDamaged) {
            EXPECT_TRUE(got == bytes) << name << " is not recovered byte-exact";
            continue;
        }
        // What could be read, and zeros where nothing could.
        Bytes expected = bytes;
        const uint64_t from = bad[0].begin - damagedOffset;
        std::fill(expected.begin() + from, expected.begin() + from + 4096, 0);
        EXPECT_TRUE(got == expected) << name << " is not what could be read of it";
    }
}

TEST_F(FailingCard, ImageCopiesTheCardWithAMapThatDdrescueGoesOnFrom)
{
    const std::string image = dir.File("copy.img");
    const std::string map = image + ".map";
    const ToolRun copied = RunTool(Kvt("image " + ShellQuote(served) + " " + ShellQuote(image)));
    ASSERT_NE(copied.status, 124) << "the copy did not finish";
    EXPECT_EQ(copied.status, 1) << copied.output;  // not everything could be read
    EXPECT_TRUE(Contains(copied.output, "3 bad area(s), 3158016 bytes unreadable")) << copied.output;
    EXPECT_TRUE(ReadBytes(image) == Readable()) << "the copy differs from the card outside the bad ranges";
    EXPECT_EQ(MapBlocks(map), ExpectedBlocks(kCardBytes, bad));

    // ddrescuelog reads it and counts the same.
    const ToolRun summary = RunTool("ddrescuelog -t " + ShellQuote(map));
    ASSERT_EQ(summary.status, 0) << summary.output;
    EXPECT_TRUE(Contains(summary.output, "bad-sector:    3158 kB,  in      3 area(s)")) << summary.output;
    EXPECT_TRUE(Contains(summary.output, "non-tried:        0 B")) << summary.output;

    // A second run has nothing left to read.
    const ToolRun again = RunTool(Kvt("image " + ShellQuote(served) + " " + ShellQuote(image) + " --map " +
                                      ShellQuote(map)));
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_TRUE(Contains(again.output, "\n0 bytes read in this run")) << again.output;
    EXPECT_EQ(MapBlocks(map), ExpectedBlocks(kCardBytes, bad));

    // ddrescue goes on from the map: nothing new to read (no retries asked), finished, and the map unchanged.
    const ToolRun ddrescue = RunTool("timeout 120 ddrescue " + ShellQuote(served) + " " + ShellQuote(image) + " " +
                                     ShellQuote(map));
    EXPECT_EQ(ddrescue.status, 0) << ddrescue.output;
    EXPECT_TRUE(Contains(ddrescue.output, "Finished")) << ddrescue.output;
    EXPECT_EQ(MapBlocks(map), ExpectedBlocks(kCardBytes, bad));
    EXPECT_TRUE(ReadBytes(image) == Readable());
}

// Going on from a map (on plain files, no failing medium needed): only its unfinished blocks are read, the
// image is not cut, and a map of the wrong kind is refused.
TEST(KvtImage, GoesOnFromAMapReadingOnlyWhatItHasNotFinished)
{
    TempDir dir;
    const uint64_t size = 1 << 20;
    Bytes source = RandomBytes(size, 7);
    const std::string sourcePath = dir.File("source.img"), image = dir.File("copy.img"), map = dir.File("copy.map");
    WriteBytes(sourcePath, source);
    auto writeMap = [&](const std::string& text) { std::ofstream(map) << text; };
    auto runImage = [&](const std::string& options) {
        return RunTool(Kvt("image " + ShellQuote(sourcePath) + " " + ShellQuote(image) + " --map " + ShellQuote(map) +
                           options));
    };
    // An earlier run copied the first 256 KiB and failed 4 KiB at 512 KiB, then stopped.
    Bytes earlier(size, 0xAA);
    WriteBytes(image, earlier);
    writeMap("# Mapfile. Created by GNU ddrescue version 1.27\n"
             "# current_pos  current_status  current_pass\n"
             "0x00040000     ?               1\n"
             "#      pos        size  status\n"
             "0x00000000  0x00040000  +\n"
             "0x00040000  0x00040000  ?\n"
             "0x00080000  0x00001000  -\n"
             "0x00081000  0x0007F000  *\n");
    const ToolRun run = runImage(" --quiet");
    // The bad block is not read again, so not everything is rescued.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "\n" + std::to_string(size - 0x40000 - 0x1000) + " bytes read in this run"))
        << run.output;
    const Bytes copy = ReadBytes(image);
    ASSERT_EQ(copy.size(), size);
    EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 0x40000, earlier.begin())) << "a finished block was read again";
    EXPECT_TRUE(std::equal(copy.begin() + 0x40000, copy.begin() + 0x80000, source.begin() + 0x40000));
    EXPECT_TRUE(std::equal(copy.begin() + 0x80000, copy.begin() + 0x81000, earlier.begin() + 0x80000));
    EXPECT_TRUE(std::equal(copy.begin() + 0x81000, copy.end(), source.begin() + 0x81000));
    EXPECT_EQ(MapBlocks(map), (std::vector<std::string>{"0 524288 +", "524288 4096 -", "528384 520192 +"}));

    // Without the sector-by-sector pass, what lies between two failures is left for later, and said.
    writeMap("0x00000000     /               3\n"
             "0x00000000  0x00080000  +\n"
             "0x00080000  0x00000200  -\n"
             "0x00080200  0x00000400  /\n"
             "0x00080600  0x00000200  -\n"
             "0x00080800  0x0007F800  +\n");
    const ToolRun unscraped = runImage(" --no-scrape --quiet");
    EXPECT_EQ(unscraped.status, 1);
    EXPECT_TRUE(Contains(unscraped.output, "; 1024 bytes not tried yet (1024 of them between two failures)"))
        << unscraped.output;
    EXPECT_TRUE(Contains(unscraped.output, "\n0 bytes read in this run")) << unscraped.output;
    EXPECT_EQ(MapBlocks(map), (std::vector<std::string>{"0 524288 +", "524288 512 -", "524800 1024 /",
                                                        "525824 512 -", "526336 522240 +"}));

    // Not a mapfile: refused, the image left alone.
    writeMap("0x0 ?\n0x0 0x100 x\n");
    const ToolRun refused = runImage("");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.output, "is no mapfile")) << refused.output;
    EXPECT_TRUE(ReadBytes(image) == copy);
}

}  // namespace
}  // namespace kvt::test
