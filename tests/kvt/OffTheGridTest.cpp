// Pictures and volumes that do not begin on the 4 KiB grid of the default options, recovered by `kvt` with the
// default options: JPEGs from cjpeg and ImageMagick written with dd at odd sectors of a raw dump, and cards
// partitioned by sfdisk with their volume at sector 63 behind an MBR (FAT16 and FAT32 by mkfs.fat --offset
// and mtools, exFAT by mkfs.exfat and exfat-fuse on a loop device over the partition) or at sector 34 of a
// GPT disk. Every picture comes back byte for byte, once; the live ones under their names in the root folder,
// which only a volume that was found can give.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

struct Picture {
    std::string name;
    std::vector<uint8_t> bytes;
    bool deleted = false;
};

// JPEGs of fractal noise (ImageMagick's plasma from a fixed seed), compressed by cjpeg and by ImageMagick
// in turn; sizes from a few to about a hundred sectors, so that most span several clusters.
std::vector<Picture> MakePictures(const TempDir& dir, int count)
{
    std::vector<Picture> pictures;
    for (int i = 0; i < count; ++i) {
        const std::string name = "IMG_" + std::to_string(1001 + i) + ".JPG";
        const std::string path = dir.File(name);
        const std::string size = std::to_string(120 + 40 * (i % 6)) + "x" + std::to_string(90 + 30 * (i % 4));
        const std::string noise = "convert -seed " + std::to_string(40 + i) + " -size " + size + " plasma:fractal ";
        if (i % 2 == 0)
            MustRun(noise + "ppm:- | cjpeg -quality 92 > " + ShellQuote(path));
        else
            MustRun(noise + "-quality 92 " + ShellQuote(path));
        pictures.push_back({name, ReadBytes(path), false});
        EXPECT_GT(pictures.back().bytes.size(), 1024u) << name;
    }
    return pictures;
}


// `kvt recover` with the given options; the recovered files.
std::multimap<std::vector<uint8_t>, std::string> Recover(const TempDir& dir, const std::string& image,
                                                        const std::string& options)
{
    const std::string out = dir.File("out");
    fs::remove_all(out);
    const std::string host = std::string(KVT_PROGRAM_DIR) + "/kvt";
    const ToolRun run = RunTool("LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " + host + " recover " +
                                ShellQuote(image) + " " + ShellQuote(out) + " --quiet " + options);
    EXPECT_EQ(run.status, 0) << run.output;
    return fs::exists(out) ? FilesBelow(out) : std::multimap<std::vector<uint8_t>, std::string>{};
}

void RequireTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        ASSERT_EQ(RunTool(std::string("command -v ") + tool).status, 0) << tool << " (scripts/install-deps)";
}

TEST(OffTheGrid, PicturesWrittenAtOddSectorsOfARawDump)
{
    RequireTools({"convert", "cjpeg", "dd"});
    TempDir dir;
    const std::vector<Picture> pictures = MakePictures(dir, 12);
    if (HasFatalFailure()) return;
    // Random data, and each picture written over it with dd at a sector that no cluster grid of 2 or more
    // sectors holds (and one at a 4 KiB boundary).
    const std::string image = dir.File("dump.img");
    RawImageBuilder(6 << 20, 29).Write(image);
    const uint64_t sectors[] = {63, 517, 1001, 1555, 2049, 2603, 3333, 4095, 5001, 6143, 7777, 8192};
    for (size_t i = 0; i < pictures.size(); ++i)
        MustRun("dd if=" + ShellQuote(dir.File(pictures[i].name)) + " of=" + ShellQuote(image) +
                " bs=512 seek=" + std::to_string(sectors[i]) + " conv=notrunc status=none");
    for (const char* options : {"", "--no-fast-scan"}) {
        SCOPED_TRACE(std::string("kvt recover ") + options);
        const auto files = Recover(dir, image, options);
        for (const Picture& p : pictures)
            EXPECT_EQ(files.count(p.bytes), 1u) << p.name << " is not recovered byte-exact, once";
    }
}

enum class Table { kMbr, kGpt };

struct Disk {
    const char* what;
    Table table;
    uint64_t startSector;
    const char* partitionType;  // as sfdisk takes it
    const char* mkfsFatOptions;  // null: exFAT
    uint64_t sizeMiB;
};

// The disk image with its partition table and the volume in its one partition, the pictures copied into its
// root folder and every third one deleted. (The root is where only a volume that was found can name them: a
// subfolder can also be placed from its "." and ".." entries alone.)
void MakeDisk(const Disk& disk, const std::string& image, std::vector<Picture>& pictures, const TempDir& dir)
{
    MustRun("truncate -s " + std::to_string(disk.sizeMiB) + "M " + ShellQuote(image));
    const std::string start = std::to_string(disk.startSector);
    const std::string script = disk.table == Table::kMbr
                                   ? "label: dos\\nstart=" + start + ", type=" + disk.partitionType + "\\n"
                                   : "label: gpt\\nfirst-lba: 34\\nstart=" + start + ", type=" + disk.partitionType + "\\n";
    MustRun("printf '" + script + "' | sfdisk -q " + ShellQuote(image));
    if (testing::Test::HasFatalFailure()) return;
    // The partition's length as sfdisk made it.
    const ToolRun dump = RunTool("sfdisk -d " + ShellQuote(image) + " | sed -n 's/.*size= *\\([0-9]*\\).*/\\1/p'");
    const uint64_t sectors = std::stoull(dump.output);
    ASSERT_GT(sectors, 0u);
    for (size_t i = 0; i < pictures.size(); ++i) pictures[i].deleted = i % 3 == 2;

    if (disk.mkfsFatOptions) {
        const std::string at = ShellQuote(image) + "@@" + std::to_string(disk.startSector * 512);
        MustRun(std::string("mkfs.fat ") + disk.mkfsFatOptions + " --offset " + start + " " + ShellQuote(image) +
                " " + std::to_string(sectors / 2) + " > /dev/null");
        for (const Picture& p : pictures)
            MustRun("mcopy -i " + at + " " + ShellQuote(dir.File(p.name)) + " ::/" + p.name);
        for (const Picture& p : pictures)
            if (p.deleted) MustRun("mdel -i " + at + " ::/" + p.name);
        return;
    }
    const std::string loop = dir.File("loop"), mount = dir.File("mnt");
    fs::create_directories(mount);
    MustRun("losetup -f --show -o " + std::to_string(disk.startSector * 512) + " --sizelimit " +
            std::to_string(sectors * 512) + " " + ShellQuote(image) + " > " + ShellQuote(loop));
    std::string device;
    std::getline(std::ifstream(loop), device);
    ASSERT_FALSE(device.empty());
    std::string fill = "mkfs.exfat " + device + " > /dev/null && mount.exfat-fuse " + device + " " +
                       ShellQuote(mount);
    for (const Picture& p : pictures)
        fill += " && cp " + ShellQuote(dir.File(p.name)) + " " + ShellQuote(mount + "/");
    for (const Picture& p : pictures)
        if (p.deleted) fill += " && rm " + ShellQuote(mount + "/" + p.name);
    const ToolRun filled = RunTool(fill);
    RunTool("sync; umount " + ShellQuote(mount) + "; losetup -d " + device);
    ASSERT_EQ(filled.status, 0) << filled.output;
}

TEST(OffTheGrid, VolumesBehindAPartitionTableAtAnySector)
{
    RequireTools({"convert", "cjpeg", "sfdisk", "mkfs.fat", "mcopy", "mdel", "mkfs.exfat", "mount.exfat-fuse",
                  "losetup"});
    TempDir dir;
    std::vector<Picture> pictures = MakePictures(dir, 15);
    if (HasFatalFailure()) return;
    const Disk disks[] = {
        {"FAT16 at sector 63 behind an MBR", Table::kMbr, 63, "6", "-F 16 -s 4", 32},
        {"FAT32 at sector 63 behind an MBR", Table::kMbr, 63, "c", "-F 32 -s 8", 300},
        {"exFAT at sector 63 behind an MBR", Table::kMbr, 63, "7", nullptr, 48},
        {"FAT32 at sector 34 of a GPT disk", Table::kGpt, 34, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "-F 32 -s 2", 80},
    };
    for (const Disk& disk : disks) {
        SCOPED_TRACE(disk.what);
        const std::string image = dir.File("disk.img");
        fs::remove(image);
        MakeDisk(disk, image, pictures, dir);
        if (HasFatalFailure()) return;
        const auto files = Recover(dir, image, "");
        for (const Picture& p : pictures) {
            const auto [from, to] = files.equal_range(p.bytes);
            EXPECT_EQ(std::distance(from, to), 1) << p.name << " is not recovered byte-exact, once";
            if (from == to) continue;
            // A live picture is named by the root folder: the volume was found and walked.
            if (!p.deleted) {
                EXPECT_EQ(from->second, p.name);
            }
        }
    }
}

}  // namespace
}  // namespace kvt::test
