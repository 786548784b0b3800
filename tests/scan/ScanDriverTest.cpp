#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/QUARMException.h"
#include "platform/Text.h"
#include "scan/RecoveryEngine.h"
#include "storage/File.h"
#include "support/JpegFixtures.h"
#include "support/MediaTools.h"
#include "support/PictureScan.h"
#include "support/ScanFixture.h"

namespace kvt::test {
namespace {

constexpr uint64_t kTime1980 = 0x01A8E79FE1D58000ULL;

using ScanDriver = ScanFixture;

TEST_F(ScanDriver, LostFileIsReportedWithGeneratedNamesAndRecoveredByteExact)
{
    RawImageBuilder image(1 << 20, 7);
    const std::vector<uint8_t> file = MakeTestFile(1, 20);
    image.Place(64 * 4096, file);
    const std::u16string path = WriteImage(image);

    ScanRecorder recorder;
    EXPECT_EQ(RunScan(app, path, recorder), 1u);
    ASSERT_EQ(recorder.found.size(), 1u);
    const FoundRecord& f = recorder.found[0];
    EXPECT_EQ(f.offset, 64u * 4096);
    EXPECT_EQ(f.size, file.size());
    EXPECT_EQ(f.attributes, 128u);
    EXPECT_EQ(f.recoverable, 100u);
    EXPECT_FALSE(f.deleted);
    EXPECT_EQ(f.creationTime, kTime1980);
    EXPECT_EQ(f.accessTime, kTime1980);
    EXPECT_EQ(f.writeTime, kTime1980);
    // "\MoreRecoveredFiles\File<n>.TST" and "\MoreFile\" + the first 8 characters of the name + ".TST".
    const std::u16string prefix = u"\\MoreRecoveredFiles\\File";
    ASSERT_EQ(f.longName.substr(0, prefix.size()), prefix);
    ASSERT_EQ(f.longName.substr(f.longName.size() - 4), u".TST");
    const std::u16string generated = f.longName.substr(20, f.longName.size() - 24);
    EXPECT_EQ(f.shortName, u"\\MoreFile\\" + generated.substr(0, 8) + u".TST");

    const std::string out = dir.File("out");
    ScanRecorder recovery;
    EXPECT_EQ(RunRecover(app, path, {f.offset}, Wide(out + "/"), recovery), 1u);
    const std::string target = out + "/MoreRecoveredFiles/" + ToUtf8(generated) + ".TST";
    EXPECT_EQ(ReadBytes(target), file);

    // A second recovery into the same folder takes the next free name.
    EXPECT_EQ(RunRecover(app, path, {f.offset}, Wide(out), recovery), 1u);
    EXPECT_EQ(ReadBytes(out + "/MoreRecoveredFiles/" + ToUtf8(generated) + "(1).TST"), file);
    // Without renaming the file is overwritten.
    EXPECT_EQ(RunRecover(app, path, {f.offset}, Wide(out), recovery, false), 1u);
    EXPECT_FALSE(std::filesystem::exists(out + "/MoreRecoveredFiles/" + ToUtf8(generated) + "(2).TST"));
}

// Outside every volume a file may begin at any sector (a dump of a partition that began at sector 63, pictures
// copied with dd): the fast sweep probes every sector there, as the thorough one does, whatever the option's
// cluster size. Inside a volume it keeps to the clusters: FileSystemStages shows that side.
TEST_F(ScanDriver, FastScanProbesEverySectorOutsideVolumes)
{
    RawImageBuilder image(512 * 1024, 3);
    image.Place(100 * 512 + 3 * 512, MakeTestFile(2, 4));  // three sectors into a 4 KiB cluster
    const std::u16string path = WriteImage(image);

    struct Case {
        uint32_t fastScan, sectorsPerCluster;
    } cases[] = {{1, 8}, {0, 8}, {1, 0}, {1, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fast scan " << c.fastScan << ", " << c.sectorsPerCluster << " sectors");
        TScanOptionsStruct options = DefaultScanOptions();
        options.bFastScan = c.fastScan;
        options.dwSecPerCluster = c.sectorsPerCluster;
        ScanRecorder recorder;
        EXPECT_EQ(RunScan(app, path, recorder, &options), 1u);
        ASSERT_EQ(recorder.found.size(), 1u);
        EXPECT_EQ(recorder.found[0].offset, 103u * 512);
    }
}

// A type whose quick test reads 1 and 2 MiB further on (so that both of the reader's cache blocks then hold
// other bytes) and never matches; its sectors begin with "FARREAD!".
class CFarReadingType : public CFileType {
public:
    explicit CFarReadingType(CFileTypeManager* manager)
        : CFileType(manager, nullptr, false, u"FAR", u"Far", u"FAR;", u".FAR", kCategoryPictures, 0)
    {
    }
    bool MayStartWith(const uint8_t* sector) const override { return std::memcmp(sector, "FARREAD!", 8) == 0; }
    int CheckStart(CFile& source, uint64_t offset) override
    {
        uint8_t bytes[512];
        for (const uint64_t far : {offset + (1 << 20), offset + (2 << 20)})
            if (source.Seek(static_cast<int64_t>(far), CFile::begin) == far) source.Read(bytes, sizeof bytes);
        return 1;
    }
    int Analyse(CVirtualFile&) override { return 0; }
};

// The sweep judges sectors on their bytes in the reader's cache; a quick test that read elsewhere changed what
// the cache holds, so the sector right after it is judged on its own bytes again: the JPEG there is found.
TEST(ScanDriverSweep, TheSectorAfterAQuickTestThatReadElsewhereIsJudgedOnItsOwnBytes)
{
    CQUARMApp app;
    CFarReadingType far(&app.m_types);
    TempDir dir;
    RawImageBuilder image(4 << 20, 9);
    std::vector<uint8_t> marker(512, 0);
    std::memcpy(marker.data(), "FARREAD!", 8);
    const std::vector<uint8_t> jpeg = MakeJpeg(JpegOptions{});
    const uint64_t markers[] = {9, 140};  // at the start of a cache block's run and inside one
    for (const uint64_t sector : markers) {
        image.Place(sector * 512, marker);
        image.Place((sector + 1) * 512, jpeg);
    }
    image.Write(dir.File("image.img"));
    ScanRecorder recorder;
    RunScan(app, Wide(dir.File("image.img")), recorder);
    std::set<uint64_t> found;
    for (const FoundRecord& f : recorder.found)
        if (f.size == jpeg.size()) found.insert(f.offset);
    EXPECT_EQ(found, (std::set<uint64_t>{10 * 512, 141 * 512}));
}

TEST_F(ScanDriver, SplitFileIsRebuiltWhenTheContinuationIsAmongTheCandidates)
{
    // 24 sectors: three clusters at 40 KiB, then four foreign clusters, then the rest.
    const std::vector<uint8_t> file = MakeTestFile(3, 40);
    struct Case {
        uint32_t reparse;
        bool rebuilt;
    } cases[] = {{20, true}, {2, false}};
    for (const Case& c : cases) {
        RawImageBuilder image(1 << 20, 11);
        image.PlaceSplit(40960, file, {3 * 4096, 0}, {4 * 4096});
        const std::u16string path = WriteImage(image, "split" + std::to_string(c.reparse) + ".img");
        TScanOptionsStruct options = DefaultScanOptions();
        options.dwReparseCount = c.reparse;
        ScanRecorder recorder;
        ASSERT_EQ(RunScan(app, path, recorder, &options), 1u);
        const FoundRecord& f = recorder.found[0];
        // A file that stays broken says so, and its recovery is not counted as whole.
        EXPECT_EQ(f.verdict.rfind(u"broken: its structure holds up to byte 12288 of", 0) == 0, !c.rebuilt)
            << ToUtf8(f.verdict);
        ScanRecorder recovery;
        ASSERT_EQ(RunRecover(app, path, {f.offset}, Wide(dir.File("out")), recovery), c.rebuilt ? 1u : 0u);
        const std::string target = dir.File("out") + "/MoreRecoveredFiles/" + ToUtf8(PathNamePart(f.longName));
        const std::vector<uint8_t> got = ReadBytes(target);
        if (c.rebuilt) {
            EXPECT_EQ(f.size, file.size());
            EXPECT_EQ(got, file);
        } else {
            EXPECT_NE(got, file);
        }
    }
}

TEST_F(ScanDriver, LostFilesAreReportedOnlyWhenCollected)
{
    RawImageBuilder image(256 * 1024, 5);
    image.Place(8 * 4096, MakeTestFile(4, 8));
    const std::u16string path = WriteImage(image);
    TScanOptionsStruct options = DefaultScanOptions();
    options.bCollectLostFoundFile = 0;
    ScanRecorder recorder;
    EXPECT_EQ(RunScan(app, path, recorder, &options), 0u);
    EXPECT_TRUE(recorder.found.empty());
}

TEST_F(ScanDriver, StopInTheSweepEndsWithoutErrorAndReturnsZero)
{
    RawImageBuilder image(256 * 1024, 5);
    image.Place(0, MakeTestFile(5, 8));
    const std::u16string path = WriteImage(image);
    ScanRecorder recorder;
    recorder.stopAnswer = [](uint64_t seen) { return seen == 50 ? 1 : 0; };
    EXPECT_EQ(RunScan(app, path, recorder), 0u);
    EXPECT_TRUE(recorder.OfNumber(EM_ERROR_TEXT).empty());
    const auto stages = recorder.OfNumber(EM_SCAN_STAGE);
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages.back().value, 6u);
    const auto done = recorder.OfNumber(EM_SCAN_DONE);
    ASSERT_EQ(done.size(), 1u) << "no per-source count after a stop";
    EXPECT_EQ(done[0].value, 0u);
}

// A stop during the sweep keeps the files of the volumes the sweep had already found: a card made by
// mkfs.fat and mtools at the start of a disk, random data after it, stopped half way through the sweep.
TEST_F(ScanDriver, AStopInTheSweepStillListsTheFilesOfTheVolumesFoundBeforeIt)
{
    if (!RequireTool("/sbin/mkfs.fat") || !RequireTool("/usr/bin/mcopy")) return;
    const std::string card = dir.File("card.img");
    const std::string disk = dir.File("disk.img");
    ASSERT_TRUE(RunShell("/sbin/mkfs.fat -C -F 16 -n CARD " + Quote(card) + " 16384 >/dev/null"));
    for (int i = 0; i < 5; ++i) {
        const std::string name = dir.File("F" + std::to_string(i) + ".TXT");
        ASSERT_TRUE(RunShell("head -c " + std::to_string(3000 + i * 1000) + " /dev/urandom > " + Quote(name)));
        ASSERT_TRUE(RunShell("MTOOLS_SKIP_CHECK=1 /usr/bin/mcopy -i " + Quote(card) + " " + Quote(name) + " ::/"));
    }
    ASSERT_TRUE(RunShell("cp " + Quote(card) + " " + Quote(disk) + " && head -c 48M /dev/urandom >> " + Quote(disk)));

    ScanRecorder recorder;
    bool stopped = false;
    uint64_t queriesAfterStop = 0;
    recorder.stopAnswer = [&](uint64_t) {
        if (stopped) {
            ++queriesAfterStop;
            return 1;
        }
        const auto progress = recorder.OfNumber(EM_SCAN_PROGRESS);
        const auto stages = recorder.OfNumber(EM_SCAN_STAGE);
        stopped = stages.size() == 2 && stages.back().value == 1 && !progress.empty() && progress.back().value >= 50;
        return stopped ? 1 : 0;
    };
    EXPECT_EQ(RunScan(app, Wide(disk), recorder), 0u);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(queriesAfterStop, 0u) << "the host is not asked again while the found volumes are read";
    EXPECT_TRUE(recorder.OfNumber(EM_ERROR_TEXT).empty());
    int files = 0;
    for (const FoundRecord& f : recorder.found)
        if (f.longName.size() == 7 && f.longName.substr(0, 2) == u"\\F" && !f.deleted) ++files;
    EXPECT_EQ(files, 5);
}

// An image cut to 3 MiB while it is scanned (here from the first stop query, so the cut always falls in the
// sweep): what lay before the cut is still found, the scan ends properly, and one error text says that the
// source became shorter and the scan is incomplete.
TEST_F(ScanDriver, ASourceCutDuringTheScanIsReportedOnceAsIncomplete)
{
    constexpr uint64_t kCut = 3 << 20;
    RawImageBuilder image(32 << 20);
    image.Place(1 << 20, MakeTestFile(1, 8));
    image.Place(24 << 20, MakeTestFile(2, 8));
    const std::string file = dir.File("image.img");
    const std::u16string path = WriteImage(image);
    {
        ScanRecorder whole;
        EXPECT_EQ(RunScan(app, path, whole), 2u);
        EXPECT_TRUE(whole.OfNumber(EM_ERROR_TEXT).empty());
    }
    ScanRecorder recorder;
    recorder.stopAnswer = [&](uint64_t seen) {
        if (seen == 0) std::filesystem::resize_file(file, kCut);
        return 0;
    };
    EXPECT_EQ(RunScan(app, path, recorder), 1u);
    ASSERT_EQ(recorder.found.size(), 1u);
    EXPECT_EQ(recorder.found[0].offset, 1u << 20);
    const auto errors = recorder.OfNumber(EM_ERROR_TEXT);
    ASSERT_EQ(errors.size(), 1u);
    const std::string text = ToUtf8(errors[0].text);
    EXPECT_EQ(text.rfind("Error 2: General error when scanning drive, disk or image file image.img. ", 0), 0u) << text;
    EXPECT_NE(text.find("became shorter while it was read (no data from byte 3145728 on, of the 33554432 bytes it "
                        "held when it was opened)."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" The scan is incomplete."), std::string::npos) << text;
    EXPECT_EQ(recorder.OfNumber(EM_ERROR_NOTICE).size(), 1u);
    const auto done = recorder.OfNumber(EM_SCAN_DONE);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().value, 1u);
}

TEST_F(ScanDriver, ProgressStaysWithinBoundsAndMovesForwardInTheSweep)
{
    RawImageBuilder image(300 * 1000 + 100, 9);  // not a multiple of the sector size
    const std::u16string path = WriteImage(image);
    ScanRecorder recorder;
    RunScan(app, path, recorder);
    uint64_t stage = 0, last = 0;
    size_t sweepMessages = 0;
    for (const RecordedMessage& m : recorder.messages) {
        if (m.number == EM_SCAN_STAGE) {
            stage = m.value;
            last = 0;
        }
        if (m.number != EM_SCAN_PROGRESS) continue;
        EXPECT_LE(m.value, 100u);
        if (stage == 1) {
            EXPECT_GE(m.value, last);
            last = m.value;
            ++sweepMessages;
        }
    }
    EXPECT_GT(sweepMessages, 50u);
    EXPECT_LE(sweepMessages, 103u);
}

TEST_F(ScanDriver, PictureEndingInAPartialLastSectorIsRecoveredWhole)
{
    // An image whose length is not a multiple of the sector size, such as a copied file or a cut dump: the
    // bytes of its last, partial sector belong to the picture too.
    JpegOptions options;
    options.width = 96;
    options.height = 64;
    const std::vector<uint8_t> picture = MakeJpeg(options);
    ASSERT_NE(picture.size() % 512, 0u);
    RawImageBuilder image(4096, 23);
    image.Place(4096, picture);
    const std::u16string path = WriteImage(image);

    ScanRecorder recorder;
    ASSERT_EQ(RunScan(app, path, recorder), 1u);
    EXPECT_EQ(recorder.found[0].size, picture.size());
    std::vector<uint8_t> bytes(picture.size());
    ScanRecorder reader;
    EXPECT_EQ(RunRead(app, path, 4096, 0, bytes.size(), bytes.data(), reader), 1u);
    EXPECT_EQ(bytes, picture);
}

}  // namespace
}  // namespace kvt::test
