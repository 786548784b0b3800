// The ways people lose a camera folder, on cards made by the real tools (mkfs.fat and mtools, mkfs.exfat and
// exfat-fuse): the folder deleted, then perhaps the card quick-formatted or its boot sector and tables lost,
// recovered with `kvt` under the options a user may choose. Every picture put on the card comes back byte for byte, once: under its folder
// and name where a folder sector holding it survives and the options list it, else as a lost file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/JpegFixtures.h"
#include "kvt/RecoveredFiles.h"
#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

namespace fs = std::filesystem;

struct Picture {
    std::string name;
    std::vector<uint8_t> bytes;
};

// A camera's folder: numbered pictures with 8.3 names, and some with long names copied in later. Each
// picture is different (libjpeg writes them from different noise).
std::vector<Picture> CameraFolder()
{
    std::vector<Picture> pictures;
    for (int i = 1; i <= 120; ++i) {
        JpegOptions options;
        options.width = 96 + (i % 5) * 16;
        options.height = 72;
        options.seed = static_cast<uint32_t>(1000 + i);
        char name[64];
        if (i <= 100)
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
        else
            std::snprintf(name, sizeof name, "Holiday at the sea %d.jpg", i - 100);
        pictures.push_back({name, MakeJpeg(options)});
    }
    return pictures;
}

enum class Loss { kFolderDeleted, kThenFormatted, kThenBootRegionLost };

struct Medium {
    const char* what;
    bool exfat;
    uint64_t sizeKiB;
    const char* mkfsOptions;  // mkfs.fat's
};

// Makes the card: DCIM/100CANON filled one picture after the other, the folder deleted, then perhaps a
// quick format with the same tool.
void MakeCard(const Medium& medium, Loss loss, const std::string& path, const std::vector<Picture>& pictures,
              const TempDir& dir)
{
    if (!medium.exfat) {
        FatCard card(path, medium.sizeKiB, medium.mkfsOptions);
        card.MakeFolder("DCIM/100CANON");
        for (const Picture& p : pictures) card.Put("DCIM/100CANON/" + p.name, p.bytes);
        card.DeleteTree("DCIM/100CANON");
        if (loss == Loss::kThenFormatted) card.QuickFormat(medium.mkfsOptions);
        if (loss == Loss::kThenBootRegionLost) {
            // Zeros over the boot sector, its backup and both tables, up to the root folder.
            std::vector<uint8_t> image = ReadBytes(path);
            ASSERT_GT(image.size(), 512u);
            auto le = [&](size_t at, int bytes) {
                uint32_t v = 0;
                for (int i = bytes - 1; i >= 0; --i) v = v << 8 | image[at + static_cast<size_t>(i)];
                return v;
            };
            const uint32_t tableSectors = le(22, 2) != 0 ? le(22, 2) : le(36, 4);
            const size_t tablesEnd = (le(14, 2) + static_cast<size_t>(image[16]) * tableSectors) * le(11, 2);
            ASSERT_LT(tablesEnd, image.size());
            std::fill(image.begin(), image.begin() + static_cast<ptrdiff_t>(tablesEnd), 0);
            WriteBytes(path, image);
        }
        return;
    }
    const std::string staging = dir.File("staging"), mount = dir.File("mnt"), loop = dir.File("loop");
    fs::create_directories(staging);
    fs::create_directories(mount);
    for (const Picture& p : pictures) WriteBytes(staging + "/" + p.name, p.bytes);
    MustRun("truncate -s " + std::to_string(medium.sizeKiB) + "K " + ShellQuote(path) + " && mkfs.exfat " +
            ShellQuote(path));
    MustRun("losetup -f --show " + ShellQuote(path) + " > " + ShellQuote(loop));
    std::string device;
    std::getline(std::ifstream(loop), device);
    ASSERT_FALSE(device.empty());
    // The pictures are copied one by one, in order, as a camera writes them.
    const ToolRun filled = RunTool("mount.exfat-fuse " + device + " " + ShellQuote(mount) + " && mkdir -p " +
                                   ShellQuote(mount + "/DCIM/100CANON") + " && for f in " + ShellQuote(staging) +
                                   "/*; do cp \"$f\" " + ShellQuote(mount + "/DCIM/100CANON/") +
                                   " || exit 1; done && rm -r " + ShellQuote(mount + "/DCIM/100CANON"));
    RunTool("sync; umount " + ShellQuote(mount) + "; losetup -d " + device);
    ASSERT_EQ(filled.status, 0) << filled.output;
    if (loss == Loss::kThenFormatted) MustRun("mkfs.exfat " + ShellQuote(path));
}


TEST(EveryPictureComesBack, FromADeletedCameraFolderAndAFormattedCard)
{
    for (const char* tool : {"mkfs.fat", "mcopy", "mkfs.exfat", "mount.exfat-fuse", "losetup"})
        ASSERT_EQ(RunTool(std::string("command -v ") + tool).status, 0) << tool << " (scripts/install-deps)";
    const std::vector<Picture> pictures = CameraFolder();
    const Medium media[] = {
        {"FAT32, 4 KiB clusters", false, 300 * 1024, "-F 32 -s 8"},
        {"FAT32, 512-byte clusters", false, 64 * 1024, "-F 32 -s 1"},
        {"FAT16, 4 KiB clusters", false, 64 * 1024, "-F 16 -s 8"},
        {"FAT16, 512-byte clusters", false, 24 * 1024, "-F 16 -s 1"},
        {"exFAT", true, 64 * 1024, ""},
    };
    enum class Listed { kByName, kLost };
    struct Run {
        const char* options;
        Listed listed;
    };
    const Run runs[] = {
        {"", Listed::kByName},
        {"--no-deleted-dirs", Listed::kLost},
        {"--no-deleted-files", Listed::kLost},
    };
    const std::string host = std::string(KVT_PROGRAM_DIR) + "/kvt";
    for (const Medium& medium : media)
        for (const Loss loss : {Loss::kFolderDeleted, Loss::kThenFormatted, Loss::kThenBootRegionLost}) {
            if (medium.exfat && loss == Loss::kThenBootRegionLost) continue;
            TempDir dir;
            const std::string card = dir.File("card.img");
            MakeCard(medium, loss, card, pictures, dir);
            if (HasFatalFailure()) return;
            for (const Run& run : runs) {
                SCOPED_TRACE(std::string(medium.what) +
                             (loss == Loss::kThenFormatted        ? ", formatted"
                              : loss == Loss::kThenBootRegionLost ? ", boot sector and tables lost"
                                                                  : "") +
                             ", kvt " + run.options);
                const std::string out = dir.File(std::string("out") + run.options);
                const ToolRun recovered = RunTool("LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " + host +
                                                  " recover " + ShellQuote(card) + " " + ShellQuote(out) +
                                                  " --quiet " + run.options);
                ASSERT_EQ(recovered.status, 0) << recovered.output;
                const auto files = FilesBelow(out);
                size_t named = 0;
                for (const Picture& p : pictures) {
                    const auto [from, to] = files.equal_range(p.bytes);
                    ASSERT_EQ(std::distance(from, to), 1) << p.name << " is not recovered byte-exact, once";
                    const std::string& path = from->second;
                    if (run.listed == Listed::kLost) {
                        EXPECT_EQ(path.rfind("MoreRecoveredFiles/", 0), 0u) << p.name << " as " << path;
                        continue;
                    }
                    // The card keeps DCIM in its root (without a boot sector too: DCIM's ".." names the root);
                    // a formatted one lost the root that named it.
                    if (loss != Loss::kThenFormatted) {
                        EXPECT_EQ(path, "DCIM/100CANON/" + p.name);
                    } else {
                        EXPECT_TRUE(EndsWith(path, "/100CANON/" + p.name)) << p.name << " as " << path;
                    }
                    named += EndsWith(path, "/" + p.name) ? 1 : 0;
                }
                if (run.listed == Listed::kByName) {
                    EXPECT_EQ(named, pictures.size());
                }
            }
        }
}

// A card used round after round: each round a new camera folder is filled and then deleted, the last one
// kept. The folders' own entries in DCIM are reused by the next folder, so the deleted folders' names are
// gone; their ".." still names DCIM. Every picture is still on the card, and every one comes back, once:
// the last round's by name, the others in lost folders below DCIM.
TEST(EveryPictureComesBack, FromACardUsedRoundAfterRound)
{
    const std::vector<Picture> pictures = CameraFolder();
    TempDir dir;
    const std::string path = dir.File("card.img");
    FatCard card(path, 300 * 1024, "-F 32 -s 8");
    constexpr size_t kRounds = 4, kPerRound = 30;
    for (size_t round = 0; round < kRounds; ++round) {
        const std::string folder = "DCIM/10" + std::to_string(round) + "CANON";
        card.MakeFolder(folder);
        for (size_t i = 0; i < kPerRound; ++i) {
            const Picture& p = pictures[round * kPerRound + i];
            card.Put(folder + "/" + p.name, p.bytes);
        }
        if (round + 1 < kRounds) card.DeleteTree(folder);
    }
    const std::string out = dir.File("out");
    const ToolRun recovered = RunTool("LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " + KVT_PROGRAM_DIR +
                                      "/kvt recover " + ShellQuote(path) + " " + ShellQuote(out) + " --quiet");
    ASSERT_EQ(recovered.status, 0) << recovered.output;
    const auto files = FilesBelow(out);
    for (size_t i = 0; i < kRounds * kPerRound; ++i) {
        const Picture& p = pictures[i];
        const auto [from, to] = files.equal_range(p.bytes);
        ASSERT_EQ(std::distance(from, to), 1) << p.name << " is not recovered byte-exact, once";
        const std::string& got = from->second;
        if (i / kPerRound + 1 == kRounds) {
            EXPECT_EQ(got, "DCIM/103CANON/" + p.name);
        } else {
            EXPECT_EQ(got.rfind("DCIM/Dir", 0), 0u) << p.name << " as " << got;
            EXPECT_TRUE(EndsWith(got, p.name.substr(1))) << p.name << " as " << got;
        }
    }
}

}  // namespace
}  // namespace kvt::test
