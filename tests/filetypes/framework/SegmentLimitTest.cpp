// The bounded reads every walker uses: a skip that never passes a segment's end or the end of the data, and
// the segment guard that holds reads inside a length-prefixed structure.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "filetypes/framework/AnalysisSource.h"

namespace kvt {
namespace {

std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> data(n);
    std::iota(data.begin(), data.end(), uint8_t{0});
    return data;
}

TEST(SegmentLimit, ReadsAndSkipsStopAtTheSegmentEndUntilTheGuardEnds)
{
    CMemoryAnalysisSource src(Bytes(100));
    ASSERT_TRUE(src.SeekTo(10));
    {
        CSegmentLimit segment(src, 20);  // bytes 10..29
        EXPECT_EQ(segment.End(), 30u);
        EXPECT_EQ(src.SegmentRoom(), 20u);
        EXPECT_TRUE(src.Skip(15));
        EXPECT_EQ(src.GetPosition(), 25u);
        // A skip past the segment's end fails before reading anything; the bytes it wanted beyond the end
        // are the ones marked.
        EXPECT_FALSE(src.Skip(6));
        EXPECT_EQ(src.GetPosition(), 25u);
        ASSERT_NE(src.FirstBad(), nullptr);
        EXPECT_EQ(src.FirstBad()->position, 30u);
        EXPECT_EQ(src.FirstBad()->length, 1u);
        // A read across the end delivers the segment's bytes only, and a checked one fails.
        uint8_t buffer[8] = {};
        EXPECT_EQ(src.Read(buffer, 8), 5u);
        EXPECT_EQ(buffer[4], 29);
        ASSERT_TRUE(src.SeekTo(28));
        EXPECT_FALSE(src.ReadChecked(buffer, 4));
        EXPECT_EQ(src.GetMarks().back().position, 30u);
        EXPECT_EQ(src.GetMarks().back().length, 2u);
        // Exactly to the end is inside.
        ASSERT_TRUE(src.SeekTo(20));
        EXPECT_TRUE(src.Skip(10));
        uint8_t one = 0;
        EXPECT_FALSE(src.ReadU8(one));
    }
    // The guard gone, the rest of the data is readable again.
    uint8_t last = 0;
    ASSERT_TRUE(src.SeekTo(99));
    EXPECT_TRUE(src.ReadU8(last));
    EXPECT_EQ(last, 99);
}

TEST(SegmentLimit, NestedSegmentsKeepTheOuterEndAndRestoreIt)
{
    CMemoryAnalysisSource src(Bytes(100));
    CSegmentLimit outer(src, 40);  // bytes 0..39
    ASSERT_TRUE(src.SeekTo(30));
    {
        // An inner segment whose length reaches past the outer one ends where the outer one ends: a length
        // field inside a structure cannot widen it.
        CSegmentLimit inner(src, 1000);
        EXPECT_EQ(inner.End(), 40u);
        EXPECT_FALSE(src.Skip(11));
        {
            CSegmentLimit innermost(src, 4);  // bytes 30..33
            EXPECT_FALSE(src.Skip(5));
            EXPECT_TRUE(src.Skip(4));
        }
        EXPECT_EQ(src.SegmentRoom(), 6u);
        EXPECT_TRUE(src.Skip(6));
    }
    EXPECT_EQ(src.GetSegmentEnd(), 40u);
    EXPECT_EQ(src.SegmentRoom(), 0u);
    uint8_t b = 0;
    EXPECT_EQ(src.Read(&b, 1), 0u);
}

TEST(SegmentLimit, SkipThroughDataMarksWhatItReadOrWhatIsMissing)
{
    // A cut file: a skip of more than is there fails at the first missing byte, without running on.
    CMemoryAnalysisSource cut(Bytes(50));
    ASSERT_TRUE(cut.SeekTo(40));
    EXPECT_FALSE(cut.Skip(1000000000));
    ASSERT_NE(cut.FirstBad(), nullptr);
    EXPECT_EQ(cut.FirstBad()->position, 50u);
    EXPECT_EQ(cut.GetGoodEnd(), 0u);

    // With good marks every piece read is marked, in pieces of at most 64 KiB.
    CMemoryAnalysisSource whole(std::vector<uint8_t>(200000));
    EXPECT_TRUE(whole.Skip(150000, CAnalysisSource::TSkipMarks::all));
    EXPECT_EQ(whole.GetGoodEnd(), 150000u);
    EXPECT_EQ(whole.GetMarks().size(), 3u);
    EXPECT_EQ(whole.FirstBad(), nullptr);

    // A look-ahead skip marks nothing, also when it fails.
    CMemoryAnalysisSource peek(Bytes(10));
    EXPECT_FALSE(peek.Skip(20, CAnalysisSource::TSkipMarks::none));
    EXPECT_TRUE(peek.GetMarks().empty());
}

}  // namespace
}  // namespace kvt
