// FAT32, FAT16 and FAT12 cards formatted by mkfs.fat and filled by mtools at test time: what real formatters
// and real file-system code write, not only what our own builder writes. Live files at their paths, folders removed whole, quick
// formats, names as the user saw them, dates after the computer's clock, a card read through a loop device or
// through a descriptor the host opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "support/Fat32Builder.h"
#include "support/JpegFixtures.h"
#include "support/MediaTools.h"
#include "support/RealTools.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

constexpr int64_t kDay = 86400;

std::vector<uint8_t> Picture(int width, int height, uint32_t seed)
{
    JpegOptions options;
    options.width = width;
    options.height = height;
    options.seed = seed;
    return MakeJpeg(options);
}

struct CardKind {
    const char* what;
    uint64_t sizeKiB;
    const char* mkfsOptions;
};

class FATRealMedia : public ::testing::Test {
protected:
    void ExpectFolderRemovedWholeIsFound(const CardKind& kind);
    void ExpectCameraFolderNamedAfterQuickFormat(const CardKind& kind);

    uint64_t Scan(const std::string& path)
    {
        recorder = ScanRecorder();
        return RunScan(app, Wide(path), recorder, nullptr);
    }

    size_t CountOf(const std::u16string& longName) const
    {
        return std::count_if(recorder.found.begin(), recorder.found.end(),
                             [&](const FoundRecord& f) { return f.longName == longName; });
    }

    // Every item of `files` reported exactly once at its path; recovered byte-exact below the same path.
    void ExpectRecoveredAtPaths(const std::string& source, const std::map<std::u16string, std::vector<uint8_t>>& files)
    {
        std::vector<uint64_t> offsets;
        for (const auto& [name, data] : files) {
            EXPECT_EQ(CountOf(name), 1u) << ToUtf8(name);
            const FoundRecord* found = recorder.Find(name);
            if (found == nullptr) continue;
            EXPECT_EQ(found->size, data.size()) << ToUtf8(name);
            if (!data.empty()) offsets.push_back(found->offset);
        }
        TempDir out;
        ScanRecorder recoverRecorder;
        EXPECT_EQ(RunRecover(app, Wide(source), offsets, Wide(out.Path()), recoverRecorder), offsets.size());
        for (const auto& [name, data] : files) {
            if (data.empty()) continue;
            std::string relative = ToUtf8(name.substr(1));
            std::replace(relative.begin(), relative.end(), '\\', '/');
            EXPECT_EQ(ReadBytes(out.File(relative)), data) << relative;
        }
    }

    CQUARMApp app;
    TempDir dir;
    ScanRecorder recorder;
};

// The files a user copies to a card: camera pictures, long and non-ASCII names, a lower-case 8.3 name that
// mtools (like Windows) stores as upper case with case bits, an empty file, a file of many clusters.
std::map<std::u16string, std::vector<uint8_t>> FillCard(FatCard& card)
{
    std::map<std::u16string, std::vector<uint8_t>> files = {
        {u"\\DCIM\\100CANON\\IMG_0001.JPG", Picture(320, 240, 1)},
        {u"\\DCIM\\100CANON\\IMG_0002.JPG", Picture(160, 120, 2)},
        {u"\\Docs\\A long file name with spaces.txt", RandomBytes(3000, 3)},
        {u"\\Docs\\Letters\\\u00DCberweisung M\u00E4rz.pdf", RandomBytes(70000, 4)},
        {u"\\photo_03.jpg", Picture(64, 64, 5)},
        {u"\\empty.txt", {}},
        {u"\\Docs\\big.bin", RandomBytes(1500000, 6)},
    };
    card.MakeFolder("DCIM/100CANON");
    card.MakeFolder("Docs/Letters");
    for (const auto& [name, data] : files) {
        std::string cardPath = ToUtf8(name.substr(1));
        std::replace(cardPath.begin(), cardPath.end(), '\\', '/');
        card.Put(cardPath, data);
    }
    return files;
}

TEST_F(FATRealMedia, LiveFilesAndFoldersOfMkfsCardsAtTheirPathsAndByteExact)
{
    // Lengths chosen so that the total sector count is no multiple of the cluster size.
    const CardKind kinds[] = {
        {"FAT32, 512 MiB less 2 KiB, 4 KiB clusters", 524286, "-F 32 -s 8"},
        {"FAT32, 100 MiB and 1 KiB, 512-byte clusters", 102401, "-F 32 -s 1"},
        {"FAT32, 540 MiB and 1 KiB, 8 KiB clusters", 552961, "-F 32 -s 16"},
        // SD cards of 2 GB and less come formatted FAT16: 65,517 data clusters in 65,535 of length, and
        // 64 KiB clusters at 2 GiB.
        {"FAT16, 1 GiB less 1 KiB, 16 KiB clusters", 1048575, "-F 16"},
        {"FAT16, 2 GiB less 1 KiB, 64 KiB clusters", 2097151, "-F 16"},
        {"FAT16, 64 MiB less 1 KiB, 2 KiB clusters", 65535, "-F 16"},
        {"FAT12, 32 MiB less 1 KiB, 16 KiB clusters", 32767, "-F 12"},
    };
    for (const CardKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        FatCard card(dir.File("card.img"), kind.sizeKiB, kind.mkfsOptions);
        const auto files = FillCard(card);
        Scan(card.Path());
        for (const char16_t* folder : {u"\\DCIM", u"\\DCIM\\100CANON", u"\\Docs", u"\\Docs\\Letters"})
            EXPECT_EQ(CountOf(folder), 1u) << ToUtf8(folder);
        ExpectRecoveredAtPaths(card.Path(), files);
        // The lower-case name is shown as it was written, the short name too.
        const FoundRecord* photo = recorder.Find(u"\\photo_03.jpg");
        ASSERT_NE(photo, nullptr);
        EXPECT_EQ(photo->shortName, u"\\photo_03.jpg");
        // Nothing of a live card lands among the lost files.
        for (const FoundRecord& f : recorder.found)
            EXPECT_EQ(f.longName.find(u"MoreRecoveredFiles"), std::u16string::npos) << ToUtf8(f.longName);
    }
}

TEST_F(FATRealMedia, CardThroughALoopDevice)
{
    if (::geteuid() != 0) GTEST_SKIP() << "creating a loop device needs root";
    FatCard card(dir.File("card.img"), 524286, "-F 32 -s 8");
    const auto files = FillCard(card);
    const ToolRun attach = RunTool("losetup -f --show " + ShellQuote(card.Path()));
    if (attach.status != 0 || attach.output.rfind("/dev/", 0) != 0)
        GTEST_SKIP() << "losetup could not attach a loop device here: " << attach.output;
    std::string device = attach.output;
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    struct Detach {
        std::string device;
        ~Detach() { RunTool("losetup -d " + ShellQuote(device)); }
    } detach{device};

    Scan(device);
    ExpectRecoveredAtPaths(device, files);
}

// A desktop service may hand the host an open descriptor of a card the user could not open by name; the host
// passes it as "/proc/self/fd/<n>". The scan finds what a scan of the image path finds, and the engine's own
// copy of the descriptor serves the recovery after the host has closed its one.
TEST_F(FATRealMedia, CardThroughADescriptorTheHostPassed)
{
    FatCard card(dir.File("card.img"), 65535, "-F 16");
    const auto files = FillCard(card);
    const auto listing = [this] {
        std::vector<std::tuple<std::u16string, uint64_t, uint64_t, bool>> items;
        for (const FoundRecord& f : recorder.found) items.emplace_back(f.longName, f.offset, f.size, f.deleted);
        std::sort(items.begin(), items.end());
        return items;
    };
    const uint64_t byPathCount = Scan(card.Path());
    const auto byPath = listing();

    const int host = ::open(card.Path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    const std::string passed = "/proc/self/fd/" + std::to_string(host);
    EXPECT_EQ(Scan(passed), byPathCount);
    EXPECT_EQ(listing(), byPath);
    EXPECT_EQ(::lseek(host, 0, SEEK_CUR), 0);  // the engine read without moving the host's position
    ::close(host);
    ExpectRecoveredAtPaths(passed, files);
}

TEST_F(FATRealMedia, FolderRemovedWholeWithEntriesDatedAheadOfTheClock)
{
    const CardKind kinds[] = {
        {"FAT32", 102401, "-F 32 -s 1"},
        {"FAT16", 65535, "-F 16"},
        {"FAT12", 16383, "-F 12"},
    };
    for (const CardKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        ExpectFolderRemovedWholeIsFound(kind);
    }
}

void FATRealMedia::ExpectFolderRemovedWholeIsFound(const CardKind& kind)
{
    FatCard card(dir.File("card.img"), kind.sizeKiB, kind.mkfsOptions);
    card.MakeFolder("Keep");
    card.Put("Keep/stays.txt", RandomBytes(5000, 10));
    card.MakeFolder("Trip 2031/Day one");
    const int64_t now = std::time(nullptr);
    // Camera clocks run ahead, and a time zone alone puts fresh files hours ahead.
    const std::map<std::u16string, std::pair<std::vector<uint8_t>, int64_t>> trip = {
        {u"\\Trip 2031\\beach tomorrow.jpg", {Picture(200, 150, 11), now + kDay}},
        {u"\\Trip 2031\\harbour in ten years.jpg",
         {Picture(120, 90, 12), now + 3653 * kDay}},
        {u"\\Trip 2031\\Notes of the trip.txt", {RandomBytes(9000, 13), now - kDay}},
        {u"\\Trip 2031\\Day one\\Sunrise at the lake.jpg", {Picture(96, 96, 14), now + kDay}},
    };
    for (const auto& [name, file] : trip) {
        std::string cardPath = ToUtf8(name.substr(1));
        std::replace(cardPath.begin(), cardPath.end(), '\\', '/');
        card.Put(cardPath, file.first, file.second);
    }
    card.DeleteTree("Trip 2031");
    Scan(card.Path());

    ASSERT_EQ(CountOf(u"\\Trip 2031"), 1u);
    const FoundRecord& folder = *recorder.Find(u"\\Trip 2031");
    EXPECT_TRUE(folder.deleted);
    EXPECT_NE(folder.offset, 0u);
    EXPECT_EQ(CountOf(u"\\Trip 2031\\Day one"), 1u);
    std::map<std::u16string, std::vector<uint8_t>> expected;
    for (const auto& [name, file] : trip) {
        expected[name] = file.first;
        const FoundRecord* found = recorder.Find(name);
        ASSERT_NE(found, nullptr) << ToUtf8(name);
        EXPECT_TRUE(found->deleted) << ToUtf8(name);
    }
    // A fresh card holds each file in one run of clusters: all of them come back whole.
    ExpectRecoveredAtPaths(card.Path(), expected);
    EXPECT_EQ(CountOf(u"\\Keep\\stays.txt"), 1u);
}

// A deleted folder whose entries carry the last date FAT can hold (2107-12-31 23:59:58), and the same folder
// with dates no clock gives (month 15, hour 31): whatever the entries say, each of its pictures is reported
// once, at its path while its entry is believed and under MoreRecoveredFiles when it is not, and comes back
// whole.
TEST_F(FATRealMedia, PicturesOfADeletedFolderWithEntriesDatedOutOfRangeAreAlwaysReported)
{
    const std::string image = dir.File("card.img");
    FatCard card(image, 65536, "-F 32 -s 1");
    card.MakeFolder("Keep");
    card.Put("Keep/stays.jpg", Picture(100, 80, 30));
    card.MakeFolder("Old");
    const std::vector<std::vector<uint8_t>> pictures = {Picture(200, 150, 31), Picture(120, 90, 32)};
    // touch dates the staged files (a 32-bit test program's clock cannot reach 2107); mcopy -m keeps them.
    for (size_t i = 0; i < pictures.size(); ++i)
        WriteBytes(dir.File("pic" + std::to_string(i) + ".jpg"), pictures[i]);
    WriteBytes(dir.File("note.txt"), RandomBytes(5000, 33));
    const std::string staged = ShellQuote(dir.File("pic0.jpg")) + " " + ShellQuote(dir.File("pic1.jpg")) + " " +
                               ShellQuote(dir.File("note.txt"));
    const ToolRun copied = RunTool("touch -d '2107-12-31 23:59:58' " + staged +
                                   " && LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -m -i " + ShellQuote(image) + " " +
                                   staged + " ::/Old/");
    ASSERT_EQ(copied.status, 0) << copied.output;
    card.DeleteTree("Old");
    std::vector<uint8_t> bytes = ReadBytes(image);
    std::vector<uint64_t> at;
    for (const auto& picture : pictures) {
        const auto where = std::search(bytes.begin(), bytes.end(), picture.begin(), picture.end());
        ASSERT_NE(where, bytes.end());
        at.push_back(static_cast<uint64_t>(where - bytes.begin()));
    }
    // The entries of the deleted folder, found by their deleted names, with impossible dates and times.
    std::vector<uint8_t> impossible = bytes;
    size_t patched = 0;
    const std::string names[] = {"IC0    JPG", "IC1    JPG", "OTE    TXT"};  // after the deletion mark
    for (size_t e = 0; e + 32 <= impossible.size(); e += 32) {
        const std::string name(impossible.begin() + static_cast<ptrdiff_t>(e + 1),
                               impossible.begin() + static_cast<ptrdiff_t>(e + 11));
        if (impossible[e] != 0xE5 || std::find(std::begin(names), std::end(names), name) == std::end(names))
            continue;
        for (const size_t field : {16, 18, 24}) {  // creation, access and write dates
            impossible[e + field] = static_cast<uint8_t>((15 << 5) | 31);
            impossible[e + field + 1] = static_cast<uint8_t>(127 << 1);
        }
        impossible[e + 22] = 0xFF;  // write time: hour 31, minute 63, seconds 62
        impossible[e + 23] = 0xFF;
        ++patched;
    }
    ASSERT_EQ(patched, 3u);
    WriteBytes(dir.File("impossible.img"), impossible);

    for (const bool believed : {true, false}) {
        SCOPED_TRACE(believed ? "dated 2107" : "impossible dates");
        const std::string path = believed ? image : dir.File("impossible.img");
        Scan(path);
        std::map<std::u16string, std::vector<uint8_t>> expected;
        for (size_t i = 0; i < pictures.size(); ++i) {
            const auto count = std::count_if(recorder.found.begin(), recorder.found.end(),
                                             [&](const FoundRecord& f) { return f.offset == at[i]; });
            ASSERT_EQ(count, 1) << i;
            const FoundRecord& f = *std::find_if(recorder.found.begin(), recorder.found.end(),
                                                 [&](const FoundRecord& r) { return r.offset == at[i]; });
            EXPECT_EQ(f.size, pictures[i].size());
            const std::u16string folder = believed ? u"\\Old\\" : u"\\MoreRecoveredFiles\\";
            EXPECT_EQ(f.longName.rfind(folder, 0), 0u) << ToUtf8(f.longName);
            // Recovered whole, under its own name (two deleted entries may show the same name).
            TempDir out;
            ScanRecorder recovery;
            ASSERT_EQ(RunRecover(app, Wide(path), {f.offset}, Wide(out.Path()), recovery), 1u);
            std::string relative = ToUtf8(f.longName.substr(1));
            std::replace(relative.begin(), relative.end(), '\\', '/');
            EXPECT_EQ(ReadBytes(out.File(relative)), pictures[i]) << relative;
        }
        EXPECT_EQ(CountOf(u"\\Keep\\stays.jpg"), 1u);
    }
}

TEST_F(FATRealMedia, QuickFormattedCardNamesItsCameraFolderInFull)
{
    const CardKind kinds[] = {
        {"4 KiB clusters", 300001, "-F 32 -s 8"},
        // 1 KiB clusters whose data area lies off the 4 KiB grid of the default options: the fast sweep
        // follows the volume's own clusters.
        {"1 KiB clusters", 262145, "-F 32 -s 2"},
    };
    for (const CardKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        ExpectCameraFolderNamedAfterQuickFormat(kind);
    }
}

void FATRealMedia::ExpectCameraFolderNamedAfterQuickFormat(const CardKind& kind)
{
    FatCard card(dir.File("card.img"), kind.sizeKiB, kind.mkfsOptions);
    card.MakeFolder("DCIM/100CANON");
    const int64_t now = std::time(nullptr);
    std::map<std::string, std::vector<uint8_t>> pictures;
    for (int i = 1; i <= 40; ++i) {
        char name[24];  // room for any int, so that the sanitizer build's format check passes
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
        pictures[name] = Picture(64 + 16 * (i % 5), 48 + 8 * (i % 3), static_cast<uint32_t>(100 + i));
        // Every fifth picture was taken by a camera whose clock runs ahead: tomorrow, or ten years ahead.
        const int64_t when = i % 5 != 0 ? now - 30 * kDay + i * 60 : now + (i % 10 == 0 ? 3653 : 1) * kDay;
        card.Put(std::string("DCIM/100CANON/") + name, pictures[name], when);
    }
    card.QuickFormat(kind.mkfsOptions);
    Scan(card.Path());

    std::map<std::string, const FoundRecord*> byName;
    for (const FoundRecord& f : recorder.found) {
        const std::string name = ToUtf8(f.longName);
        const size_t at = name.rfind("\\100CANON\\");
        if (at != std::string::npos) byName[name.substr(at + 10)] = &f;
    }
    TempDir out;
    for (const auto& [name, data] : pictures) {
        const auto it = byName.find(name);
        ASSERT_NE(it, byName.end()) << name << " is not named";
        EXPECT_EQ(it->second->size, data.size()) << name;
        ScanRecorder recoverRecorder;
        ASSERT_EQ(RunRecover(app, Wide(card.Path()), {it->second->offset}, Wide(out.Path()), recoverRecorder), 1u);
        std::string relative = ToUtf8(it->second->longName.substr(1));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        EXPECT_EQ(ReadBytes(out.File(relative)), data) << relative;
    }
}

TEST_F(FATRealMedia, DeletedNamesGetTheirFirstLetterBack)
{
    FatCard card(dir.File("card.img"), 102401, "-F 32 -s 1");
    card.MakeFolder("DCIM/100CANON");
    // Real pictures: a deleted entry is listed only where its picture still begins.
    for (int i = 1001; i <= 1004; ++i)
        card.Put("DCIM/100CANON/IMG_" + std::to_string(i) + ".JPG", Picture(64, 48, i));
    card.Put("DCIM/100CANON/Holiday photo.jpg", Picture(80, 60, 7));
    card.Put("DCIM/100CANON/0001.JPG", Picture(40, 32, 8));
    card.Put("DCIM/100CANON/0002.JPG", Picture(40, 32, 9));
    card.Delete("DCIM/100CANON/IMG_1002.JPG");
    card.Delete("DCIM/100CANON/IMG_1004.JPG");
    card.Delete("DCIM/100CANON/Holiday photo.jpg");
    card.Delete("DCIM/100CANON/0002.JPG");
    Scan(card.Path());

    struct Case {
        const char16_t* longName;
        const char16_t* shortName;
    } cases[] = {
        // The live siblings IMG_1001 and IMG_1003 follow the pattern: the letter is theirs.
        {u"\\DCIM\\100CANON\\IMG_1002.JPG", u"\\DCIM\\100CANON\\IMG_1002.JPG"},
        {u"\\DCIM\\100CANON\\IMG_1004.JPG", u"\\DCIM\\100CANON\\IMG_1004.JPG"},
        // The long-name entries carry the checksum of the short name, which decides its first byte.
        {u"\\DCIM\\100CANON\\Holiday photo.jpg", u"\\DCIM\\100CANON\\HOLIDA~1.JPG"},
        // Digits alone follow no pattern that could tell the first character.
        {u"\\DCIM\\100CANON\\~002.JPG", u"\\DCIM\\100CANON\\~002.JPG"},
    };
    for (const Case& c : cases) {
        const FoundRecord* found = recorder.Find(c.longName);
        ASSERT_NE(found, nullptr) << ToUtf8(c.longName);
        EXPECT_TRUE(found->deleted) << ToUtf8(c.longName);
        EXPECT_EQ(found->shortName, c.shortName) << ToUtf8(c.longName);
    }
}

// A FAT32 card whose boot sector was wiped, or overwritten with something that is no boot sector: the copy
// that formatters keep at sector 6 opens the volume where it begins, and every file comes back at its path.
TEST_F(FATRealMedia, BackupBootSectorOpensAVolumeWhoseBootSectorIsGone)
{
    const struct {
        const char* what;
        std::string command;  // run on the card image at `%`
    } damages[] = {
        {"zeroed", "dd if=/dev/zero of=% bs=512 count=1 conv=notrunc"},
        // Text over its geometry; it still ends like a boot sector (0x55 0xAA).
        {"overwritten", "printf 'garbage over the geometry' | dd of=% bs=1 seek=11 conv=notrunc"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        FatCard card(dir.File("card.img"), 102401, "-F 32 -s 1");
        const auto files = FillCard(card);
        std::string command = damage.command;
        for (size_t at = command.find('%'); at != std::string::npos; at = command.find('%', at))
            command.replace(at, 1, ShellQuote(card.Path()));
        const ToolRun run = RunTool(command);
        ASSERT_EQ(run.status, 0) << run.output;
        Scan(card.Path());
        for (const char16_t* folder : {u"\\DCIM", u"\\DCIM\\100CANON", u"\\Docs", u"\\Docs\\Letters"})
            EXPECT_EQ(CountOf(folder), 1u) << ToUtf8(folder);
        ExpectRecoveredAtPaths(card.Path(), files);
    }
}

// Boot sectors whose values no FAT driver mounts: a root folder of 65,535 entries (no whole number of
// sectors), a table too small for the volume's clusters. Read as they say, every file would come from the
// wrong clusters under its real name. The volume is not opened; the pictures are found by their content and
// none is listed with bytes that are not its own.
TEST_F(FATRealMedia, ImpossibleBootValuesOpenNoVolume)
{
    const struct {
        const char* what;
        uint64_t sizeKiB;
        const char* mkfsOptions;
        int at;             // the field's offset in the boot sector
        const char* bytes;  // its new little-endian value, for printf
    } cases[] = {
        {"FAT16 root of 65,535 entries", 65535, "-F 16", 17, "\\377\\377"},
        {"FAT16 root of 8 entries, a quarter sector", 65535, "-F 16", 17, "\\010\\000"},
        {"FAT16 table of one sector", 65535, "-F 16", 22, "\\001\\000"},
        {"FAT32 table of one sector", 102401, "-F 32 -s 1", 36, "\\001\\000\\000\\000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FatCard card(dir.File("card.img"), c.sizeKiB, c.mkfsOptions);
        card.MakeFolder("DCIM/100CANON");
        std::map<std::u16string, std::vector<uint8_t>> pictures;
        for (int i = 1; i <= 4; ++i) {
            const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
            pictures[FromUtf8(name)] = Picture(96 + 16 * i, 64, static_cast<uint32_t>(40 + i));
            // Half of them in the root, which a FAT12 or FAT16 volume keeps before its clusters.
            card.Put((i % 2 ? "" : "DCIM/100CANON/") + name, pictures[FromUtf8(name)]);
        }
        const ToolRun patch = RunTool(std::string("printf '") + c.bytes + "' | dd of=" + ShellQuote(card.Path()) +
                                      " bs=1 seek=" + std::to_string(c.at) + " conv=notrunc");
        ASSERT_EQ(patch.status, 0) << patch.output;
        const std::vector<RecoveredItem> items = ScanAndRecoverAll(card.Path());
        for (const auto& [name, data] : pictures) {
            bool found = false;
            for (const RecoveredItem& item : items) {
                found = found || item.bytes == data;
                if (PathNamePart(item.found.longName) == name) {
                    EXPECT_TRUE(item.bytes == data) << ToUtf8(item.found.longName) << " holds another file's bytes";
                }
            }
            EXPECT_TRUE(found) << ToUtf8(name) << " is not recovered";
        }
    }
}

TEST(FATBuilderAgainstFsck, OurBuilderWritesWhatFsckAccepts)
{
    using B = Fat32Builder;
    Fat32Builder builder;
    const auto docs = builder.AddFolder(B::kRoot, u"Documents");
    builder.AddFile(docs, u"Report 2025 \u2013 final.txt", RandomBytes(5000, 1));
    builder.AddFile(docs, u"notes.txt", RandomBytes(700, 2));
    const auto sub = builder.AddFolder(docs, u"Sub");
    builder.AddFile(sub, u"deep file.dat", RandomBytes(20000, 3));
    builder.AddFile(B::kRoot, u"empty.txt", {});
    builder.Build();
    TempDir dir;
    const std::string path = dir.File("ours.img");
    builder.Write(path);
    const ToolRun check = RunTool("fsck.fat -n " + ShellQuote(path));
    EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace
}  // namespace kvt::test
