// Writes the starting corpus of every fuzz target from the test fixtures: small FAT volumes with folders,
// long names and deleted entries, pictures of the walked kinds, and images that hold both.
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "FolderImages.h"
#include "support/BmpFixtures.h"
#include "support/ExFATBuilder.h"
#include "support/JpegFixtures.h"
#include "support/RawImage.h"
#include "support/RealTools.h"
#include "support/TempDir.h"
#include "support/WriterFiles.h"

using namespace kvt::test;

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A FAT12 volume of `sectors` 512-byte sectors with one-sector clusters, a root folder of 32 entries holding a
// live file, a folder and a deleted long-named file, and `picture` as the live file's data.
std::vector<uint8_t> SmallFat12(uint32_t sectors, const std::vector<uint8_t>& picture)
{
    std::vector<uint8_t> b(sectors * 512, 0);
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    Put16(b, 11, 512);
    b[13] = 1;      // sectors per cluster
    Put16(b, 14, 1);  // reserved
    b[16] = 2;      // tables
    Put16(b, 17, 32);  // root entries: 2 sectors
    Put16(b, 19, sectors);
    b[21] = 0xF8;
    Put16(b, 22, 2);  // sectors per table
    Put16(b, 24, 63);
    b[510] = 0x55, b[511] = 0xAA;
    const size_t fat = 512, root = 5 * 512, data = 7 * 512;
    const uint32_t clusters = static_cast<uint32_t>((picture.size() + 511) / 512);
    auto setEntry = [&](uint32_t cluster, uint32_t value) {
        for (size_t copy = 0; copy < 2; ++copy) {
            const size_t at = fat + copy * 1024 + cluster * 3 / 2;
            if (cluster % 2 == 0) {
                b[at] = static_cast<uint8_t>(value);
                b[at + 1] = static_cast<uint8_t>((b[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
            } else {
                b[at] = static_cast<uint8_t>((b[at] & 0x0F) | ((value << 4) & 0xF0));
                b[at + 1] = static_cast<uint8_t>(value >> 4);
            }
        }
    };
    setEntry(0, 0xFF8), setEntry(1, 0xFFF);
    for (uint32_t i = 0; i < clusters; ++i) setEntry(2 + i, i + 1 < clusters ? 3 + i : 0xFFF);
    const uint32_t folderCluster = 2 + clusters;
    setEntry(folderCluster, 0xFFF);
    const uint16_t date = (45 << 9) | (6 << 5) | 1, time = (10 << 11);
    auto shortEntry = [&](size_t at, const char* name, uint8_t attr, uint32_t cluster, uint32_t size) {
        std::copy(name, name + 11, b.begin() + static_cast<std::ptrdiff_t>(at));
        b[at + 11] = attr;
        Put16(b, at + 14, time), Put16(b, at + 16, date), Put16(b, at + 18, date);
        Put16(b, at + 22, time), Put16(b, at + 24, date), Put16(b, at + 26, cluster), Put32(b, at + 28, size);
    };
    shortEntry(root, "PICTURE JPG", 0x20, 2, static_cast<uint32_t>(picture.size()));
    shortEntry(root + 32, "DCIM       ", 0x10, folderCluster, 0);
    // A deleted file with one long-name entry ("Lost.jpg") before it.
    const size_t lfn = root + 64;
    b[lfn] = 0xE5, b[lfn + 11] = 0x0F;
    const char16_t piece[] = u"Lost.jpg";
    for (int i = 0; i < 8; ++i) Put16(b, lfn + (i < 5 ? 1 + 2 * i : 14 + 2 * (i - 5)), piece[i]);
    shortEntry(root + 96, "\xE5OST    JPG", 0x20, folderCluster + 1, 1000);
    const size_t sub = data + (folderCluster - 2) * 512;
    shortEntry(sub, ".          ", 0x10, folderCluster, 0);
    shortEntry(sub + 32, "..         ", 0x10, 0, 0);
    std::copy(picture.begin(), picture.end(), b.begin() + static_cast<std::ptrdiff_t>(data));
    return b;
}

// One decoded entry of fuzz_folder_placement's input (FolderImages.h): held in the folder of cluster
// `holder` (0: the root), naming cluster `cluster`.
void PlacementRecord(std::vector<uint8_t>& input, uint32_t holder, uint8_t kind, uint32_t cluster, uint8_t size,
                     const char* name)
{
    input.push_back(static_cast<uint8_t>((holder == 0 ? 0 : holder - 1) | kind));
    input.push_back(static_cast<uint8_t>(cluster == 0 ? 63 : cluster - 2));
    input.push_back(size);
    for (int i = 0; i < 3; ++i) input.push_back(static_cast<uint8_t>(name[i] >= 'A' ? name[i] - 'A' : 26 + name[i] - '0'));
}

void Write(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    ::mkdir(folder.c_str(), 0755);
    WriteBytes(folder + "/" + name, bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string root = argv[1];
    ::mkdir(root.c_str(), 0755);

    JpegOptions small;
    small.width = 32, small.height = 24;
    JpegOptions progressive = small;
    progressive.progressive = true;
    JpegOptions restarts = small;
    restarts.restartInterval = 2;
    const std::vector<uint8_t> pictures[] = {MakeJpeg(small), MakeJpeg(progressive), MakeJpeg(restarts)};

    for (size_t i = 0; i < sizeof pictures / sizeof pictures[0]; ++i)
        Write(root + "/fuzz_walker_jpeg", "jpeg" + std::to_string(i), pictures[i]);
    // Pictures of several sectors for the rebuild's analyses going on from saved states, each with the two
    // bytes that choose where the file changes and how (see fuzz_resume_jpeg).
    {
        JpegOptions larger;
        larger.width = 160, larger.height = 120, larger.quality = 95;
        JpegOptions largerProgressive = larger;
        largerProgressive.progressive = true;
        JpegOptions largerRestarts = larger;
        largerRestarts.restartInterval = 3;
        int seed = 0;
        for (const JpegOptions& o : {larger, largerProgressive, largerRestarts}) {
            for (const uint16_t choice : {uint16_t{0x0010}, uint16_t{0x0021}, uint16_t{0x0032}, uint16_t{0x0043}}) {
                std::vector<uint8_t> file = MakeJpeg(o);
                file.push_back(static_cast<uint8_t>(choice));
                file.push_back(static_cast<uint8_t>(choice >> 8));
                Write(root + "/fuzz_resume_jpeg", "jpeg" + std::to_string(seed++), file);
            }
        }
    }
    // Camera files with a preview after the main image, recorded in a maker note.
    JpegOptions bare = small;
    bare.jfif = false;
    JpegOptions preview = bare;
    preview.width = 16, preview.height = 8;
    Write(root + "/fuzz_walker_jpeg", "pentax", AssembleMakerNotePreview(MakerNoteKind::kPentax, MakeJpeg(bare), MakeJpeg(preview)));
    Write(root + "/fuzz_walker_jpeg", "nikon", AssembleMakerNotePreview(MakerNoteKind::kNikon, MakeJpeg(bare), MakeJpeg(preview)));
    // Data after the EOI that the file records: a motion photo's video (an XMP container directory) and the
    // trailers of phones and photo-management programs. The video is the least an MP4 holds: ftyp, moov.
    const std::vector<uint8_t> video = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                                        0, 0, 0, 8,  'm', 'o', 'o', 'v'};
    const auto appended = [&](const std::vector<uint8_t>& tail) {
        std::vector<uint8_t> file = pictures[0];
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    };
    JpegOptions motion = small;
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + MotionPhotoXmp(0, {{"video/mp4", video.size()}});
    motion.app1 = {std::vector<uint8_t>(xmp.begin(), xmp.end())};
    std::vector<uint8_t> motionPhoto = MakeJpeg(motion);
    motionPhoto.insert(motionPhoto.end(), video.begin(), video.end());
    Write(root + "/fuzz_walker_jpeg", "motion", motionPhoto);
    Write(root + "/fuzz_walker_jpeg", "samsung", appended(SamsungTrailer({{0x0A01, "Image_UTC_Data", {'1', '7'}},
                                                                         {0x0A30, "MotionPhoto_Data", video}})));
    Write(root + "/fuzz_walker_jpeg", "afcp", appended(AfcpTrailer(pictures[0].size(), {{"TEXT", {'k', 'v', 't'}}})));
    Write(root + "/fuzz_walker_jpeg", "photomechanic", appended(PhotoMechanicTrailer({0x1C, 0x02, 0xDF, 0, 4, 0, 0, 0, 5})));
    // One-dimensional Huffman bitmaps: lines with and without end-of-line codes, make-up codes.
    for (const bool eols : {true, false}) {
        HuffmanWriter huffman;
        for (const auto& runs : std::vector<std::vector<uint32_t>>{{100}, {0, 100}, {1, 2, 3, 94}, {64, 36}})
            huffman.Line(runs, eols);
        Write(root + "/fuzz_walker_bmp", eols ? "huffman-eol" : "huffman", Os2HuffmanBmp(100, 4, huffman.Words()));
    }
    // Small pictures of the other formats as ImageMagick writes them (plain and, where the format has
    // one, compressed), plus a grey one each.
    const std::string scratch = root + "/scratch";
    ::mkdir(scratch.c_str(), 0755);
    const struct {
        const char* target;
        const char* format;
        const char* options;
    } tools[] = {
        {"fuzz_walker_png", "png", ""},      {"fuzz_walker_png", "png", "-interlace PNG"},
        {"fuzz_walker_gif", "gif", ""},      {"fuzz_walker_gif", "gif", "-colors 4"},
        {"fuzz_walker_bmp", "bmp", ""},      {"fuzz_walker_bmp", "bmp", "-colors 16 -compress RLE"},
        {"fuzz_walker_psd", "psd", ""},      {"fuzz_walker_psd", "psd", "-compress none"},
        {"fuzz_walker_tiff", "tif", ""},     {"fuzz_walker_tiff", "tif", "-compress lzw"},
        {"fuzz_walker_jpeg", "jpg", "-colorspace CMYK"}, {"fuzz_walker_jpeg", "jpg", "-colorspace CMYK -interlace JPEG"},
    };
    int n = 0;
    for (const auto& tool : tools) {
        const std::string file = scratch + "/seed" + std::to_string(n) + "." + tool.format;
        const ToolRun run = RunTool(std::string("/usr/bin/convert -size 16x12 plasma:fractal ") + tool.options + " " +
                                    ShellQuote(file));
        if (run.status != 0) {
            std::fprintf(stderr, "fuzz_seeds: ImageMagick failed: %s\n", run.output.c_str());
            return 1;
        }
        Write(root + "/" + tool.target, "seed" + std::to_string(n++), ReadBytes(file));
    }

    const std::vector<uint8_t> volume = SmallFat12(64, pictures[0]);
    Write(root + "/fuzz_fat_structures", "fat12", volume);
    Write(root + "/fuzz_scan", "fat12", volume);
    for (size_t i = 0; i < sizeof pictures / sizeof pictures[0]; ++i) {
        RawImageBuilder raw(8192, static_cast<uint32_t>(i + 1));
        raw.Place(1024, pictures[i]);
        Write(root + "/fuzz_scan", "raw" + std::to_string(i), raw.Bytes());
    }
    // A camera folder written by mtools over several clusters between its pictures and then deleted, and the
    // same card quick-formatted: folders that the scan joins again from their sectors.
    for (const bool formatted : {false, true}) {
        const std::string card = scratch + "/card.img";
        FatCard fat(card, 256, "-F 12 -s 1");
        fat.MakeFolder("DCIM/100CANON");
        for (uint32_t i = 0; i < 24; ++i) {
            JpegOptions tiny = small;
            tiny.width = 8, tiny.height = 8, tiny.seed = i + 1;
            fat.Put("DCIM/100CANON/Picture number " + std::to_string(i) + ".jpg", MakeJpeg(tiny));
        }
        fat.DeleteTree("DCIM/100CANON");
        if (formatted) fat.QuickFormat("-F 12 -s 1");
        Write(root + "/fuzz_scan", formatted ? "fat12-formatted" : "fat12-folder-deleted", ReadBytes(card));
    }

    // exFAT folders as a system writes them (files stored contiguously, a deleted folder with its files, a
    // folder two levels down), given back as fuzz_exfat_entries' input: the volume as it is, walked through
    // its backup boot sector, with a root folder that runs on through the clusters after it, in the fast sweep.
    {
        using kvt::fuzz::ExFATBuilder;
        ExFATBuilder exfat(kvt::fuzz::ExFATEntriesLayout::Geometry());
        const auto dcim = exfat.AddFolder(ExFATBuilder::kRoot, u"DCIM");
        const auto camera = exfat.AddFolder(dcim, u"100CANON");
        exfat.AddFile(camera, u"IMG_0001.JPG", pictures[0]);
        exfat.AddFile(camera, u"A picture with a name longer than fifteen characters.jpg", pictures[1]);
        const auto old = exfat.AddFolder(ExFATBuilder::kRoot, u"Old holiday");
        exfat.AddFile(old, u"beach.jpg", pictures[2]);
        exfat.AddFile(ExFATBuilder::kRoot, u"empty.txt", {});
        exfat.Delete(old);
        exfat.Build();
        const uint8_t variants[] = {0, 4, 2, 1, 8};
        for (const uint8_t flags : variants)
            Write(root + "/fuzz_exfat_entries", "volume" + std::to_string(flags),
                  kvt::fuzz::ExFATEntriesInput(exfat, flags, 24));
        Write(root + "/fuzz_scan", "exfat", exfat.Image());
    }

    // Folder trees for the rebuild, each written as FAT12 and as exFAT, with and without a boot sector: a
    // camera tree (long names, a deleted folder and its files), a folder whose entries name its own cluster,
    // two folders that hold each other, and one cluster that several entries name.
    {
        constexpr uint8_t kFolder = 0x20, kDeleted = 0x40, kLong = 0x80;
        std::vector<std::vector<uint8_t>> trees(5);
        PlacementRecord(trees[0], 0, kFolder | kLong, 3, 0, "DCI");
        PlacementRecord(trees[0], 3, kFolder, 4, 0, "100");
        PlacementRecord(trees[0], 4, 0, 40, 9, "IMG");
        PlacementRecord(trees[0], 4, kLong, 42, 9, "PIC");
        PlacementRecord(trees[0], 4, kDeleted, 44, 9, "DEL");
        PlacementRecord(trees[0], 3, kFolder | kDeleted | kLong, 5, 0, "OLD");
        PlacementRecord(trees[0], 5, kDeleted, 46, 9, "SEA");
        PlacementRecord(trees[0], 5, kDeleted | kLong, 48, 9, "SUN");
        PlacementRecord(trees[1], 0, kFolder, 6, 0, "SLF");
        for (const char* name : {"AAA", "BBB", "CCC"}) PlacementRecord(trees[1], 6, kFolder, 6, 0, name);
        PlacementRecord(trees[1], 6, 0, 50, 3, "PIC");
        PlacementRecord(trees[2], 0, kFolder, 7, 0, "ONE");
        PlacementRecord(trees[2], 7, kFolder, 8, 0, "TWO");
        PlacementRecord(trees[2], 8, kFolder, 7, 0, "BAK");
        PlacementRecord(trees[2], 8, 0, 52, 3, "IN2");
        PlacementRecord(trees[3], 0, kFolder, 9, 0, "FIR");
        PlacementRecord(trees[3], 0, kFolder | kDeleted, 9, 0, "SEC");
        PlacementRecord(trees[3], 9, 0, 9, 3, "SAM");
        PlacementRecord(trees[3], 9, 0, 54, 3, "OWN");
        PlacementRecord(trees[3], 10, 0, 56, 3, "LST");
        // A full tree: a camera folder of pictures after entries that name the camera folder itself,
        // and a second folder that continues it without "." (so that the input starts long enough for the
        // fuzzer to grow whole folders).
        PlacementRecord(trees[4], 0, kFolder | kLong, 3, 0, "DCI");
        PlacementRecord(trees[4], 3, kFolder, 4, 0, "CAM");
        for (uint32_t i = 0; i < 4; ++i) PlacementRecord(trees[4], 4, kFolder | (i % 3 == 0 ? kDeleted : 0), 4, 0, "S00");
        for (uint32_t i = 0; i < 15; ++i)
            PlacementRecord(trees[4], i < 9 ? 4 : 5, (i % 4 == 0 ? kDeleted : 0) | (i % 5 == 0 ? kLong : 0),
                            34 + 2 * i, static_cast<uint8_t>(i), i % 2 == 0 ? "IMG" : "DSC");
        int n = 0;
        for (const auto& tree : trees)
            for (const uint8_t flags : {0, 2, 4, 1, 3, 5}) {
                std::vector<uint8_t> input{flags};
                input.insert(input.end(), tree.begin(), tree.end());
                Write(root + "/fuzz_folder_placement", "tree" + std::to_string(n++), input);
            }
    }
    return 0;
}
