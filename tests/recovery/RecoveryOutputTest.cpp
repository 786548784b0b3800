// What hostile media and hostile output folders do to a recovery: sizes that reach past the source, two items
// of one path, links planted in the output folder, names too long or empty, a full output file system,
// paths that are not UTF-8.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/OutputTree.h"
#include "platform/Text.h"
#include "recovery/RecoveryWriter.h"
#include "scan/RecoveryEngine.h"
#include "support/ScanFixture.h"

namespace kvt::test {
namespace {

namespace fs = std::filesystem;

class RecoveryOutput : public PatternSourceFixture {
protected:
    uint64_t Recover(const std::vector<uint64_t>& items, const std::string& out, bool rename = true)
    {
        recorder = ScanRecorder();
        return RunRecover(app, path, items, Wide(out), recorder, rename);
    }

    ScanRecorder recorder;
};

TEST_F(RecoveryOutput, OnlyBytesTheSourceHoldsAreWritten)
{
    CRecoverySource& source = ScanPattern();
    // A size from the medium far beyond the source (a FAT entry of 0xFFFFFFFF bytes).
    AddItem(source, 60 * 512, 0xFFFFFFFFull, u"\\huge.bin");
    // A picture whose first part lies at the end of the source and whose rest would follow past it.
    AddItem(source, 62 * 512, 46639, u"\\wrapped.jpg");
    // A run map that jumps back inside the source: the stretch after the jump is there.
    CFileInfo& jumping = AddItem(source, 63 * 512, 1024, u"\\jumping.bin");
    jumping.m_runMap[63] = 0;
    ASSERT_EQ(Recover({60 * 512, 62 * 512, 63 * 512}, dir.File("out")), 3u);
    EXPECT_EQ(fs::file_size(dir.File("out/huge.bin")), 4u * 512);
    const auto wrapped = ReadBytes(dir.File("out/wrapped.jpg"));
    ASSERT_EQ(wrapped.size(), 2u * 512);
    EXPECT_EQ(wrapped.back(), 63);
    const auto jumped = ReadBytes(dir.File("out/jumping.bin"));
    ASSERT_EQ(jumped.size(), 1024u);
    EXPECT_EQ(jumped[511], 63);
    EXPECT_EQ(jumped[512], 0);

    struct Case {
        const char* what;
        uint64_t position, length, expected;
    } cases[] = {
        {"inside", 0, 700, 700},
        {"to the end", 10 * 512, 54 * 512, 54 * 512},
        {"past the end", 10 * 512, 100 * 512, 54 * 512},
        {"starting past the end", 64 * 512, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReachableLength({}, c.position, c.length, 512, 64 * 512), c.expected) << c.what;
    // Jumps that loop are followed once each.
    EXPECT_EQ(ReachableLength({{1, 0}}, 0, 1u << 30, 512, 64 * 512), 2u * 1024);
}

// A source cut after the scan: an item that still lies before the cut comes back; the first one that reaches
// past the cut is not written (no zeros pose as its data), one error text says why, and the recovery ends.
TEST_F(RecoveryOutput, ASourceCutAfterTheScanEndsTheRecoveryWithoutFalseBytes)
{
    CRecoverySource& source = ScanPattern();
    AddItem(source, 2 * 512, 1024, u"\\before.bin");
    AddItem(source, 30 * 512, 4096, u"\\across.bin");
    AddItem(source, 50 * 512, 512, u"\\after.bin");
    fs::resize_file(dir.File("image.img"), 32 * 512);
    EXPECT_EQ(Recover({2 * 512, 30 * 512, 50 * 512}, dir.File("out")), 1u);
    const auto before = ReadBytes(dir.File("out/before.bin"));
    ASSERT_EQ(before.size(), 1024u);
    EXPECT_EQ(before.front(), 2);
    EXPECT_EQ(before.back(), 3);
    EXPECT_FALSE(fs::exists(dir.File("out/across.bin")));
    EXPECT_FALSE(fs::exists(dir.File("out/after.bin")));
    const auto errors = recorder.OfNumber(EM_ERROR_TEXT);
    ASSERT_EQ(errors.size(), 1u);
    const std::string text = ToUtf8(errors[0].text);
    EXPECT_EQ(text.rfind("Error 4: General error when recovering a file from drive, disk or image file. ", 0), 0u)
        << text;
    EXPECT_NE(text.find("image.img became shorter while it was read (no data from byte 16384 on, of the 32768 "
                        "bytes it held when it was opened)."),
              std::string::npos)
        << text;
}

TEST_F(RecoveryOutput, TwoItemsOfOnePathAndAFileAndAFolderOfOneNameAllLand)
{
    CRecoverySource& source = ScanPattern();
    AddItem(source, 1 * 512, 100, u"\\DCIM\\holiday.jpg");
    AddItem(source, 2 * 512, 100, u"\\DCIM\\holiday.jpg");  // a deleted one of the same name
    AddItem(source, 3 * 512, 100, u"\\Pics");
    AddItem(source, 4 * 512, 100, u"\\Pics\\a.jpg");
    AddItem(source, 5 * 512, 100, u"\\Pics\\b.jpg");
    // Overwriting replaces what was there before the recovery, never what this recovery wrote.
    ASSERT_EQ(Recover({512, 1024, 1536, 2048, 2560}, dir.File("out"), false), 5u);
    EXPECT_EQ(ReadBytes(dir.File("out/DCIM/holiday.jpg"))[0], 1);
    EXPECT_EQ(ReadBytes(dir.File("out/DCIM/holiday(1).jpg"))[0], 2);
    EXPECT_EQ(ReadBytes(dir.File("out/Pics"))[0], 3);
    EXPECT_EQ(ReadBytes(dir.File("out/Pics(1)/a.jpg"))[0], 4);
    EXPECT_EQ(ReadBytes(dir.File("out/Pics(1)/b.jpg"))[0], 5);

    // A second recovery with overwriting replaces the first one's files in place.
    ASSERT_EQ(Recover({512}, dir.File("out"), false), 1u);
    EXPECT_FALSE(fs::exists(dir.File("out/DCIM/holiday(2).jpg")));
}

TEST_F(RecoveryOutput, LinksInTheOutputFolderAreNeverFollowed)
{
    CRecoverySource& source = ScanPattern();
    AddItem(source, 1 * 512, 100, u"\\GRAY.JPG");
    AddItem(source, 2 * 512, 100, u"\\DCIM\\x.jpg");
    AddItem(source, 3 * 512, 100, u"\\dangling.jpg");
    const std::string victim = dir.File("victim");
    fs::create_directories(victim);
    fs::create_directories(dir.File("out"));
    fs::create_symlink(victim + "/planted.jpg", dir.File("out/GRAY.JPG"));
    fs::create_directory_symlink(victim, dir.File("out/DCIM"));
    fs::create_symlink(victim + "/new.jpg", dir.File("out/dangling.jpg"));
    for (bool rename : {true, false}) {
        SCOPED_TRACE(rename ? "rename" : "overwrite");
        EXPECT_EQ(Recover({512, 1024, 1536}, dir.File("out"), rename), 3u);
        EXPECT_TRUE(fs::is_empty(victim));
        EXPECT_TRUE(fs::is_symlink(dir.File("out/GRAY.JPG")));
    }
    EXPECT_EQ(ReadBytes(dir.File("out/GRAY(1).JPG"))[0], 1);
    EXPECT_EQ(ReadBytes(dir.File("out/DCIM(1)/x.jpg"))[0], 2);
    EXPECT_EQ(ReadBytes(dir.File("out/dangling(1).jpg"))[0], 3);
}

// A hard link in the output folder shares its data with a file elsewhere: overwriting gives the name a new
// file of its own and leaves the other file's bytes alone. An item recovered "to" such a link does the same.
TEST_F(RecoveryOutput, HardLinksInTheOutputFolderAreNeverWrittenThrough)
{
    CRecoverySource& source = ScanPattern();
    AddItem(source, 1 * 512, 100, u"\\GRAY.JPG");
    const std::string outside = dir.File("outside.txt");
    WriteBytes(outside, std::vector<uint8_t>(10, 'k'));
    fs::create_directories(dir.File("out"));
    fs::create_hard_link(outside, dir.File("out/GRAY.JPG"));
    fs::create_hard_link(outside, dir.File("preview.jpg"));

    EXPECT_EQ(Recover({512}, dir.File("out"), false), 1u);
    const auto landed = ReadBytes(dir.File("out/GRAY.JPG"));
    ASSERT_EQ(landed.size(), 100u);
    EXPECT_EQ(landed[0], 1);
    EXPECT_FALSE(fs::exists(dir.File("out/GRAY(1).JPG")));
    EXPECT_EQ(fs::hard_link_count(dir.File("out/GRAY.JPG")), 1u);
    EXPECT_EQ(ReadBytes(outside), std::vector<uint8_t>(10, 'k'));
    // Nothing of the replacement is left behind under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("out")), fs::directory_iterator()), 1);

    const uint64_t offsets[1] = {512};
    const std::u16string target = Wide(dir.File("preview.jpg"));
    RecoverCallRecord record{};
    record.lpszSrcFile = path.c_str();
    record.uItemCount = 1;
    record.lpItemOffsets = offsets;
    record.lpszOutput = target.c_str();
    recorder = ScanRecorder();
    record.lpfnCallback = &ScanRecorder::Callback;
    record.lpUserData = &recorder;
    KvtScrambleRecord(record, KVT_RECOVER_KEY);
    ASSERT_EQ(AppRecoverItemTo(app, &record), 1u);
    EXPECT_EQ(ReadBytes(dir.File("preview.jpg")).size(), 100u);
    EXPECT_EQ(ReadBytes(outside), std::vector<uint8_t>(10, 'k'));
}

TEST_F(RecoveryOutput, AnEmptyOutputFolderIsRefusedNotTheRoot)
{
    CRecoverySource& source = ScanPattern();
    AddItem(source, 1 * 512, 100, u"\\kvt-empty-output-folder-check.jpg");
    const fs::path atRoot = "/kvt-empty-output-folder-check.jpg";
    EXPECT_EQ(Recover({512}, ""), 0u);
    const bool landedAtRoot = fs::exists(atRoot);
    fs::remove(atRoot);
    EXPECT_FALSE(landedAtRoot) << "an empty output folder wrote at the root";
    const auto errors = recorder.OfNumber(EM_ERROR_TEXT);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].text.find(u"invalid path"), std::u16string::npos) << ToUtf8(errors[0].text);
}

TEST_F(RecoveryOutput, NamesTooLongOrEmptyStillLand)
{
    CRecoverySource& source = ScanPattern();
    std::u16string cjk(251, u'\u5199');  // 3 bytes each in UTF-8: 757 bytes, more than one name may hold
    AddItem(source, 1 * 512, 100, u"\\" + cjk + u".jpg");
    AddItem(source, 2 * 512, 100, u"\\" + cjk + u".jpg");
    AddItem(source, 3 * 512, 100, u"");
    AddItem(source, 4 * 512, 100, u"\\a:b:c.jpg");
    ASSERT_EQ(Recover({512, 1024, 1536, 2048}, dir.File("out")), 4u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.File("out"))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "Unnamed");
    EXPECT_EQ(names[1], "a:b:c.jpg");
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_LE(names[i].size(), 255u);
        EXPECT_EQ(names[i].substr(names[i].size() - 4), ".jpg");
        EXPECT_EQ(FromUtf8(names[i]).find(u'\uFFFD'), std::u16string::npos) << "a character was split";
    }
    EXPECT_NE(names[2], names[3]);
    EXPECT_EQ(FitHostName("abc.jpg", 5), "a.jpg");
    EXPECT_EQ(FitHostName("\xC3\xA9\xC3\xA9\xC3\xA9.jpg", 8), "\xC3\xA9\xC3\xA9.jpg");
}

TEST_F(RecoveryOutput, FullOutputFileSystemEndsTheRecoveryCleanly)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = dir.File("small");
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "this machine does not let a test mount a file system";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{small};

    CRecoverySource& source = ScanPattern(400);
    std::vector<uint64_t> items;
    for (int i = 0; i < 30; ++i) {
        const uint64_t position = static_cast<uint64_t>(i) * 10 * 512;
        AddItem(source, position, 10 * 512, u"\\pic" + FromAscii(std::to_string(i)) + u".jpg");
        items.push_back(position);
    }
    const uint64_t written = Recover(items, small);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 30u);
    // Every file left is whole; the one that did not fit and the ones never tried are not there.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(small)) {
        ++files;
        EXPECT_EQ(fs::file_size(entry.path()), 10u * 512) << entry.path();
    }
    EXPECT_EQ(files, written);
    const auto errors = recorder.OfNumber(EM_ERROR_TEXT);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].text.find(u"No space left"), std::u16string::npos) << ToUtf8(errors[0].text);
    const auto done = recorder.OfNumber(EM_RECOVER_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].value, written);
}

// A file system out of inodes refuses the next folder or file with "no space": one message says so, naming
// the item's file as it is (a ":" is part of a name here) and the folder or file that could not be created
// by its path as the host writes it, and the recovery ends there instead of failing item after item.
TEST_F(RecoveryOutput, NoInodeLeftEndsTheRecoveryWithOneMessage)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    struct Case {
        const char* what;
        bool folderEach;        // every item in a folder of its own: the folder is what cannot be created
        const char* expected;   // how the description names what failed
    } cases[] = {
        {"folders", true, "No space left on the device to create the folder "},
        {"files", false, "No space left on the device to create "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string small = dir.File(std::string("inodes-") + c.what);
        fs::create_directories(small);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m,nr_inodes=6") != 0)
            GTEST_SKIP() << "this machine does not let a test mount a file system";
        struct Unmount {
            std::string at;
            ~Unmount() { ::umount(at.c_str()); }
        } unmount{small};

        CRecoverySource& source = ScanPattern();
        std::vector<uint64_t> items;
        for (int i = 0; i < 20; ++i) {
            const uint64_t position = static_cast<uint64_t>(i + 1) * 512;
            const std::u16string n = FromAscii(std::to_string(i));
            AddItem(source, position, 100, c.folderEach ? u"\\d" + n + u"\\a:b:" + n + u".jpg" : u"\\a:b:" + n + u".jpg");
            items.push_back(position);
        }
        const uint64_t written = Recover(items, small + "\\out");
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, 20u);
        const auto errors = recorder.OfNumber(EM_ERROR_TEXT);
        ASSERT_EQ(errors.size(), 1u);
        const std::string text = ToUtf8(errors[0].text);
        const std::string failed = std::to_string(written);
        EXPECT_EQ(text.rfind("Error 6: Cannot create file 'a:b:" + failed + ".jpg'. " + c.expected + small + "/out/", 0),
                  0u) << text;
        EXPECT_EQ(text.find('\\'), std::string::npos) << "separators mixed: " << text;
        const auto done = recorder.OfNumber(EM_RECOVER_DONE);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].value, written);
    }
}

// A pipe or a character device is no disk, partition or image: the scan says so (and never waits for a
// pipe's writer) instead of finding nothing without a word.
TEST_F(RecoveryOutput, APipeOrACharacterDeviceGivenAsSourceIsNamedSo)
{
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* expected;
    } cases[] = {
        {fifo, "pipe is a pipe, not a disk, partition or image file"},
        {"/dev/zero", "/dev/zero is a character device, not a disk, partition or image file"},
    };
    for (const auto& c : cases) {
        ScanRecorder scan;
        EXPECT_EQ(RunScan(app, Wide(c.path), scan), 0u);
        const auto errors = scan.OfNumber(EM_ERROR_TEXT);
        ASSERT_EQ(errors.size(), 1u) << c.path;
        const std::string text = ToUtf8(errors[0].text);
        EXPECT_EQ(text.rfind("Error 1: Cannot open the source drive, disk or image file. ", 0), 0u) << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

TEST_F(RecoveryOutput, PathsThatAreNotUtf8SurviveTheTrip)
{
    // Every byte string comes back unchanged; valid UTF-8 decodes as before.
    const std::string samples[] = {"lat\xe9.img", "\xff\xfe", "ok \xc3\xa9", "\xed\xa0\x80 surrogate", "\xc0\xaf",
                                   "\xf0\x9f\x93\xb7 camera", "cut \xe2\x82"};
    for (const std::string& bytes : samples) EXPECT_EQ(ToHostBytes(FromHostBytes(bytes)), bytes) << bytes;
    EXPECT_EQ(FromHostBytes("ok \xc3\xa9"), u"ok \u00e9");
    EXPECT_EQ(FromHostBytes("lat\xe9"), u"lat\xdce9");

    CRecoverySource& source = ScanPattern();
    AddItem(source, 512, 100, u"\\x.bin");
    const std::string out = dir.File("out\xe9");
    ASSERT_EQ(RunRecover(app, path, {512}, FromHostBytes(out), recorder), 1u);
    EXPECT_EQ(ReadBytes(out + "/x.bin").size(), 100u);
}

TEST_F(RecoveryOutput, AFolderGivenAsSourceIsNamedSo)
{
    ScanRecorder scan;
    RunScan(app, Wide(dir.Path()), scan);
    const auto errors = scan.OfNumber(EM_ERROR_TEXT);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].text.find(u"is a folder"), std::u16string::npos) << ToUtf8(errors[0].text);
}

}  // namespace
}  // namespace kvt::test
