/*
 * Tests of recovery over a pattern source, where each sector holds the low byte of its own number,
 * so every recovered byte shows which sector it came from. Each test adds items through AddItem,
 * runs RunRecover, RunRead, RunScan or AppRecoverItemTo, and then checks the written files and
 * what the ScanRecorder collected: error texts, progress, done values and stop queries. A second
 * block in the same namespace adds ModifiedFields, which the time test uses to read a recovered
 * file's modification time back as local calendar fields.
 */
#include <sys/stat.h>

#include <ctime>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/DosTime.h"
#include "platform/Text.h"
#include "recovery/RecoveryWriter.h"
#include "scan/RecoveryEngine.h"
#include "storage/CachedReader.h"
#include "storage/StorageTestKit.h"
#include "support/ScanFixture.h"

namespace kvt::test {
namespace {

class RecoveryWriter : public PatternSourceFixture {};

TEST_F(RecoveryWriter, FollowsTheRunMapAndWritesPartialLastSector)
{
    CRecoverySource& source = ScanPattern();
    CFileInfo& item = AddItem(source, 2 * 512, 1000, u"\\a\\item.bin");
    // A run map entry means that after sector 2 the item continues at sector 10. For 1000 bytes
    // that gives bytes 0 to 511 from sector 2 and bytes 512 to 999 (488 bytes) from sector 10,
    // which is what the checks below expect.
    item.m_runMap[2] = 10;  // after its first sector the item continues at sector 10
    ScanRecorder recorder;
    ASSERT_EQ(RunRecover(app, path, {item.m_nPosition}, Wide(dir.File("out")), recorder), 1u);
    const std::vector<uint8_t> got = ReadBytes(dir.File("out/a/item.bin"));
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_EQ(got[0], 2);
    EXPECT_EQ(got[511], 2);
    EXPECT_EQ(got[512], 10);
    EXPECT_EQ(got[999], 10);
}

// The copy moves whole stretches between the run map's jumps in large blocks: the bytes and the stop queries
// (one per sector copied, one at the end) must be those of a walk sector by sector, across block boundaries,
// backward and looping jumps, a jump at a block's last sector and the source's end.
TEST_F(RecoveryWriter, BlockCopyMatchesTheSectorWalk)
{
    // 3000 sectors of 512 bytes. A 1 MiB block is 2048 sectors, so the jump at sector 2047 in
    // "block end jump" falls on the last sector of the first block.
    constexpr uint64_t kSectors = 3000;  // 1.5 MiB: items cross the copy's 1 MiB blocks
    CRecoverySource& source = ScanPattern(kSectors);
    struct Case {
        const char* name;
        uint64_t firstSector, length;
        std::vector<std::pair<uint64_t, uint64_t>> jumps;
    } cases[] = {
        {"contiguous", 10, 2500 * 512 + 100, {}},
        {"jumps", 4, 2600 * 512, {{5, 40}, {100, 2}, {2049, 2900}, {2999, 60}}},
        {"block end jump", 0, 2100 * 512, {{2047, 10}}},
        {"loop", 8, 50 * 512 + 7, {{10, 8}}},
        {"source end", 2990, 40 * 512, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t position = c.firstSector * 512;
        // Clears the items of the previous case, so each case's AddItem starts from an empty
        // registry.
        source.m_registry.RemoveAll();
        CFileInfo& item = AddItem(source, position, c.length, u"\\item.bin");
        for (const auto& [from, to] : c.jumps) item.m_runMap[from] = to;
        // The reference: sector by sector, each sector holding its number's low byte.
        std::vector<uint8_t> expected;
        // ReachableLength cuts the length to what the source can supply along the jumps. In
        // "source end" the item starts at sector 2990 and asks for 40 sectors, but the source ends
        // at sector 3000, so only 10 sectors (5120 bytes) are expected.
        uint64_t remaining = ReachableLength(item.m_runMap, position, c.length, 512, kSectors * 512);
        uint64_t sectors = 0;
        // Counts every sector touched, including a partial last one. "loop" asks for 50 sectors
        // and 7 bytes, so 51 sectors are read as the walk goes round 8, 9, 10 again and again.
        for (uint64_t p = position; remaining > 0; ++sectors) {
            const uint64_t n = std::min<uint64_t>(remaining, 512);
            expected.insert(expected.end(), n, static_cast<uint8_t>(p / 512));
            remaining -= n;
            auto jump = item.m_runMap.find(p / 512);
            // The next sector is the jump target when the map has an entry for this sector, and
            // the following sector otherwise.
            p = (jump != item.m_runMap.end() ? jump->second : p / 512 + 1) * 512;
        }
        ScanRecorder recorder;
        uint64_t queries = 0;
        // Answering 0 lets the copy go on. Each query is counted so the total can be compared with
        // one per sector plus one at the end.
        recorder.stopAnswer = [&](uint64_t) {
            ++queries;
            return 0;
        };
        std::filesystem::remove_all(dir.File("out"));
        // The trailing false turns off progress reporting, so no stop queries come between items
        // and only the copy's own queries are counted.
        ASSERT_EQ(RunRecover(app, path, {position}, Wide(dir.File("out")), recorder, true, false), 1u);
        EXPECT_TRUE(ReadBytes(dir.File("out/item.bin")) == expected);
        EXPECT_EQ(queries, sectors + 1);
    }
}

TEST_F(RecoveryWriter, NamesFromTheMediumNeverLeaveTheOutputFolder)
{
    CRecoverySource& source = ScanPattern();
    struct Case {
        std::u16string name;
        std::string expected;  // below the output folder
    } cases[] = {
        {u"\\..\\..\\escape.bin", "__/__/escape.bin"},
        {u"\\.\\dot.bin", "_/dot.bin"},
        {u"\\dir/with/slash\\name.bin", "dir_with_slash/name.bin"},
        {u"\\ctl\x01\x1f\\tab\tname.bin", "ctl__/tab_name.bin"},
        {u"\\\\\\double\\\\sep.bin", "double/sep.bin"},
        {u"\\Fotos 2026\\Ünïcode ✓.jpg", "Fotos 2026/Ünïcode ✓.jpg"},
    };
    // The output folder sits two levels below the temporary folder. An escape through ".." would
    // land in deep or in the temporary folder itself, and both are checked at the end.
    const std::string out = dir.File("deep/out");
    uint64_t position = 0;
    for (const Case& c : cases) {
        // Each case gets its own sector, while earlier items stay registered.
        position += 512;
        AddItem(source, position, 512, c.name);
        ScanRecorder recorder;
        EXPECT_EQ(RunRecover(app, path, {position}, Wide(out), recorder), 1u) << ToUtf8(c.name);
        EXPECT_TRUE(std::filesystem::exists(out + "/" + c.expected)) << c.expected;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("escape.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("deep/escape.bin")));
}

TEST_F(RecoveryWriter, FoldersUnknownItemsAndEmptyItems)
{
    CRecoverySource& source = ScanPattern();
    AddItem(source, 512, 0, u"\\empty.bin");
    AddItem(source, 1024, 0, u"\\folder\\");
    ScanRecorder recorder;
    // Only empty.bin counts as recovered. The folder item and the offset with no item (4096 * 7)
    // are passed over without any error text.
    EXPECT_EQ(RunRecover(app, path, {512, 1024, 4096 * 7}, Wide(dir.File("out")), recorder), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir.File("out/empty.bin")));
    EXPECT_EQ(std::filesystem::file_size(dir.File("out/empty.bin")), 0u);
    EXPECT_TRUE(recorder.OfNumber(EM_ERROR_TEXT).empty());
    const auto progress = recorder.OfNumber(EM_RECOVER_PROGRESS);
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress.front().value, 0u);
    // One of three items handled gives 33 percent, from integer division.
    EXPECT_EQ(progress[1].value, 33u);
    EXPECT_EQ(progress.back().value, 100u);
    const auto done = recorder.OfNumber(EM_RECOVER_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].value, 1u);
}

TEST_F(RecoveryWriter, UncreatableTargetIsErrorSixWithoutNotice)
{
    CRecoverySource& source = ScanPattern();
    AddItem(source, 512, 100, u"\\x.bin");
    WriteBytes(dir.File("plainfile"), {1, 2, 3});
    ScanRecorder recorder;
    // The output path lies below a regular file, so no folder can be made there. Error 6 is the
    // only message, and no notice comes with it.
    EXPECT_EQ(RunRecover(app, path, {512}, Wide(dir.File("plainfile/sub")), recorder), 0u);
    const auto errors = recorder.OfNumber(EM_ERROR_TEXT);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text.substr(0, 30), u"Error 6: Cannot create file 'x");
    EXPECT_TRUE(recorder.OfNumber(EM_ERROR_NOTICE).empty());
}

TEST_F(RecoveryWriter, StopInsideTheCopyEndsTheCall)
{
    CRecoverySource& source = ScanPattern();
    AddItem(source, 512, 10 * 512, u"\\big.bin");
    AddItem(source, 1024, 512, u"\\next.bin");
    ScanRecorder recorder;
    // Asks to stop when the argument is 3, which happens while big.bin's 10 sectors are still
    // being copied. next.bin is therefore never reached.
    recorder.stopAnswer = [](uint64_t seen) { return seen == 3 ? 1 : 0; };
    // Without progress reporting no stop is asked between items, but the copy still asks once per sector.
    EXPECT_EQ(RunRecover(app, path, {512, 1024}, Wide(dir.File("out")), recorder, true, false), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/next.bin")));
    // A stop ends the call without any error, progress or done message.
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(RecoveryWriter, ReadItemDataDeliversTheRequestedRange)
{
    CRecoverySource& source = ScanPattern();
    CFileInfo& item = AddItem(source, 3 * 512, 600, u"\\r.bin");
    // The item's first 512 bytes come from sector 3 and its last 88 bytes from sector 20.
    item.m_runMap[3] = 20;
    struct Case {
        uint64_t start, length, delivered;
    } cases[] = {{100, 1000, 500}, {0, 600, 600}, {600, 10, 0}, {5000, 10, 0}, {510, 4, 4}};
    for (const Case& c : cases) {
        // The 0xEE filler shows whether anything was written past the delivered count.
        std::vector<uint8_t> buffer(1100, 0xEE);
        ScanRecorder recorder;
        const uint64_t result = RunRead(app, path, item.m_nPosition, c.start, c.length, buffer.data(), recorder);
        EXPECT_EQ(result, c.delivered ? 1u : 0u) << c.start;
        for (uint64_t i = 0; i < c.delivered; ++i) {
            const uint64_t logical = c.start + i;
            ASSERT_EQ(buffer[i], logical < 512 ? 3 : 20) << c.start << " byte " << i;
        }
        EXPECT_EQ(buffer[c.delivered], 0xEE) << "nothing beyond the delivered count";
        const auto done = recorder.OfNumber(EM_RECOVER_DONE);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].value, c.delivered ? 1u : 0u);
    }
}

TEST_F(RecoveryWriter, RecoverItemToWritesOnlyTheFirstItemToTheExactPath)
{
    CRecoverySource& source = ScanPattern();
    AddItem(source, 512, 512, u"\\one.bin");
    AddItem(source, 1024, 512, u"\\two.bin");
    // The first offset is 1024, which is two.bin, whose data is sector 2. The second offset is
    // ignored even though uItemCount is 2.
    const uint64_t offsets[2] = {1024, 512};
    const std::u16string target = Wide(dir.File("exact name.dat"));
    RecoverCallRecord record{};
    record.lpszSrcFile = path.c_str();
    record.uItemCount = 2;
    record.lpItemOffsets = offsets;
    record.lpszOutput = target.c_str();
    ScanRecorder recorder;
    record.lpfnCallback = &ScanRecorder::Callback;
    record.lpUserData = &recorder;
    KvtScrambleRecord(record, KVT_RECOVER_KEY);
    EXPECT_EQ(AppRecoverItemTo(app, &record), 1u);
    const std::vector<uint8_t> got = ReadBytes(dir.File("exact name.dat"));
    ASSERT_EQ(got.size(), 512u);
    EXPECT_EQ(got[0], 2);
    ASSERT_EQ(recorder.OfNumber(EM_RECOVER_DONE).size(), 1u);
}

TEST_F(RecoveryWriter, ReadsAndRecoveriesRunWhileAScanRuns)
{
    // Files found early in the sweep are read and recovered on this thread while the scan goes on.
    RawImageBuilder image(8 << 20, 21);
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t i = 0; i < 24; ++i) {
        files.push_back(MakeTestFile(100 + i, 8 + i));
        image.Place(static_cast<uint64_t>(i) * 256 * 1024 + 4096, files.back());
    }
    const std::u16string imagePath = WriteImage(image, "concurrent.img");

    // Guards reported, which the scan thread's onFound fills and this thread drains.
    std::mutex lock;
    std::vector<FoundRecord> reported;
    std::atomic<bool> done{false};
    ScanRecorder scanRecorder;
    scanRecorder.onFound = [&](const FoundRecord& f) {
        std::lock_guard<std::mutex> guard(lock);
        reported.push_back(f);
    };
    // Once the first item is out, the scan waits at its next stop query until this thread has read and
    // recovered it: at least one item is handled while the scan is still under way, however the threads are
    // scheduled.
    std::atomic<size_t> handled{0};
    size_t handledWhileScanning = 0;
    scanRecorder.stopAnswer = [&](uint64_t) {
        bool any = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            any = !reported.empty();
        }
        // Waits at most about 10 seconds, so a failure to handle an item cannot hang the scan.
        for (int waited = 0; any && handled == 0 && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    };
    std::thread scanner([&] {
        RunScan(app, imagePath, scanRecorder);
        done = true;
    });

    size_t checked = 0;
    uint64_t recovered = 0;
    // Polls without sleeping until the scan thread sets done.
    for (;;) {
        FoundRecord f;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (checked >= reported.size()) {
                // Breaking only when nothing new is queued and done is set means every found item
                // is drained first, because onFound runs before RunScan returns.
                if (done) break;
                continue;
            }
            f = reported[checked++];
        }
        const size_t index = (f.offset - 4096) / (256 * 1024);
        std::vector<uint8_t> buffer(f.size);
        ScanRecorder readRecorder;
        ASSERT_EQ(RunRead(app, imagePath, f.offset, 0, f.size, buffer.data(), readRecorder), 1u);
        EXPECT_EQ(buffer, files[index]);
        ScanRecorder recoverRecorder;
        recovered += RunRecover(app, imagePath, {f.offset}, Wide(dir.File("live")), recoverRecorder);
        // Counts the items handled while the scan thread had not yet finished.
        if (!done) ++handledWhileScanning;
        ++handled;
    }
    scanner.join();
    EXPECT_GT(handledWhileScanning, 0u);
    EXPECT_EQ(reported.size(), files.size());
    EXPECT_EQ(recovered, files.size());
}

// Sectors that fail only when the recovery reads them (the scan found them readable): the file is written with
// zeros there, said to be incomplete with what it lacks, and not counted as recovered; the sectors join the
// source's map, which the scan's reader shares.
TEST_F(RecoveryWriter, SectorsThatFailDuringTheRecoveryMakeTheFileIncomplete)
{
    CRecoverySource& source = ScanPattern();
    // The item covers sectors 4 to 24, with 100 bytes of the last sector used.
    CFileInfo& item = AddItem(source, 4 * 512, 20 * 512 + 100, u"\\item.bin");
    ASSERT_FALSE(item.m_damage.Any());
    FakeOsFile os;
    os.failingSectors = {10, 11};
    auto* reader = dynamic_cast<CCachedReader*>(source.m_pDataReader.get());
    ASSERT_NE(reader, nullptr);
    // Reads through the cached reader now go to the fake, where sectors 10 and 11 fail.
    reader->SetOsFile(&os);
    ScanRecorder recorder;
    // The file is written, but because it is incomplete it is not counted as recovered.
    EXPECT_EQ(RunRecover(app, path, {item.m_nPosition}, Wide(dir.File("out")), recorder), 0u);
    // Detaches the fake before os goes out of scope at the end of the test.
    reader->SetOsFile(nullptr);

    const std::vector<uint8_t> got = ReadBytes(dir.File("out/item.bin"));
    ASSERT_EQ(got.size(), 20u * 512 + 100);
    for (size_t i = 0; i < got.size(); ++i) {
        const size_t sector = 4 + i / 512;
        ASSERT_EQ(got[i], sector == 10 || sector == 11 ? 0 : static_cast<uint8_t>(sector)) << "byte " << i;
    }
    bool said = false;
    for (const RecordedMessage& m : recorder.OfNumber(EM_ERROR_TEXT))
        said = said || m.text == u"Error 7: File 'item.bin' was written incomplete: damaged: 1024 bytes unreadable at 5120.";
    EXPECT_TRUE(said);
    const auto areas = source.m_pBadAreas->Areas();
    ASSERT_EQ(areas.size(), 1u);
    // The bad area is the half-open sector range [10, 12).
    EXPECT_EQ(areas[0].begin, 10u);
    EXPECT_EQ(areas[0].end, 12u);
}

}  // namespace
}  // namespace kvt::test

namespace kvt::test {
namespace {

// The modification time of a recovered file, as the local wall-clock fields.
std::tm ModifiedFields(const std::string& file)
{
    struct stat st {};
    std::tm fields{};
    // If stat fails, the fields stay zeroed (year 1900), so the year checks of the caller fail.
    if (::stat(file.c_str(), &st) == 0) ::localtime_r(&st.st_mtime, &fields);
    return fields;
}

}  // namespace

TEST_F(RecoveryWriter, RecoveredFilesKeepTheWallClockTimeOfTheMedium)
{
    CRecoverySource& source = ScanPattern();
    uint64_t when = 0;
    // The medium's time is a file time stored in m_nValue3.
    ASSERT_TRUE(CalendarToFileTime(2021, 6, 15, 13, 45, 30, when));
    AddItem(source, 2 * 512, 600, u"\\dated.bin").m_attributes.m_nValue3 = when;
    // 1980-01-01 stands for "no time on the medium" (content-found files): such a file keeps its time of writing.
    AddItem(source, 4 * 512, 600, u"\\undated.bin").m_attributes.m_nValue3 = kFileTime1980;
    ScanRecorder recorder;
    ASSERT_EQ(RunRecover(app, path, {2 * 512, 4 * 512}, Wide(dir.File("out")), recorder), 2u);
    const std::tm dated = ModifiedFields(dir.File("out/dated.bin"));
    EXPECT_EQ(dated.tm_year + 1900, 2021);
    EXPECT_EQ(dated.tm_mon + 1, 6);
    EXPECT_EQ(dated.tm_mday, 15);
    EXPECT_EQ(dated.tm_hour, 13);
    EXPECT_EQ(dated.tm_min, 45);
    EXPECT_EQ(dated.tm_sec, 30);
    // The time of writing is only bounded from below, since the exact moment of the test run is
    // not known.
    EXPECT_GE(ModifiedFields(dir.File("out/undated.bin")).tm_year + 1900, 2024);
}

}  // namespace kvt::test
