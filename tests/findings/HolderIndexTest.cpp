// The index of reported files that the content stage asks whether a picture lies inside another file: it
// follows each file's run map as a recovery does and knows only the file's recorded bytes.
#include <gtest/gtest.h>

#include "findings/FileInfo.h"
#include "findings/HolderIndex.h"

namespace kvt::test {
namespace {

constexpr uint64_t kSector = 512;

TEST(HolderIndex, FindsTheHolderAndOffsetOfABytePositionThroughItsRunMap)
{
    // A file of 3000 bytes at sector 10 that continues after sector 11 at sector 40: sectors 10, 11, 40 to 45,
    // the last one in part.
    CFileInfo holder(nullptr, 10 * kSector);
    holder.m_runMap[11] = 40;
    CHolderIndex index;
    index.Add(holder, 3000, kSector, 1000);
    ASSERT_EQ(index.GetCount(), 1u);

    struct Case {
        const char* what;
        uint64_t position;
        bool inside;
        uint64_t offset;
    };
    const Case cases[] = {
        {"the holder's own first byte", 10 * kSector, false, 0},
        {"its second sector", 11 * kSector, true, kSector},
        {"a byte inside its second sector", 11 * kSector + 7, true, kSector + 7},
        {"the sector its run map jumps over", 12 * kSector, false, 0},
        {"the jump's target", 40 * kSector, true, 2 * kSector},
        {"its last recorded byte", 40 * kSector + 2999 - 2 * kSector, true, 2999},
        {"the byte after its end", 40 * kSector + 3000 - 2 * kSector, false, 0},
        {"the sector after its last", 46 * kSector, false, 0},
        {"a sector before it", 9 * kSector, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t offset = 0;
        CHolderIndex::THolder* found = index.Find(c.position, offset);
        EXPECT_EQ(found != nullptr, c.inside);
        if (!found || !c.inside) continue;
        EXPECT_EQ(found->info, &holder);
        EXPECT_EQ(offset, c.offset);
    }
}

TEST(HolderIndex, EndsOnARunMapThatLoopsAndAtTheSourcesEnd)
{
    // After sector 11 the file goes on at 40, after 41 back at 10: by its run map it never ends, and its
    // stated length does not end it either.
    CFileInfo looping(nullptr, 10 * kSector);
    looping.m_runMap[11] = 40;
    looping.m_runMap[41] = 10;
    // A file that runs on to the end of a source of 100 sectors.
    CFileInfo tail(nullptr, 95 * kSector);
    CHolderIndex index;
    index.Add(looping, UINT64_MAX / 2, kSector, 100);
    index.Add(tail, UINT64_MAX / 2, kSector, 100);
    uint64_t offset = 0;
    ASSERT_NE(index.Find(41 * kSector, offset), nullptr);
    EXPECT_EQ(offset, 3 * kSector);
    ASSERT_NE(index.Find(99 * kSector, offset), nullptr);
    EXPECT_EQ(offset, 4 * kSector);
    EXPECT_EQ(index.Find(100 * kSector, offset), nullptr);
}

}  // namespace
}  // namespace kvt::test
