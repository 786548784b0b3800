// Virtual files: sectors in run-map order, the search for the next unclaimed sector, the analysis results,
// the trusted length, candidates for a continuation, and cluster chains of a file system.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "StorageTestKit.h"
#include "filesystems/FileSys.h"
#include "filesystems/fatcommon/FATFile.h"
#include "storage/BitArray.h"
#include "storage/FileEx.h"
#include "storage/VirtualFile.h"

namespace kvt::test {
namespace {

constexpr uint32_t kSector = 512;

// A source of `sectors` sectors whose bytes tell where they come from (see Pattern).
class VirtualFileTest : public ::testing::Test {
protected:
    void OpenSource(uint64_t sectors)
    {
        const std::string path = dir.File("source.img");
        ASSERT_TRUE(WriteFile(path, Pattern(0, sectors * kSector)));
        reader = std::make_unique<CFileEx>();
        ASSERT_TRUE(reader->Open(U16(path), CFile::modeRead | CFile::shareDenyWrite, nullptr));
    }

    // Reads `count` sectors from the file's position and names the physical sector each came from.
    static std::vector<uint64_t> ReadSectors(CVirtualFile& file, uint32_t count)
    {
        std::vector<uint8_t> buf(count * kSector);
        const uint32_t got = file.Read(buf.data(), count * kSector);
        std::vector<uint64_t> sectors;
        for (uint32_t off = 0; off + kSector <= got; off += kSector) {
            const uint64_t word = uint64_t{buf[off]} | uint64_t{buf[off + 1]} << 8 | uint64_t{buf[off + 2]} << 16 |
                                  uint64_t{buf[off + 3]} << 24;
            const uint64_t sector = word * 4 / kSector;
            EXPECT_EQ(std::vector<uint8_t>(buf.begin() + off, buf.begin() + off + kSector),
                      Pattern(sector * kSector, kSector))
                << "sector " << sector << " arrived incomplete";
            sectors.push_back(sector);
        }
        return sectors;
    }

    TempDir dir;
    std::unique_ptr<CFileEx> reader;
};

using Sectors = std::vector<uint64_t>;

// A file that runs into the source's end ends there: nothing wraps to sector 0, which holds other data (a
// picture cut by the end of an image once got the image's first sectors and the next file's bytes).
TEST_F(VirtualFileTest, AFileEndsAtTheLastSourceSector)
{
    OpenSource(16);
    CRunMap runMap;
    CVirtualFile file;
    ASSERT_TRUE(file.OpenDefault(reader.get(), 14 * kSector, &runMap));
    EXPECT_EQ(file.GetSourceSectors(), 16u);
    EXPECT_EQ(ReadSectors(file, 3), (Sectors{14, 15}));
    EXPECT_TRUE(file.IsShortRead());
    EXPECT_TRUE(runMap.empty());
    file.Seek(kSector + 88, 0);
    EXPECT_EQ(file.GetSourceOffset(), 15u * kSector + 88);
    EXPECT_EQ(file.GetPhysicalSector(2), kNoSector);
    EXPECT_EQ(file.GetPhysicalSector(16), kNoSector);  // more sectors than the source has
    file.Seek(int64_t{1} << 60, 0);
    EXPECT_EQ(file.GetSourceOffset(), kNoSector);

    // Reads never go past the source's end.
    std::vector<uint8_t> buf(20 * kSector);
    file.Seek(0, 0);
    EXPECT_EQ(file.Read(buf.data(), 4 * kSector), 2u * kSector);
    EXPECT_TRUE(file.IsShortRead());
    EXPECT_EQ(file.Read(buf.data(), 10), 0u);
}

TEST_F(VirtualFileTest, SkippingAnalysedSectorsRecordsJumpsThatASecondReadFollows)
{
    OpenSource(32);
    CBitArray analysed(32);
    for (uint64_t s : {3, 4, 10}) analysed.SetBit(s);
    CRunMap runMap;
    CVirtualFile first;
    ASSERT_TRUE(first.Open(reader.get(), 0, &runMap, kSector, 8, &analysed, true));
    EXPECT_EQ(ReadSectors(first, 10), (Sectors{0, 1, 2, 5, 6, 7, 8, 9, 11, 12}));
    EXPECT_EQ(runMap, (CRunMap{{2, 5}, {9, 11}}));
    EXPECT_EQ(first.GetResult().uExtendedTo, 10u * kSector);
    first.Seek(3 * kSector + 10, 0);
    EXPECT_EQ(first.GetSourceOffset(), 5u * kSector + 10);

    // A reader of the found file follows the recorded jumps, without a bit array.
    CVirtualFile second;
    ASSERT_TRUE(second.OpenDefault(reader.get(), 0, &runMap));
    EXPECT_EQ(ReadSectors(second, 10), (Sectors{0, 1, 2, 5, 6, 7, 8, 9, 11, 12}));
    EXPECT_EQ(runMap.size(), 2u);

    // Marking the file analysed sets exactly the sectors it occupies.
    CBitArray marks(32);
    second.MarkSectorsAnalysed(5 * kSector - 100, marks);
    EXPECT_EQ(marks.GetSetCount(), 5u);
    for (uint64_t s : {0, 1, 2, 5, 6}) EXPECT_TRUE(marks.TestBit(s)) << s;

    // Without the skip flag analysed sectors are read like any other.
    CRunMap plain;
    CVirtualFile third;
    ASSERT_TRUE(third.Open(reader.get(), 0, &plain, kSector, 8, &analysed, false));
    EXPECT_EQ(ReadSectors(third, 6), (Sectors{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(plain.empty());
}

TEST_F(VirtualFileTest, JumpsToUsedOrMissingSectorsAreDropped)
{
    OpenSource(16);
    CRunMap runMap{{0, 9}, {9, 0}, {10, 1000}};
    CVirtualFile file;
    ASSERT_TRUE(file.OpenDefault(reader.get(), 0, &runMap));
    EXPECT_EQ(ReadSectors(file, 5), (Sectors{0, 9, 10, 11, 12}));
    EXPECT_EQ(runMap, (CRunMap{{0, 9}}));
}

TEST_F(VirtualFileTest, TheSearchPassesOverSectorsTheFileAlreadyUses)
{
    OpenSource(8);
    CRunMap runMap{{5, 0}};
    CVirtualFile file;
    ASSERT_TRUE(file.OpenDefault(reader.get(), 5 * kSector, &runMap));
    EXPECT_EQ(ReadSectors(file, 8), (Sectors{5, 0, 1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(runMap, (CRunMap{{5, 0}, {4, 6}}));
    // Every sector is taken: the chain cannot go on (and the search does not go round for ever).
    EXPECT_FALSE(file.ExtendTo(9 * kSector));
    EXPECT_EQ(file.GetResult().uExtendedTo, 8u * kSector);
}

TEST_F(VirtualFileTest, SizeLimitCutsReads)
{
    OpenSource(16);
    CVirtualFile file;
    ASSERT_TRUE(file.OpenDefault(reader.get(), 0, nullptr));
    file.GetResult().uSizeLimit = 1000;
    std::vector<uint8_t> buf(100);
    file.Seek(990, 0);
    EXPECT_EQ(file.Read(buf.data(), 100), 10u);
    EXPECT_TRUE(file.IsShortRead());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 10), Pattern(990, 10));
    EXPECT_EQ(file.Read(buf.data(), 1), 0u);
    file.Seek(980, 0);
    EXPECT_FALSE(file.IsShortRead());
    EXPECT_EQ(file.Read(buf.data(), 20), 20u);
    EXPECT_FALSE(file.IsShortRead());
}

struct MarkBadCase {
    const char* name;
    uint64_t goodEnd;
    uint64_t position, length;
    uint64_t trusted;  // expected trusted sector count
    uint64_t goodEndAfter;
};

class MarkBadTest : public VirtualFileTest, public ::testing::WithParamInterface<MarkBadCase> {};

TEST_P(MarkBadTest, CutsTheTrustedSectorCount)
{
    const MarkBadCase& c = GetParam();
    OpenSource(128);
    CVirtualFile file;
    ASSERT_TRUE(file.Open(reader.get(), 0, nullptr, kSector, 8, nullptr, false));
    ASSERT_EQ(file.GetTrustedSectors(), 128u);
    if (c.goodEnd != 0) file.MarkGood(0, c.goodEnd);
    file.MarkBad(c.position, c.length);
    EXPECT_EQ(file.GetTrustedSectors(), c.trusted);
    EXPECT_EQ(file.GetResult().uGoodEnd, c.goodEndAfter);
}

constexpr uint64_t kCluster = 8 * kSector;
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkBadTest,
    ::testing::Values(
        MarkBadCase{"ByteInTheMiddleOfCluster5", 0, 5 * kCluster + 2048, 1, 40, 0},
        MarkBadCase{"WithinOneCluster", 3 * kCluster, 5 * kCluster + 100, 3000, 40, 3 * kCluster},
        MarkBadCase{"AcrossClustersNoGoodEnd", 0, 5 * kCluster + 2048, 8192, 40, 0},
        MarkBadCase{"GoodEndBeforeTheBadRange", 3 * kCluster + 10, 5 * kCluster + 2048, 8192, 32, 3 * kCluster + 10},
        MarkBadCase{"GoodEndInsideTheBadRange", 5 * kCluster + 3000, 5 * kCluster + 2048, 8192, 48, 5 * kCluster + 3000},
        MarkBadCase{"GoodEndBeyondIsCutBack", 9 * kCluster, 5 * kCluster + 2048, 8192, 40, 5 * kCluster},
        MarkBadCase{"NothingForLengthZero", 0, 5 * kCluster, 0, 128, 0},
        MarkBadCase{"NoOverflowAtTheTop", 0, ~0ULL - 10, 100, 128, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualFileTest, ResultsAttributesAndReset)
{
    OpenSource(16);
    CVirtualFile file;
    ASSERT_TRUE(file.Open(reader.get(), 0, nullptr, kSector, 1, nullptr, false));
    EXPECT_EQ(file.GetResult().uSourceLength, 16u * kSector);
    file.ReportDeclaredSize(100);
    file.ReportDeclaredSize(50);
    file.ReportDeclaredSize2(7);
    file.MarkGood(10, 20);
    file.MarkRange(true, 0, 5);
    file.SetAttributeText1(u"2000x1000");
    file.SetAttributeText2(u"Canon");
    file.SetAttributeText3(u"EOS");
    file.SetAttributeValue1(11);
    file.SetAttributeValue2(22);
    file.SetAttributeValue3(33);
    file.SetSubtype(3);
    file.SetVariant(4);
    EXPECT_EQ(file.GetResult().uDeclaredSize, 100u);
    EXPECT_EQ(file.GetResult().uDeclaredSize2, 7u);
    EXPECT_EQ(file.GetResult().uGoodEnd, 30u);
    const CFileAttributes& a = file.GetAttributes();
    EXPECT_TRUE(a.m_strText1.empty());
    EXPECT_EQ(a.m_strText2, u"2000x1000");
    EXPECT_EQ(a.m_strText3, u"Canon");
    EXPECT_EQ(a.m_strText4, u"EOS");
    EXPECT_EQ(a.m_nValue1 + a.m_nValue2 + a.m_nValue3, 66u);
    EXPECT_EQ(a.m_nSubtype, 3);
    EXPECT_EQ(a.m_nVariant, 4);

    // A short checked read marks the missing part bad (when asked to).
    file.GetResult().uSizeLimit = 3000;
    std::vector<uint8_t> buf(4000);
    EXPECT_FALSE(file.ReadChecked(buf.data(), 4000, false));
    EXPECT_EQ(file.GetTrustedSectors(), 16u);
    file.Seek(0, 0);
    EXPECT_FALSE(file.ReadChecked(buf.data(), 4000, true));
    // The missing bytes (3000..3999) lie after the good end (30): trust ends with the good end's cluster.
    EXPECT_EQ(file.GetTrustedSectors(), 1u);
    file.Seek(0, 0);
    EXPECT_TRUE(file.ReadChecked(buf.data(), 1000, true));
    file.MarkRange(false, 100, 1);
    EXPECT_EQ(file.GetTrustedSectors(), 0u);

    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetReader(), nullptr);
    EXPECT_EQ(file.GetResult().uGoodEnd, 0u);
    EXPECT_EQ(file.GetResult().uSizeLimit, 0u);
    EXPECT_TRUE(file.GetAttributes().m_strText2.empty());
    EXPECT_EQ(file.GetAttributes().m_nVariant, 0);
    EXPECT_EQ(file.Read(buf.data(), 10), 0u);

    // A reader without a handle cannot be opened.
    CFileEx closed;
    EXPECT_FALSE(file.OpenDefault(&closed, 0, nullptr));
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(VirtualFileTest, CandidatesStartClustersAfterTheTrustedPart)
{
    OpenSource(64);
    CBitArray analysed(64);
    analysed.SetBit(32);
    CRunMap runMap;
    CVirtualFile file;
    ASSERT_TRUE(file.Open(reader.get(), 0, &runMap, kSector, 8, &analysed, false));
    ASSERT_EQ(ReadSectors(file, 24).size(), 24u);  // sectors 0..23 used

    std::vector<uint64_t> out;
    EXPECT_EQ(file.CollectCandidates(3, 16, out), 3u);  // after sector 15; 16 is the current continuation
    EXPECT_EQ(out, (Sectors{24, 32, 40}));
    out.clear();
    EXPECT_EQ(file.CollectCandidates(100, 24, out), 4u);  // one pass: the used clusters 0, 8, 16 are left out
    EXPECT_EQ(out, (Sectors{32, 40, 48, 56}));

    CVirtualFile skipping;
    ASSERT_TRUE(skipping.Open(reader.get(), 40 * kSector, nullptr, kSector, 8, &analysed, true));
    ASSERT_EQ(ReadSectors(skipping, 16).size(), 16u);  // sectors 40..55
    out.clear();
    EXPECT_EQ(skipping.CollectCandidates(6, 8, out), 1u);  // to the source's end, never round to its start
    EXPECT_EQ(out, (Sectors{56}));
}

// A small file system: clusters of two sectors from sector 4; cluster c starts at sector 4 + 2 (c - 2).
class FakeFileSys : public CFileSys {
public:
    FakeFileSys(CFile* reader, uint64_t clusters) : CFileSys(nullptr, reader, kSector), m_clusters(clusters) {}

    bool ContainsOffset(uint64_t) const override { return true; }
    uint32_t GetBytesPerSector() const override { return kSector; }
    uint32_t GetSectorsPerCluster() const override { return 2; }
    bool IsValidCluster(uint64_t c) const override { return c >= 2 && c < 2 + m_clusters; }
    uint64_t ClusterToSector(uint64_t c) const override { return 4 + (c - 2) * 2; }
    bool SectorToCluster(uint64_t s, uint64_t& c) const override
    {
        if (s < 4) return false;
        c = 2 + (s - 4) / 2;
        return true;
    }
    bool GetNextCluster(uint64_t c, uint64_t& next) override
    {
        const auto it = fat.find(c);
        if (it == fat.end()) return false;
        next = it->second;
        return true;
    }
    CFileDirEntryInfo* FindEntryForOffset(uint64_t, const std::u16string&) override { return nullptr; }
    uint64_t ReportUnattachedEntries(CFileInfoMap&) override { return 0; }

    std::map<uint64_t, uint64_t> fat;

private:
    uint64_t m_clusters;
};

TEST_F(VirtualFileTest, FatFileFollowsTheClusterChainAndEndsWithIt)
{
    OpenSource(64);
    FakeFileSys fs(reader.get(), 30);  // clusters 2..31, sectors 4..63
    fs.fat = {{2, 5}, {5, 3}, {31, 2}, {7, 999}};
    CFATFile file;
    ASSERT_TRUE(file.OpenChain(reader.get(), 4096, &fs, 2, 0));
    EXPECT_EQ(file.GetSectorSize(), kSector);  // the volume's figures
    EXPECT_EQ(file.GetSectorsPerCluster(), 2u);
    EXPECT_EQ(file.GetStartOffset(), 4u * kSector);
    EXPECT_EQ(ReadSectors(file, 8), (Sectors{4, 5, 10, 11, 6, 7}));
    EXPECT_TRUE(file.IsShortRead());
    EXPECT_EQ(file.GetResult().uExtendedTo, 8u * kSector);  // only recorded

    // The volume's last cluster (the source's last sectors) continues by its chain too.
    ASSERT_TRUE(file.OpenChain(reader.get(), kSector, &fs, 31, 0));
    EXPECT_EQ(ReadSectors(file, 4), (Sectors{62, 63, 4, 5}));

    // A chain into a cluster that does not exist ends there; a size limit cuts the file.
    ASSERT_TRUE(file.OpenChain(reader.get(), kSector, &fs, 7, 0));
    EXPECT_EQ(ReadSectors(file, 4), (Sectors{14, 15}));
    ASSERT_TRUE(file.OpenChain(reader.get(), kSector, &fs, 2, 1500));
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(file.Read(buf.data(), 4096), 1500u);

    // Chains that cannot start.
    EXPECT_FALSE(file.OpenChain(reader.get(), kSector, &fs, 1, 0));
    EXPECT_FALSE(file.IsOpen());
    FakeFileSys larger(reader.get(), 40);  // cluster 32 would start at sector 64, past the source
    EXPECT_FALSE(file.OpenChain(reader.get(), kSector, &larger, 32, 0));
    CFileEx closed;
    EXPECT_FALSE(file.OpenChain(&closed, kSector, &fs, 2, 0));
}

}  // namespace
}  // namespace kvt::test
