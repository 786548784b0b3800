// exFAT: the entry and sector rules, the builder checked by fsck.exfat, and whole scans of cards made by
// mkfs.exfat and written through exfat-fuse (live, deleted, contiguous and chained files, a folder removed
// whole, partitioned disks, a mounted volume's backup boot sector, a quick format) and of damaged trees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "filesystems/FileSys.h"
#include "filesystems/exfat/ExFATBootSector.h"
#include "filesystems/exfat/ExFATDirEntry.h"
#include "filesystems/exfat/ExFATSys.h"
#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "scan/RecoveryEngine.h"
#include "support/ExFATBuilder.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

int Shell(const std::string& command)
{
    return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str());
}

void RequireTool(const std::string& tool)
{
    ASSERT_EQ(Shell("command -v " + tool), 0) << tool << " is missing (scripts/install-deps installs it)";
}

// ---------------------------------------------------------------------------------------------------------
// Entry and sector rules

std::vector<uint8_t> Entry(uint8_t type)
{
    std::vector<uint8_t> e(32, 0);
    e[0] = type;
    return e;
}

std::vector<uint8_t> FileEntry(uint8_t type, uint16_t createDate, uint16_t modifiedDate, uint16_t accessDate,
                               uint16_t modifiedTime = 0)
{
    auto e = Entry(type);
    e[1] = 2;
    auto put = [&](size_t at, uint16_t v) { e[at] = static_cast<uint8_t>(v), e[at + 1] = static_cast<uint8_t>(v >> 8); };
    put(10, createDate);
    put(12, modifiedTime);
    put(14, modifiedDate);
    put(18, accessDate);
    return e;
}

std::vector<uint8_t> StreamEntry(uint8_t type, uint32_t cluster, uint8_t flags = 3)
{
    auto e = Entry(type);
    e[1] = flags;
    e[3] = 4;
    std::memcpy(e.data() + 20, &cluster, 4);
    return e;
}

constexpr uint16_t Day(int y, int m, int d)
{
    return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}

// `text` against `pattern`, in which each '*' stands for one or more digits (generated names: File12, Dir3).
bool MatchesWithNumbers(const std::string& text, const std::string& pattern)
{
    size_t t = 0;
    for (char want : pattern) {
        if (want == '*') {
            const size_t start = t;
            while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
            if (t == start) return false;
        } else {
            if (t >= text.size() || text[t] != want) return false;
            ++t;
        }
    }
    return t == text.size();
}

TEST(ExFATEntries, ValidityRules)
{
    auto upcase = Entry(0x82);
    upcase[20] = 5;
    uint64_t wrong = 5000, right = 5836;
    std::memcpy(upcase.data() + 24, &wrong, 8);
    EXPECT_FALSE(IsValidExFATEntry(upcase.data()));
    std::memcpy(upcase.data() + 24, &right, 8);
    EXPECT_TRUE(IsValidExFATEntry(upcase.data()));

    auto label = Entry(0x83);
    EXPECT_TRUE(IsValidExFATEntry(label.data())) << "an unlabelled volume's label entry has 0 characters";
    label[1] = 16;
    EXPECT_FALSE(IsValidExFATEntry(label.data()));

    // Appended after its creation: modified after the last access, which is still valid; a creation day
    // after the access day is not.
    EXPECT_TRUE(IsValidExFATEntry(FileEntry(0x85, Day(2021, 3, 1), Day(2021, 3, 9), Day(2021, 3, 5), 0x8000).data()));
    EXPECT_FALSE(IsValidExFATEntry(FileEntry(0x85, Day(2021, 3, 6), Day(2021, 3, 6), Day(2021, 3, 5)).data()));
    EXPECT_FALSE(IsValidExFATEntry(FileEntry(0x85, Day(2021, 2, 30), Day(2021, 3, 1), Day(2021, 3, 5)).data()))
        << "a creation date that is no real day cannot be compared with the access date";

    EXPECT_FALSE(IsValidExFATEntry(StreamEntry(0xC0, 0).data())) << "an empty file's stream has cluster 0";
    EXPECT_FALSE(IsValidExFATEntry(StreamEntry(0xC0, 9, 0).data()));
    EXPECT_TRUE(IsValidExFATEntry(StreamEntry(0x40, 9, 1).data()));
}

TEST(ExFATEntries, DirectorySectorRecogniser)
{
    const auto file = FileEntry(0x85, Day(2021, 3, 1), Day(2021, 3, 1), Day(2021, 3, 1));
    const auto deletedFile = FileEntry(0x05, Day(2021, 3, 1), Day(2021, 3, 1), Day(2021, 3, 1));
    const auto name = Entry(0xC1);
    auto bitmap = Entry(0x81);
    bitmap[20] = 2, bitmap[24] = 1;
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> entries;
        bool accepted;
    } cases[] = {
        {"live set", {file, StreamEntry(0xC0, 7), name}, true},
        {"deleted set", {deletedFile, StreamEntry(0x40, 7), Entry(0x41)}, true},
        {"live file, deleted stream", {file, StreamEntry(0x40, 7), name}, false},
        {"label only", {Entry(0x83)}, false},
        {"two bitmaps", {bitmap, bitmap, file, StreamEntry(0xC0, 7), name}, false},
        {"empty file's stream", {file, StreamEntry(0xC0, 0), name}, false},
        {"end marker first", {Entry(0x00), file}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> sector(512, 0);
        for (size_t i = 0; i < c.entries.size(); ++i) std::memcpy(sector.data() + 32 * i, c.entries[i].data(), 32);
        EXPECT_EQ(CExFATDirEntryFileType1::IsDirEntrySector(sector.data()), c.accepted) << c.what;
    }
}

TEST(ExFATEntries, NamesEndAtNulAndAtTheirLength)
{
    CExFATEntrySet set(4);
    set[0].bytes[0] = 0x85;
    set[1].bytes[0] = 0xC0;
    set[1].bytes[3] = 20;
    const std::u16string text = u"0123456789abcdefghij";
    for (size_t i = 0; i < 20; ++i) {
        EXFAT_DIR_ENTRY& n = set[2 + i / 15];
        n.bytes[0] = 0xC1;
        n.bytes[2 + (i % 15) * 2] = static_cast<uint8_t>(text[i]);
    }
    EXPECT_EQ(GetExFATName(set), text);
    set[1].bytes[3] = 17;
    EXPECT_EQ(GetExFATName(set), text.substr(0, 17));
    set[3].bytes[2] = 0;
    EXPECT_EQ(GetExFATName(set), text.substr(0, 15));
    set.pop_back();
    set.pop_back();
    EXPECT_EQ(GetExFATName(set), u"") << "a set of a file entry and a stream extension has no name";
}

TEST(ExFATBootSectors, BackupIgnoresTheBytesAMountChanges)
{
    ExFATBuilder builder;
    builder.Build();
    const uint8_t* main = builder.Image().data();
    std::vector<uint8_t> backup(main + 12 * 512, main + 13 * 512);
    EXPECT_TRUE(CExFATBootSectorFileType1::IsAcceptableBootSector(main));
    EXPECT_TRUE(CExFATBootSectorFileType1::AreSameBootSector(main, backup.data()));
    backup[106] = 0x02, backup[112] = 37;  // volume dirty, percentage in use
    EXPECT_TRUE(CExFATBootSectorFileType1::AreSameBootSector(main, backup.data()));
    backup[100] ^= 1;  // volume serial
    EXPECT_FALSE(CExFATBootSectorFileType1::AreSameBootSector(main, backup.data()));

    std::vector<uint8_t> s(main, main + 512);
    s[109] = 16;  // 9 + 16 = 25: the largest cluster accepted, but the heap no longer fits the volume
    EXPECT_FALSE(CExFATBootSectorFileType1::IsAcceptableBootSector(s.data()));
    s[109] = 3;
    uint32_t count;
    std::memcpy(&count, s.data() + 92, 4);
    uint32_t root = count + 1;
    std::memcpy(s.data() + 96, &root, 4);
    EXPECT_TRUE(CExFATBootSectorFileType1::IsAcceptableBootSector(s.data()));
    root = count + 2;
    std::memcpy(s.data() + 96, &root, 4);
    EXPECT_FALSE(CExFATBootSectorFileType1::IsAcceptableBootSector(s.data()));
}

// ---------------------------------------------------------------------------------------------------------
// Whole scans

class ExFATScan : public ::testing::Test {
protected:
    ExFATScan()
    {
        options = DefaultScanOptions();
        options.bFastScan = 0;
    }

    uint64_t Scan(const std::string& file)
    {
        recorder = ScanRecorder();
        path = Wide(file);
        return RunScan(app, path, recorder, &options);
    }

    size_t CountOf(const std::u16string& name) const
    {
        return std::count_if(recorder.found.begin(), recorder.found.end(),
                             [&](const FoundRecord& f) { return f.longName == name; });
    }

    // Recovers one found item and returns its bytes.
    std::vector<uint8_t> Recovered(const std::u16string& name)
    {
        const FoundRecord* item = recorder.Find(name);
        if (!item) return {};
        const std::string out = dir.File("out" + std::to_string(++recoveries));
        ScanRecorder r;
        RunRecover(app, path, {item->offset}, Wide(out), r);
        std::string relative = ToUtf8(name);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        return ReadBytes(out + relative);
    }

    size_t ExFATVolumes()
    {
        CRecoverySource* source = app.m_engine.m_sources.FindByPath(path);
        if (!source) return 0;
        return std::count_if(source->m_fileSystems.begin(), source->m_fileSystems.end(),
                             [](const auto& fs) { return dynamic_cast<CExFATSys*>(fs.get()) != nullptr; });
    }

    CQUARMApp app;
    TempDir dir;
    TScanOptionsStruct options;
    ScanRecorder recorder;
    std::u16string path;
    int recoveries = 0;
};

// A card formatted by mkfs.exfat, mounted through exfat-fuse on a loop device while `fill` runs with the
// mount point, then unmounted.
class RealCard {
public:
    RealCard(const TempDir& dir, const std::string& name, uint64_t mebibytes) : m_image(dir.File(name)), m_mount(dir.File(name + ".mnt"))
    {
        for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
            EXPECT_EQ(Shell(std::string("command -v ") + tool), 0) << tool << " is missing (scripts/install-deps installs it)";
        ok = Shell("truncate -s " + std::to_string(mebibytes) + "M " + m_image) == 0 &&
             Shell("mkfs.exfat -L CARD " + m_image) == 0;
    }
    bool Fill(const std::string& script)
    {
        mkdir(m_mount.c_str(), 0700);
        const std::string loop = m_image + ".loop";
        if (Shell("losetup -f --show " + m_image + " > " + loop) != 0) return false;
        std::ifstream in(loop);
        std::string device;
        std::getline(in, device);
        bool filled = Shell("mount.exfat-fuse " + device + " " + m_mount) == 0;
        if (filled) filled = Shell("cd " + m_mount + " && " + script) == 0;
        Shell("sync; umount " + m_mount);
        Shell("losetup -d " + device);
        return filled;
    }
    const std::string& Image() const { return m_image; }
    bool ok = false;

private:
    std::string m_image, m_mount;
};

TEST_F(ExFATScan, RealCardLiveDeletedContiguousChainedAndAFolderRemovedWhole)
{
    RealCard card(dir, "card.img", 64);
    ASSERT_TRUE(card.ok);
    const std::string keep = dir.File("keep");
    mkdir(keep.c_str(), 0700);
    // chained.bin grows while other files are written between its parts: its clusters form a chain.
    ASSERT_TRUE(card.Fill(
        "mkdir -p DCIM/100CANON trip && "
        "/usr/bin/convert -size 320x240 plasma:fractal DCIM/100CANON/IMG_0001.JPG && "
        "head -c 300000 /dev/urandom > DCIM/100CANON/movie.bin && "
        "for i in 1 2 3; do head -c 40000 /dev/urandom >> chained.bin; head -c 5000 /dev/urandom > pad$i.bin; done && "
        "/usr/bin/convert -size 200x150 gradient:red-blue trip/beach.jpg && head -c 9000 /dev/urandom > trip/notes.txt && "
        "/usr/bin/convert -size 160x120 plasma: gone.jpg && "
        "cp -r DCIM chained.bin trip gone.jpg " + keep + "/ && rm gone.jpg && rm -r trip"))
        << "exfat-fuse could not write the card";
    ASSERT_EQ(Shell("fsck.exfat -n " + card.Image()), 0);

    Scan(card.Image());
    EXPECT_EQ(ExFATVolumes(), 1u) << "the backup boot sector of a volume that was mounted is dropped";
    const struct {
        std::u16string name;
        std::string copy;
        bool deleted;
    } files[] = {
        {u"\\DCIM\\100CANON\\IMG_0001.JPG", "/DCIM/100CANON/IMG_0001.JPG", false},
        {u"\\DCIM\\100CANON\\movie.bin", "/DCIM/100CANON/movie.bin", false},
        {u"\\chained.bin", "/chained.bin", false},
        {u"\\gone.jpg", "/gone.jpg", true},
        {u"\\trip\\beach.jpg", "/trip/beach.jpg", true},
        {u"\\trip\\notes.txt", "/trip/notes.txt", true},
    };
    for (const auto& f : files) {
        const FoundRecord* item = recorder.Find(f.name);
        ASSERT_NE(item, nullptr) << ToUtf8(f.name);
        EXPECT_EQ(item->deleted, f.deleted) << ToUtf8(f.name);
        EXPECT_EQ(CountOf(f.name), 1u) << ToUtf8(f.name);
        const std::vector<uint8_t> original = ReadBytes(keep + f.copy);
        ASSERT_FALSE(original.empty());
        EXPECT_EQ(item->size, original.size()) << ToUtf8(f.name);
        EXPECT_TRUE(Recovered(f.name) == original) << ToUtf8(f.name) << " is not recovered byte-exact";
    }
    const FoundRecord* trip = recorder.Find(u"\\trip");
    ASSERT_NE(trip, nullptr);
    EXPECT_TRUE(trip->deleted);
    EXPECT_EQ(trip->attributes, 0x10u);

    options.bCollectDeletedFile = options.bCollectDeletedDirectory = 0;
    options.bCollectLostFoundFile = 0;
    Scan(card.Image());
    EXPECT_EQ(recorder.Find(u"\\gone.jpg"), nullptr);
    EXPECT_EQ(recorder.Find(u"\\trip\\notes.txt"), nullptr);
    EXPECT_NE(recorder.Find(u"\\chained.bin"), nullptr);
}

// The boot sector of a card made by mkfs.exfat, with one field at a time made to disagree with the others:
// each is refused, as the exFAT drivers refuse it (a volume whose cluster count outruns its table or its
// length would send every cluster computation off the volume).
TEST_F(ExFATScan, BootFieldsThatDisagreeAreRefused)
{
    RealCard card(dir, "fields.img", 8);
    ASSERT_TRUE(card.ok);
    const std::vector<uint8_t> image = ReadBytes(card.Image());
    ASSERT_GE(image.size(), 512u);
    const std::vector<uint8_t> good(image.begin(), image.begin() + 512);
    ASSERT_TRUE(CExFATBootSectorFileType1::IsAcceptableBootSector(good.data()));
    auto le32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, good.data() + at, 4);
        return v;
    };
    const uint32_t fatOffset = le32(80), fatLength = le32(84), heap = le32(88), count = le32(92);
    const uint64_t volumeLength = [&] {
        uint64_t v;
        std::memcpy(&v, good.data() + 72, 8);
        return v;
    }();
    struct Case {
        const char* what;
        size_t at;
        uint64_t value;
        int width;
    } cases[] = {
        {"file-system name", 3, 'F', 1},
        {"must-be-zero area holds a FAT parameter block", 11, 512, 2},
        {"cluster count beyond its table", 92, uint64_t{fatLength} * 512 / 4, 4},
        {"cluster count beyond the volume", 92, count + 1, 4},
        {"largest cluster count the format allows exceeded", 92, 0xFFFFFFF6ull, 4},
        {"volume shorter than its cluster heap", 72, heap + uint64_t{count} - 1, 8},
        {"volume under a megabyte", 72, 2047, 8},
        {"heap inside the table", 88, fatOffset + fatLength - 1, 4},
        {"table inside the boot region", 80, 23, 4},
        {"no table", 110, 0, 1},
        {"three tables", 110, 3, 1},
        {"sector of 8 KiB", 108, 13, 1},
        {"root cluster beyond the heap", 96, count + 2, 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> s = good;
        std::memcpy(s.data() + c.at, &c.value, static_cast<size_t>(c.width));
        EXPECT_FALSE(CExFATBootSectorFileType1::IsAcceptableBootSector(s.data())) << c.what;
    }
    // Two tables that fit before the heap, and a volume longer than its heap, are fine.
    std::vector<uint8_t> s = good;
    if (heap >= fatOffset + 2 * fatLength) {
        s[110] = 2;
        EXPECT_TRUE(CExFATBootSectorFileType1::IsAcceptableBootSector(s.data()));
    }
    s = good;
    const uint64_t longer = volumeLength + 4096;
    std::memcpy(s.data() + 72, &longer, 8);
    EXPECT_TRUE(CExFATBootSectorFileType1::IsAcceptableBootSector(s.data()));
}

// A card made by mkfs.exfat and exfat-fuse whose 40 contiguous pictures (stored without a chain) state
// 2^62 bytes each: each ends with the clusters the allocation bitmap gives it, says why, and comes back as
// the picture it is; the deleted TIFF after them is rebuilt from its own sectors, not taken as theirs.
TEST_F(ExFATScan, HugeLengthsWithoutAChainEndWithTheirClusters)
{
    RealCard card(dir, "huge.img", 16);
    ASSERT_TRUE(card.ok);
    const std::string keep = dir.File("keep");
    mkdir(keep.c_str(), 0700);
    ASSERT_TRUE(card.Fill("mkdir -p DCIM && for i in $(seq 10 49); do /usr/bin/convert -size 160x120 plasma:fractal "
                          "DCIM/IMG_00$i.JPG; done && /usr/bin/convert -size 300x200 gradient:blue-yellow -compress "
                          "none old.tif && cp -r DCIM old.tif " + keep + "/ && rm old.tif"))
        << "exfat-fuse could not write the card";
    std::vector<uint8_t> image = ReadBytes(card.Image());
    // Every stream entry of a picture (NoFatChain set, its size one of the pictures') now states 2^62 bytes.
    std::set<uint64_t> sizes;
    for (int i = 10; i < 50; ++i) sizes.insert(ReadBytes(keep + "/DCIM/IMG_00" + std::to_string(i) + ".JPG").size());
    size_t patched = 0;
    for (size_t at = 0; at + 32 <= image.size(); at += 32) {
        uint64_t length;
        std::memcpy(&length, image.data() + at + 24, 8);
        if (image[at] != 0xC0 || !(image[at + 1] & 2) || !sizes.count(length)) continue;
        const uint64_t huge = uint64_t{1} << 62;
        std::memcpy(image.data() + at + 8, &huge, 8);
        std::memcpy(image.data() + at + 24, &huge, 8);
        ++patched;
    }
    ASSERT_EQ(patched, 40u);
    const std::string hostile = dir.File("hostile.img");
    std::ofstream(hostile, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                   static_cast<std::streamsize>(image.size()));
    Scan(hostile);
    for (int i = 10; i < 50; ++i) {
        const std::u16string name = u"\\DCIM\\IMG_00" + FromUtf8(std::to_string(i)) + u".JPG";
        const FoundRecord* item = recorder.Find(name);
        ASSERT_NE(item, nullptr) << ToUtf8(name);
        EXPECT_LE(item->size, image.size()) << ToUtf8(name);
        EXPECT_NE(ToUtf8(item->verdict).find("short: its cluster chain holds"), std::string::npos) << ToUtf8(name);
    }
    const std::vector<uint8_t> original = ReadBytes(keep + "/DCIM/IMG_0010.JPG");
    const std::vector<uint8_t> got = Recovered(u"\\DCIM\\IMG_0010.JPG");
    ASSERT_GE(got.size(), original.size());
    EXPECT_LT(got.size(), original.size() + 64 * 1024) << "no more than the picture's own clusters";
    EXPECT_TRUE(std::equal(original.begin(), original.end(), got.begin()));
    const FoundRecord* tiff = recorder.Find(u"\\old.tif");
    ASSERT_NE(tiff, nullptr);
    EXPECT_TRUE(Recovered(u"\\old.tif") == ReadBytes(keep + "/old.tif"));
}

TEST_F(ExFATScan, RealVolumeInsideMbrAndGptDisksIsFoundOnce)
{
    RealCard card(dir, "part.img", 16);
    ASSERT_TRUE(card.ok);
    ASSERT_TRUE(card.Fill("/usr/bin/convert -size 100x80 plasma: photo.jpg && cp photo.jpg " + dir.Path() + "/photo.jpg"));
    const std::vector<uint8_t> volume = ReadBytes(card.Image());
    const std::vector<uint8_t> photo = ReadBytes(dir.File("photo.jpg"));
    for (const bool gpt : {false, true}) {
        SCOPED_TRACE(gpt ? "GPT" : "MBR");
        const uint64_t at = 1 << 20;
        std::vector<uint8_t> disk(at + volume.size() + (1 << 20), 0);
        std::memcpy(disk.data() + at, volume.data(), volume.size());
        uint8_t* entry = disk.data() + 446;
        entry[4] = gpt ? 0xEE : 0x07;
        const uint32_t lba = gpt ? 1 : at / 512;
        std::memcpy(entry + 8, &lba, 4);
        disk[510] = 0x55, disk[511] = 0xAA;
        if (gpt) {
            std::memcpy(disk.data() + 512, "EFI PART", 8);
            const uint64_t first = at / 512;
            std::memcpy(disk.data() + 1024 + 32, &first, 8);  // the partition entry's first LBA
        }
        WriteBytes(dir.File("disk.img"), disk);
        Scan(dir.File("disk.img"));
        EXPECT_EQ(ExFATVolumes(), 1u);
        EXPECT_EQ(CountOf(u"\\photo.jpg"), 1u);
        EXPECT_TRUE(Recovered(u"\\photo.jpg") == photo);
    }
}

// A card whose main boot sector was wiped, or overwritten with something that is no boot sector: the backup
// boot region (sector 12 on) opens the volume where it begins, and every picture comes back by name.
TEST_F(ExFATScan, BackupBootSectorOpensAVolumeWhoseBootSectorIsGone)
{
    RealCard card(dir, "card.img", 32);
    ASSERT_TRUE(card.ok);
    const std::string keep = dir.File("keep");
    mkdir(keep.c_str(), 0700);
    ASSERT_TRUE(card.Fill("mkdir -p DCIM/100CANON && for i in 1 2 3; do /usr/bin/convert -size 240x180 plasma:fractal "
                          "DCIM/100CANON/IMG_000$i.JPG; done && /usr/bin/convert -size 200x150 gradient:red-blue "
                          "'Summer holiday.jpg' && cp -r DCIM 'Summer holiday.jpg' " + keep + "/"));
    const std::vector<uint8_t> formatted = ReadBytes(card.Image());
    const struct {
        const char* what;
        std::string command;
    } damages[] = {
        {"zeroed", "dd if=/dev/zero of=" + card.Image() + " bs=512 count=1 conv=notrunc"},
        // Text over its geometry; it still ends like a boot sector (0x55 0xAA).
        {"overwritten", "printf 'garbage over the volume geometry and more of it' | dd of=" + card.Image() +
                            " bs=1 seek=64 conv=notrunc"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        WriteBytes(card.Image(), formatted);
        ASSERT_EQ(Shell(damage.command), 0);
        Scan(card.Image());
        EXPECT_EQ(ExFATVolumes(), 1u);
        for (const std::string name :
             {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.JPG", "DCIM/100CANON/IMG_0003.JPG", "Summer holiday.jpg"}) {
            std::string path = "\\" + name;
            std::replace(path.begin(), path.end(), '/', '\\');
            const std::u16string wide = FromUtf8(path);
            EXPECT_EQ(CountOf(wide), 1u) << path;
            EXPECT_TRUE(Recovered(wide) == ReadBytes(keep + "/" + name)) << path;
        }
    }
}

TEST_F(ExFATScan, QuickFormattedCardNamesContentFoundPicturesFromOrphanedSets)
{
    RealCard card(dir, "quick.img", 32);
    ASSERT_TRUE(card.ok);
    ASSERT_TRUE(card.Fill("mkdir -p DCIM/100CANON && for i in 1 2 3; do /usr/bin/convert -size 240x180 plasma:fractal "
                          "DCIM/100CANON/IMG_000$i.JPG; done && cp DCIM/100CANON/IMG_0002.JPG " + dir.Path() + "/"));
    ASSERT_EQ(Shell("mkfs.exfat -L CARD " + card.Image()), 0);
    Scan(card.Image());
    // The sets lie in 100CANON, whose own set survives in DCIM's cluster; DCIM's set was in the root, which
    // the format wrote over: DCIM is a lost folder.
    const FoundRecord* second = nullptr;
    for (const char16_t* name : {u"IMG_0001.JPG", u"IMG_0002.JPG", u"IMG_0003.JPG"}) {
        const std::u16string tail = std::u16string(u"\\100CANON\\") + name;
        size_t count = 0;
        for (const FoundRecord& f : recorder.found) {
            const std::u16string& p = f.longName;
            if (p.size() <= tail.size() || p.compare(p.size() - tail.size(), tail.size(), tail) != 0) continue;
            ++count;
            EXPECT_EQ(p.rfind(u"\\Dir", 0), 0u) << ToUtf8(p);
            if (tail.find(u"0002") != std::u16string::npos) second = &f;
        }
        EXPECT_EQ(count, 1u) << ToUtf8(name) << " is not named from its entry set in its folder";
    }
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(Recovered(second->longName) == ReadBytes(dir.File("IMG_0002.JPG")));
}

// Names no system writes, patched into the entry sets of a card made by mkfs.exfat and exfat-fuse: a "\" inside
// a name, one at its end, an empty name of a file and of a folder, and halves of surrogate
// pairs. Every file comes back under one name in its own folder, with valid UTF-8 on the host; none is
// dropped, none splits into folders. The same holds for names read from orphaned sets after a quick format.
TEST_F(ExFATScan, HostileNamesLandAsOneValidNameEach)
{
    RealCard card(dir, "names.img", 16);
    ASSERT_TRUE(card.ok);
    const std::string keep = dir.File("keep");
    mkdir(keep.c_str(), 0700);
    // In a folder, so that their sets outlive a quick format (which writes a new root over the old one).
    ASSERT_TRUE(card.Fill("mkdir -p DCIM/QQQQQQQQ && cd DCIM && for n in AAAAAAAA.bin BBBBBBBB.bin FFFFFFFF "
                          "SSSSSSSS.bin TTTTTTTT.bin QQQQQQQQ/inner.bin; do head -c 3000 /dev/urandom > $n; done && "
                          "cp -r * " + keep + "/"))
        << "exfat-fuse could not write the card";
    std::vector<uint8_t> image = ReadBytes(card.Image());
    // The name entry that holds `name` (UTF-16) in its first characters; the stream extension is the entry
    // before it.
    auto nameEntry = [&](const std::string& name) -> uint8_t* {
        std::vector<uint8_t> utf16;
        for (char c : name) utf16.push_back(static_cast<uint8_t>(c)), utf16.push_back(0);
        for (size_t at = 0; at + 32 <= image.size(); at += 32)
            if (image[at] == 0xC1 && std::equal(utf16.begin(), utf16.end(), image.begin() + at + 2))
                return image.data() + at;
        return nullptr;
    };
    auto setChar = [](uint8_t* entry, size_t index, uint16_t c) {
        entry[2 + 2 * index] = static_cast<uint8_t>(c);
        entry[3 + 2 * index] = static_cast<uint8_t>(c >> 8);
    };
    uint8_t* a = nameEntry("AAAAAAAA");
    uint8_t* b = nameEntry("BBBBBBBB");
    uint8_t* f = nameEntry("FFFFFFFF");
    uint8_t* s = nameEntry("SSSSSSSS");
    uint8_t* t = nameEntry("TTTTTTTT");
    uint8_t* q = nameEntry("QQQQQQQQ");
    ASSERT_TRUE(a && b && f && s && t && q);
    setChar(a, 2, '\\');     // AA\AAAAA.bin
    setChar(b, 0, 0);        // no name: a NUL first (a NameLength of 0 makes no valid entry set)
    setChar(f, 7, '\\');     // FFFFFFF\ (would read as a folder)
    setChar(s, 2, 0xD800);   // a high half without its low half
    setChar(t, 2, 0xDC85);   // a low half alone (the host's escape for the byte 0x85)
    setChar(q, 0, 0);        // a folder without a name
    WriteBytes(card.Image(), image);

    const auto validUtf8 = [](const std::string& name) { return ToUtf8(FromUtf8(name)) == name; };
    for (const bool quickFormatted : {false, true}) {
        SCOPED_TRACE(quickFormatted ? "orphaned sets after a quick format" : "the folder walk");
        if (quickFormatted) {
            ASSERT_EQ(Shell("mkfs.exfat -L CARD " + card.Image()), 0);
        }
        Scan(card.Image());
        std::vector<uint64_t> files;
        for (const FoundRecord& found : recorder.found) {
            ASSERT_FALSE(found.longName.empty());
            EXPECT_NE(found.longName.back(), u'\\') << ToUtf8(found.longName);
            EXPECT_EQ(found.longName.find(u"\\\\"), std::u16string::npos) << ToUtf8(found.longName);
            if (!(found.attributes & 0x10)) files.push_back(found.offset);
        }
        const std::string out = dir.File(quickFormatted ? "out-quick" : "out-walk");
        ScanRecorder r;
        EXPECT_EQ(RunRecover(app, path, files, Wide(out), r), files.size());
        EXPECT_TRUE(r.OfNumber(EM_ERROR_TEXT).empty());
        // Every original comes back once, under the name expected, with valid UTF-8 all along its path.
        std::map<std::vector<uint8_t>, std::string> landed;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
            const std::string relative = std::filesystem::relative(entry.path(), out).string();
            EXPECT_TRUE(validUtf8(relative)) << relative;
            if (entry.is_regular_file()) landed[ReadBytes(entry.path())] = relative;
        }
        // The expected name in DCIM (walk) or in the lost folder that stands for DCIM (quick format); "*"
        // stands for a generated number.
        const struct {
            const char* original;
            const char* expected;
        } cases[] = {
            {"AAAAAAAA.bin", "AA_AAAAA.bin"},
            {"BBBBBBBB.bin", "File*"},
            {"FFFFFFFF", "FFFFFFF_"},
            {"SSSSSSSS.bin", "SS\xEF\xBF\xBDSSSSS.bin"},
            {"TTTTTTTT.bin", "TT\xEF\xBF\xBDTTTTT.bin"},
            {"QQQQQQQQ/inner.bin", "Dir*/inner.bin"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.original);
            const auto it = landed.find(ReadBytes(keep + "/" + c.original));
            ASSERT_NE(it, landed.end()) << "not recovered";
            const std::string pattern = std::string(quickFormatted ? "Dir*/" : "DCIM/") + c.expected;
            EXPECT_TRUE(MatchesWithNumbers(it->second, pattern)) << it->second << " against " << pattern;
        }
    }
}

TEST(ExFATBuilderCheck, FsckAcceptsTheBuilder)
{
    RequireTool("fsck.exfat");
    TempDir dir;
    ExFATBuilder builder;
    const auto folder = builder.AddFolder(ExFATBuilder::kRoot, u"Folder");
    builder.AddFile(folder, u"a fairly long file name of many characters.bin", RandomBytes(10000, 1));
    builder.AddFile(ExFATBuilder::kRoot, u"chained.bin", RandomBytes(9000, 2), {40, 30, 50});
    builder.Build();
    builder.Write(dir.File("b.img"));
    EXPECT_EQ(Shell("fsck.exfat -n " + dir.File("b.img")), 0);
}

TEST_F(ExFATScan, NoFatChainIgnoresStaleTableEntriesAndSizesKeepSixtyFourBits)
{
    ExFATBuilder builder;
    const auto data = RandomBytes(20000, 3);
    const auto file = builder.AddFile(ExFATBuilder::kRoot, u"contig.bin", data);
    const auto gone = builder.AddFile(ExFATBuilder::kRoot, u"gone.bin", RandomBytes(5000, 4));
    builder.Build();
    // Stale links left in the table of a contiguous file: they lead elsewhere.
    const uint32_t first = builder.FirstCluster(file);
    builder.SetFat(first, first + 30);
    builder.SetFat(first + 1, first + 40);
    // A deleted entry whose DataLength needs more than 32 bits.
    const uint64_t huge = (1ULL << 32) + 5000;
    std::memcpy(builder.Image().data() + builder.EntryOffset(gone) + 32 + 24, &huge, 8);
    builder.Delete(gone);
    builder.Write(dir.File("nofat.img"));
    Scan(dir.File("nofat.img"));
    EXPECT_TRUE(Recovered(u"\\contig.bin") == data);
    // The file's run ends at the first cluster the allocation bitmap calls free: the two clusters its 5000
    // bytes took. Its verdict keeps the stated size whole.
    const FoundRecord* deleted = recorder.Find(u"\\gone.bin");
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->size, 2u * 4096);
    EXPECT_NE(ToUtf8(deleted->verdict).find("of the 4294972296 bytes its entry states"), std::string::npos)
        << ToUtf8(deleted->verdict);
}

TEST_F(ExFATScan, LoopingRootAndFolderPointingAtItsAncestorEndWithoutDuplicates)
{
    ExFATBuilder builder;
    const auto a = builder.AddFolder(ExFATBuilder::kRoot, u"A");
    const auto inner = builder.AddFolder(a, u"Back");
    builder.AddFile(a, u"photo.bin", RandomBytes(3000, 5));
    builder.AddFile(ExFATBuilder::kRoot, u"top.bin", RandomBytes(3000, 6));
    builder.Build();
    // The root's chain loops onto itself, and A\Back names A's own cluster.
    builder.SetFat(builder.RootCluster(), builder.RootCluster());
    const uint32_t target = builder.FirstCluster(a);
    std::memcpy(builder.Image().data() + builder.EntryOffset(inner) + 32 + 20, &target, 4);
    builder.Write(dir.File("loop.img"));
    Scan(dir.File("loop.img"));
    EXPECT_EQ(CountOf(u"\\A"), 1u);
    EXPECT_EQ(CountOf(u"\\A\\photo.bin"), 1u);
    EXPECT_EQ(CountOf(u"\\top.bin"), 1u);
    for (const FoundRecord& f : recorder.found)
        EXPECT_EQ(f.longName.find(u"\\Back\\"), std::u16string::npos) << ToUtf8(f.longName);
    // The backup boot sector with a mounted volume's flag bytes in the main one still counts as a copy.
    builder.Image()[106] = 0x02;
    builder.Image()[112] = 12;
    builder.Write(dir.File("loop.img"));
    Scan(dir.File("loop.img"));
    EXPECT_EQ(ExFATVolumes(), 1u);
}

}  // namespace
}  // namespace kvt::test
