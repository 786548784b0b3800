// Failing media: the map of unreadable areas that a source's readers share, how a failed read is narrowed to
// its sectors without asking the medium for a failed sector again, the growing skips of a sweep over a dead
// area, and trimming the skipped parts afterwards. The medium is a pattern file under a fake operating
// system that fails chosen sectors (and can be slow at chosen places).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "StorageTestKit.h"
#include "storage/BadAreaMap.h"
#include "storage/DeviceFile.h"
#include "storage/FileEx.h"

namespace kvt::test {
namespace {

using EState = CBadAreaMap::EState;

constexpr uint32_t kImageOpen = CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary;
constexpr uint32_t kDeviceOpen = CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary;

// The fake, logging every read it is asked for (position and size asked, not only what came back), and
// slow at chosen positions.
class LoggingOsFile : public FakeOsFile {
public:
    struct Asked {
        uint64_t position;
        uint64_t count;
    };
    std::vector<Asked> asked;
    std::set<uint64_t> slowAt;  // reads that begin here take `slowFor`
    std::chrono::milliseconds slowFor{60};

    int64_t Read(int fd, void* buffer, size_t count) override
    {
        const int64_t pos = ::lseek(fd, 0, SEEK_CUR);
        if (pos >= 0) {
            asked.push_back({static_cast<uint64_t>(pos), count});
            if (slowAt.count(static_cast<uint64_t>(pos))) std::this_thread::sleep_for(slowFor);
        }
        return FakeOsFile::Read(fd, buffer, count);
    }

    // Reads asked for that touch sector `s` (of 512 bytes).
    size_t ReadsTouching(uint64_t s) const
    {
        size_t n = 0;
        for (const Asked& a : asked)
            if (a.position < (s + 1) * 512 && s * 512 < a.position + a.count) ++n;
        return n;
    }
};

std::vector<std::pair<uint64_t, uint64_t>> Ranges(const std::vector<CBadAreaMap::TArea>& areas)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto& a : areas) ranges.emplace_back(a.begin, a.end);
    return ranges;
}

TEST(BadAreaMapTest, MarksClearsAndMergesAreas)
{
    CBadAreaMap map;
    map.Mark(10, 20, EState::kBad);
    map.Mark(20, 30, EState::kBad);  // merges with the one before
    map.Mark(40, 50, EState::kUntried);
    ASSERT_EQ(map.Areas().size(), 2u);
    EXPECT_EQ(map.Areas()[0].begin, 10u);
    EXPECT_EQ(map.Areas()[0].end, 30u);

    // Untried only where nothing is known: the bad sectors keep their state.
    map.MarkUntriedWhereUnknown(25, 45);
    EXPECT_EQ(Ranges(map.Areas(EState::kBad)), (std::vector<std::pair<uint64_t, uint64_t>>{{10, 30}}));
    EXPECT_EQ(Ranges(map.Areas(EState::kUntried)), (std::vector<std::pair<uint64_t, uint64_t>>{{30, 50}}));

    // Clearing cuts areas apart and says so to the readers.
    const uint64_t clearings = map.GetClearings();
    map.Clear(12, 14);
    map.Clear(35, 45);
    EXPECT_GT(map.GetClearings(), clearings);
    EXPECT_EQ(Ranges(map.Areas()),
              (std::vector<std::pair<uint64_t, uint64_t>>{{10, 12}, {14, 30}, {30, 35}, {45, 50}}));
    const uint64_t unchanged = map.GetClearings();
    map.Clear(60, 70);  // nothing there
    EXPECT_EQ(map.GetClearings(), unchanged);

    CBadAreaMap::TArea area;
    ASSERT_TRUE(map.Find(12, area));  // in no area: the next one
    EXPECT_EQ(area.begin, 14u);
    ASSERT_TRUE(map.Find(47, area));
    EXPECT_EQ(area.begin, 45u);
    EXPECT_EQ(area.state, EState::kUntried);
    EXPECT_FALSE(map.Find(50, area));
    EXPECT_EQ(map.CountSectors(0, 100), 2u + 16u + 5u + 5u);
    EXPECT_EQ(map.CountSectors(11, 15), 2u);
}

class FailingMediumTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.File("medium.bin");
        ASSERT_TRUE(WriteFile(path, Pattern(0, kSize)));
    }

    template <class Reader>
    std::unique_ptr<Reader> Open(uint32_t flags = kImageOpen)
    {
        auto reader = std::make_unique<Reader>();
        reader->SetOsFile(&os);
        EXPECT_TRUE(reader->Open(U16(path), flags, nullptr));
        return reader;
    }

    std::unique_ptr<CCachedReader> OpenEither(bool device)
    {
        if (device) return Open<CDeviceFile>(kDeviceOpen);
        return Open<CFileEx>();
    }

    // Reads the whole medium as the sweep does: sector by sector through the cache.
    static void ReadAll(CCachedReader& reader, uint64_t size)
    {
        std::vector<uint8_t> sector(512);
        for (uint64_t p = 0; p < size; p += 512) {
            reader.Seek(static_cast<int64_t>(p), CFile::begin);
            ASSERT_EQ(reader.Read(sector.data(), 512), 512u) << p;
        }
    }

    static constexpr uint64_t kSize = 8 * 1024 * 1024;
    TempDir dir;
    std::string path;
    LoggingOsFile os;
};

// Failed sectors scattered through transfers, whole calls failing or returning the good bytes first: the map
// ends up holding exactly those sectors, and no read asks for one of them again once it failed.
TEST_F(FailingMediumTest, FailedSectorsAreFoundExactlyAndNeverReadAgain)
{
    const std::set<uint64_t> failing = {5, 300, 301, 302, 400, 407, 1000, 1023, 1024};
    for (const bool partial : {false, true}) {
        for (const bool device : {false, true}) {
            SCOPED_TRACE(std::string(device ? "device" : "image") + (partial ? ", partial reads" : ""));
            os.failingSectors = failing;
            os.partialBeforeFailure = partial;
            os.asked.clear();
            std::unique_ptr<CCachedReader> reader = OpenEither(device);
            std::vector<uint8_t> all(kSize / 8);
            ASSERT_EQ(reader->Read(all.data(), static_cast<uint32_t>(all.size())), all.size());
            for (uint64_t p = 0; p < all.size(); ++p) {
                const bool bad = failing.count(p / 512) != 0;
                ASSERT_EQ(all[p], bad ? 0 : PatternByte(p)) << "byte " << p;
            }
            std::vector<std::pair<uint64_t, uint64_t>> expected = {{5, 6}, {300, 303}, {400, 401}, {407, 408},
                                                                   {1000, 1001}, {1023, 1025}};
            EXPECT_EQ(Ranges(reader->GetBadAreaMap()->Areas(EState::kBad)), expected);
            EXPECT_TRUE(reader->GetBadAreaMap()->Areas(EState::kUntried).empty());
            // Each failed sector was asked for on its own at most once (beside the call that failed as a whole).
            std::map<uint64_t, size_t> alone;
            for (const auto& a : os.asked)
                if (a.count == 512 && a.position % 512 == 0 && failing.count(a.position / 512)) ++alone[a.position / 512];
            for (const auto& [s, n] : alone) EXPECT_LE(n, 1u) << "sector " << s;

            // Read again, in other pieces, through a second reader sharing the map: the medium is not asked
            // for any failed sector.
            os.asked.clear();
            std::unique_ptr<CCachedReader> second = OpenEither(device);
            second->SetBadAreaMap(reader->GetBadAreaMap());
            second->Seek(1000, CFile::begin);
            std::vector<uint8_t> again(600000);
            ASSERT_EQ(second->Read(again.data(), static_cast<uint32_t>(again.size())), again.size());
            for (uint64_t s : failing) EXPECT_EQ(os.ReadsTouching(s), 0u) << "sector " << s;
            EXPECT_EQ(second->GetFailedReads(), 0u);
            EXPECT_EQ(std::vector<uint8_t>(again.begin() + 3000, again.begin() + 4000), Pattern(4000, 1000));
        }
    }
}

// A dead area of 2 MiB met by a sweep: a handful of failed reads with skips that double, then trimming the
// skipped parts from their edges. The map then holds only sectors of the dead area, bad ones at its edges;
// what was skipped beyond it reads again (the zeros cached for it are forgotten).
TEST_F(FailingMediumTest, ASweepSkipsOverADeadAreaAndTrimsTheSkippedPartsAfterwards)
{
    const uint64_t first = 3000, end = 3000 + 4096;  // sectors [first, end) fail
    for (uint64_t s = first; s < end; ++s) os.failingSectors.insert(s);
    auto reader = Open<CFileEx>();
    CCachedReader::TSkipPolicy policy;
    policy.enabled = true;
    reader->SetSkipPolicy(policy);
    ReadAll(*reader, kSize);
    const auto& map = *reader->GetBadAreaMap();

    // Few failed reads, not one per transfer of the dead area (32 of 64 KiB).
    EXPECT_LE(reader->GetFailedReads(), 8u);
    for (uint64_t s = first; s < end; ++s) ASSERT_LE(os.ReadsTouching(s), 3u) << "sector " << s;
    // The skips grew: untried parts of 64 KiB, 128 KiB, 256 KiB ... one after the other.
    const auto untried = map.Areas(EState::kUntried);
    ASSERT_FALSE(untried.empty());
    uint64_t largest = 0;
    for (const auto& a : untried) largest = std::max(largest, a.end - a.begin);
    EXPECT_GE(largest, 4u * 128) << "the skip never grew";
    // The map reaches past the dead area (the last skip overshoots), and a sector there reads as zeros for now.
    CBadAreaMap::TArea last = untried.back();
    ASSERT_GT(last.end, end);
    std::vector<uint8_t> sector(512);
    reader->Seek(static_cast<int64_t>((last.end - 1) * 512), CFile::begin);
    ASSERT_EQ(reader->Read(sector.data(), 512), 512u);
    EXPECT_EQ(sector, std::vector<uint8_t>(512, 0));

    reader->SetSkipPolicy({});
    os.asked.clear();
    const auto badBefore = map.Areas(EState::kBad);
    const uint64_t cleared = reader->TrimUntried(128, nullptr);
    EXPECT_GT(cleared, 0u);
    // Only sectors of the dead area are left, bad at both of its edges, untried between them.
    for (const auto& a : map.Areas()) {
        EXPECT_GE(a.begin, first);
        EXPECT_LE(a.end, end);
    }
    CBadAreaMap::TArea area;
    ASSERT_TRUE(map.Find(first, area));
    EXPECT_EQ(area.begin, first);
    EXPECT_EQ(area.state, EState::kBad);
    ASSERT_TRUE(map.Find(end - 1, area));
    EXPECT_EQ(area.end, end);
    EXPECT_EQ(area.state, EState::kBad);
    EXPECT_EQ(map.CountSectors(0, kSize / 512), end - first);
    // Trimming read sector by sector and asked for no sector that had failed before it.
    for (const auto& a : os.asked) {
        EXPECT_EQ(a.count, 512u);
        for (const auto& b : badBefore) EXPECT_FALSE(a.position / 512 >= b.begin && a.position / 512 < b.end) << a.position;
    }
    // The sector beyond the dead area reads its own bytes now.
    reader->Seek(static_cast<int64_t>((last.end - 1) * 512), CFile::begin);
    ASSERT_EQ(reader->Read(sector.data(), 512), 512u);
    EXPECT_EQ(sector, Pattern((last.end - 1) * 512, 512));

    // A small gap between two failures is read whole by the trim: nothing untried is left of it.
    os.failingSectors = {8000, 8010};
    auto other = Open<CFileEx>();
    other->SetSkipPolicy(policy);
    ReadAll(*other, 8100 * 512);
    other->SetSkipPolicy({});
    other->TrimUntried(128, nullptr);
    EXPECT_EQ(Ranges(other->GetBadAreaMap()->Areas()),
              (std::vector<std::pair<uint64_t, uint64_t>>{{8000, 8001}, {8010, 8011}}));
}

// A read that takes very long counts as a failure for skipping; its data is kept, nothing is marked bad.
TEST_F(FailingMediumTest, AVerySlowReadSkipsAheadButKeepsItsData)
{
    auto reader = Open<CFileEx>();
    CCachedReader::TSkipPolicy policy;
    policy.enabled = true;
    policy.slowSeconds = 0.03;
    reader->SetSkipPolicy(policy);
    os.slowAt = {65536};
    std::vector<uint8_t> block(65536);
    reader->Seek(65536, CFile::begin);
    ASSERT_EQ(reader->Read(block.data(), 512), 512u);
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 512), Pattern(65536, 512));
    EXPECT_EQ(reader->GetSlowReads(), 1u);
    EXPECT_TRUE(reader->GetBadAreaMap()->Areas(EState::kBad).empty());
    EXPECT_EQ(Ranges(reader->GetBadAreaMap()->Areas(EState::kUntried)),
              (std::vector<std::pair<uint64_t, uint64_t>>{{256, 384}}));
    // Trimming finds the skipped sectors readable.
    reader->SetSkipPolicy({});
    EXPECT_EQ(reader->TrimUntried(128, nullptr), 128u);
    EXPECT_TRUE(reader->GetBadAreaMap()->Empty());
}

}  // namespace
}  // namespace kvt::test
