// The volume analyser's geometry, allocation-table reading and validation, and chain mapping, on images made
// by the FAT32 builder.
#include <gtest/gtest.h>

#include <memory>

#include "filesystems/fat/FATBootSector.h"
#include "filesystems/fat/FATSys.h"
#include "platform/Text.h"
#include "storage/BitArray.h"
#include "storage/FileEx.h"
#include "support/Fat32Builder.h"
#include "support/TempDir.h"

namespace kvt {
namespace {

using test::Fat32Builder;

// Shared setup for every test below: a temporary directory, a reader on the image file and an
// analyser over that reader. Open may be called again after the image bytes are edited, and each
// call replaces both objects. A failed assertion inside Open ends only Open, not the test that
// called it.
class FATSysFixture : public ::testing::Test {
protected:
    // Writes the image, opens a reader on it and an analyser on the boot sector at `bootOffset`.
    void Open(Fat32Builder& builder, uint64_t bootOffset)
    {
        // Rewriting the file is what makes edits to builder.Image() visible, so tests that patch
        // bytes must call Open again afterwards.
        builder.Write(dir.File("fat.img"));
        reader = std::make_unique<CFileEx>();
        ASSERT_TRUE(reader->Open(FromUtf8(dir.File("fat.img")), CFile::modeRead | CFile::typeBinary));
        fs = std::make_unique<CFATSys>(nullptr, reader.get(), 512);
        ASSERT_TRUE(fs->InitFromBootSector(bootOffset));
    }

    test::TempDir dir;
    // Declared before fs, so it is destroyed after the analyser that holds its raw pointer.
    std::unique_ptr<CFileEx> reader;
    std::unique_ptr<CFATSys> fs;
};

TEST_F(FATSysFixture, GeometryAndClusterMappingAtAnOffset)
{
    Fat32Builder::Geometry g;
    // A 1 MiB offset puts the volume at sector 2048, so the sector results below are absolute in
    // the image rather than relative to the volume.
    g.volumeOffset = 1 << 20;
    g.sectorsPerCluster = 2;
    g.totalSectors = 140000;
    Fat32Builder builder(g);
    const auto file = builder.AddFile(Fat32Builder::kRoot, u"a.bin", std::vector<uint8_t>(3000, 7));
    builder.Build();
    Open(builder, g.volumeOffset);

    EXPECT_TRUE(fs->IsFAT32());
    EXPECT_EQ(fs->GetBytesPerSector(), 512u);
    EXPECT_EQ(fs->GetSectorsPerCluster(), 2u);
    EXPECT_EQ(fs->GetRootCluster(), 2u);
    EXPECT_EQ(fs->GetTotalSectors(), 140000u);
    EXPECT_EQ(fs->m_nStartOffset, g.volumeOffset);
    // The end is exclusive: 1048576 + 140000 * 512 = 72728576. This is why the ContainsOffset
    // checks reject both the byte before the start and m_nEndOffset itself.
    EXPECT_EQ(fs->m_nEndOffset, g.volumeOffset + 140000ULL * 512);
    EXPECT_TRUE(fs->ContainsOffset(g.volumeOffset));
    EXPECT_FALSE(fs->ContainsOffset(g.volumeOffset - 1));
    EXPECT_FALSE(fs->ContainsOffset(fs->m_nEndOffset));

    const uint32_t first = builder.FirstCluster(file);
    EXPECT_EQ(fs->ClusterToSector(first) * 512, builder.ClusterOffset(first));
    uint64_t cluster = 0;
    // Each cluster is two sectors, so the cluster's second sector must map back to the same
    // cluster.
    ASSERT_TRUE(fs->SectorToCluster(builder.ClusterOffset(first) / 512 + 1, cluster));  // second sector of it
    EXPECT_EQ(cluster, first);
    EXPECT_FALSE(fs->SectorToCluster(g.volumeOffset / 512 + 3, cluster));  // reserved area
    EXPECT_FALSE(fs->SectorToCluster(fs->m_nEndOffset / 512, cluster));

    uint64_t next = 0;
    // With 1024-byte clusters, 3000 bytes take three clusters. The builder lays them out one after
    // another, so the chain runs first, first+1, first+2, and the last of these holds the
    // end-of-chain value.
    ASSERT_TRUE(fs->GetNextCluster(first, next));
    EXPECT_EQ(next, first + 1);
    ASSERT_TRUE(fs->GetNextCluster(first + 2, next));
    EXPECT_EQ(next, 0x0FFFFFFFu);
    EXPECT_FALSE(fs->IsValidCluster(next));
    // An entry beyond the table cannot be read.
    EXPECT_FALSE(fs->GetNextCluster(fs->m_nFATSize / 4, next));

    // Cluster numbers 2 through 0x0FFFFFF6 are usable. 0 and 1 are reserved, 0x0FFFFFF7 marks a
    // bad cluster, and 0x0FFFFFF8 and above end a chain.
    struct {
        uint64_t cluster;
        bool valid;
    } clusters[] = {{0, false}, {1, false}, {2, true}, {0x0FFFFFF6, true}, {0x0FFFFFF7, false}, {0x0FFFFFF8, false}};
    for (const auto& c : clusters) EXPECT_EQ(fs->IsValidCluster(c.cluster), c.valid) << c.cluster;
}

TEST_F(FATSysFixture, ChainsBecomeRunMapsInSourceSectors)
{
    Fat32Builder builder;
    // Four clusters of 512 bytes, in the order 100, 101, 300, 200.
    const auto data = test::RandomBytes(1900, 5);
    const auto file = builder.AddFile(Fat32Builder::kRoot, u"frag.bin", data, {}, {100, 101, 300, 200});
    builder.Build();
    Open(builder, 0);

    CBitArray analysed(reader->GetLength() / 512);
    CRunMap runMap;
    // The chain is 100, 101, 300, 200. Each entry in the run map goes from the last sector of one
    // run to the first sector of the next. 100 to 101 is contiguous and needs none, so only the
    // jumps 101→300 and 300→200 appear. With one sector per cluster, four bits are set.
    fs->MapClusterChain(builder.FirstCluster(file), data.size(), runMap, &analysed);
    const uint64_t s100 = builder.ClusterOffset(100) / 512, s101 = builder.ClusterOffset(101) / 512;
    const uint64_t s200 = builder.ClusterOffset(200) / 512, s300 = builder.ClusterOffset(300) / 512;
    ASSERT_EQ(runMap.size(), 2u);
    EXPECT_EQ(runMap.at(s101), s300);
    EXPECT_EQ(runMap.at(s300), s200);
    for (uint64_t s : {s100, s101, s200, s300}) EXPECT_TRUE(analysed.TestBit(s)) << s;
    EXPECT_EQ(analysed.GetSetCount(), 4u);

    // The size bounds the mapping: 600 bytes take two clusters, one jump-free run.
    CRunMap shortMap;
    CBitArray none(reader->GetLength() / 512);
    // 600 bytes round up to clusters 100 and 101, which are contiguous, so there is no jump and
    // two sectors are marked.
    fs->MapClusterChain(builder.FirstCluster(file), 600, shortMap, &none);
    EXPECT_TRUE(shortMap.empty());
    EXPECT_EQ(none.GetSetCount(), 2u);
}

TEST_F(FATSysFixture, AllocationTableValidation)
{
    Fat32Builder builder;
    builder.AddFile(Fat32Builder::kRoot, u"one.bin", std::vector<uint8_t>(5000, 1));
    builder.AddFile(Fat32Builder::kRoot, u"two.bin", std::vector<uint8_t>(700, 2), {}, {5000, 4000});
    builder.Build();
    // The first table is taken to begin 32 sectors in. setEntry writes a 4-byte little-endian
    // entry into the builder's bytes.
    const uint64_t fatOffset = 32 * 512;
    auto setEntry = [&](uint32_t cluster, uint32_t value) {
        for (int i = 0; i < 4; ++i) builder.Image()[fatOffset + cluster * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
    };

    Open(builder, 0);
    EXPECT_TRUE(fs->ValidateAllocationTable());

    // A cross-link: cluster 4000 gets a second predecessor.
    setEntry(4001, 4000);
    Open(builder, 0);
    EXPECT_FALSE(fs->ValidateAllocationTable());
    // Each fault is undone before the next one, so every failing check has exactly one cause.
    setEntry(4001, 0);

    // A link outside the table.
    setEntry(4001, static_cast<uint32_t>(builder.FatSectors() * 512 / 4));
    Open(builder, 0);
    EXPECT_FALSE(fs->ValidateAllocationTable());
    // 1 is a reserved value, not a cluster a link may name.
    setEntry(4001, 1);
    Open(builder, 0);
    EXPECT_FALSE(fs->ValidateAllocationTable());
    setEntry(4001, 0);

    // With all entries restored, the table passes again. The failures above therefore came from
    // the edits.
    Open(builder, 0);
    EXPECT_TRUE(fs->ValidateAllocationTable());
}

TEST_F(FATSysFixture, BackupBootSectorIsRecognised)
{
    Fat32Builder::Geometry g;
    g.volumeOffset = 64 * 512;
    Fat32Builder builder(g);
    builder.Build();
    Open(builder, g.volumeOffset);
    // The backup is recognised at sector 6 of the volume but not at sector 7. The argument order
    // matters: the primary comes first.
    EXPECT_TRUE(CFATBootSectorFileType1::IsBackupBootSector(g.volumeOffset, g.volumeOffset + 6 * 512, *reader, 512));
    EXPECT_FALSE(CFATBootSectorFileType1::IsBackupBootSector(g.volumeOffset, g.volumeOffset + 7 * 512, *reader, 512));
    EXPECT_FALSE(CFATBootSectorFileType1::IsBackupBootSector(g.volumeOffset + 6 * 512, g.volumeOffset, *reader, 512));
    // A copy whose table size differs is not the backup.
    builder.Image()[g.volumeOffset + 6 * 512 + 36] ^= 1;
    // Byte 36 of the copy is its table size. Open again rewrites the image so that the flipped bit
    // reaches the reader.
    Open(builder, g.volumeOffset);
    EXPECT_FALSE(CFATBootSectorFileType1::IsBackupBootSector(g.volumeOffset, g.volumeOffset + 6 * 512, *reader, 512));
}

TEST_F(FATSysFixture, BitReaderReadsAcrossBytes)
{
    Fat32Builder builder;
    builder.Build();
    // Bytes 0xAB 0xCD 0xEF 0x12 0x34 at offset 4096 (the reserved area).
    const uint8_t bytes[] = {0xAB, 0xCD, 0xEF, 0x12, 0x34};
    // Offset 4096 lies in the reserved area, so the pattern disturbs neither the tables nor any
    // data.
    std::copy(bytes, bytes + 5, builder.Image().begin() + 4096);
    Open(builder, 0);
    uint32_t v = 0;
    // Bits are taken from the least significant end of little-endian bytes. 0xCDAB masked to 12
    // bits gives 0xDAB, and the next 12 bits of 0xEFCDAB give 0xEFC.
    ASSERT_TRUE(fs->ReadBits(4096 * 8, 12, v));
    EXPECT_EQ(v, 0xDABu);
    ASSERT_TRUE(fs->ReadBits(4096 * 8 + 12, 12, v));
    EXPECT_EQ(v, 0xEFCu);
    // Starting at bit 4, 32 bits span bytes 4096–4100. 0x3412EFCDAB >> 4 keeps 0x412EFCDA in its
    // low 32 bits.
    ASSERT_TRUE(fs->ReadBits(4096 * 8 + 4, 32, v));  // five bytes are needed
    EXPECT_EQ(v, 0x412EFCDAu);
    EXPECT_FALSE(fs->ReadBits(reader->GetLength() * 8 - 8, 16, v));  // past the end
}

}  // namespace
}  // namespace kvt
