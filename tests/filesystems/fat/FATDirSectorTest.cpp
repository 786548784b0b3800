// Directory-entry sectors found by content, the folder analysis that judges a rebuilt folder, FAT12/16
// volumes, and the code page of the scan options.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "filesystems/fat/FATDirEntry.h"
#include "filesystems/fat/FATDirEntrySector.h"
#include "filesystems/fat/FATSys.h"
#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "scan/RecoveryEngine.h"
#include "scan/TypeManagers.h"
#include "storage/FileEx.h"
#include "storage/VirtualFile.h"
#include "support/Fat32Builder.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"
#include "support/TestFileType.h"

namespace kvt::test {
namespace {

Fat32Times Times2025()
{
    Fat32Times t;
    t.creation = t.access = t.write = DosStamp{2025, 5, 6, 7, 8, 10};
    return t;
}

class FATDirSectors : public ::testing::Test {
protected:
    void Open(const Fat32Builder& builder)
    {
        builder.Write(dir.File("fat.img"));
        reader = std::make_unique<CFileEx>();
        ASSERT_TRUE(reader->Open(FromUtf8(dir.File("fat.img")), CFile::modeRead | CFile::typeBinary));
    }

    CQUARMApp app;
    TempDir dir;
    std::unique_ptr<CFileEx> reader;
};

TEST_F(FATDirSectors, SectorEntriesBecomeRecordsWithLongNamesFromTheSource)
{
    using B = Fat32Builder;
    Fat32Builder builder;
    const auto folder = builder.AddFolder(B::kRoot, u"Folder", Times2025());
    // Ten files of three slots each (two long-name slots and the short one) after "." and "..": file 4's
    // long name fills the last two slots of the first sector, its short entry opens the second.
    std::vector<B::Node> files;
    for (int i = 0; i < 10; ++i)
        files.push_back(builder.AddFile(folder, u"A fairly long name " + FromUtf8(std::to_string(i)) + u".bin",
                                        RandomBytes(100, i), Times2025()));
    builder.Build();
    Open(builder);

    CRecoverySource source(&app.m_engine, &app.m_engine.m_types);
    const uint64_t firstSector = builder.DataOffset(folder);
    CFATDirEntrySector sector0(source, *reader, firstSector, 512);
    // "." is filed under the folder's cluster, ".." (cluster 0) is not; files 0 to 3 have their short entries
    // in the first sector (slots 4, 7, 10, 13), files 4 to 9 in the second.
    EXPECT_EQ(sector0.ParseSector(), 5u);
    CFATDirEntrySector sector1(source, *reader, firstSector + 512, 512);
    EXPECT_EQ(sector1.ParseSector(), 6u);

    for (int i = 0; i < 10; ++i) {
        CFileDirEntryInfoArray* group = source.m_dirEntries.Lookup(builder.FirstCluster(files[i]));
        ASSERT_NE(group, nullptr) << i;
        ASSERT_EQ(group->size(), 1u);
        const CFileDirEntryInfo& e = *group->front();
        EXPECT_EQ(e.m_strLongPath, u"A fairly long name " + FromUtf8(std::to_string(i)) + u".bin");
        EXPECT_EQ(e.m_strShortPath, FromUtf8(builder.ShortName(files[i])));
        EXPECT_EQ(e.m_nLocation, builder.EntryOffset(files[i]));
        EXPECT_EQ(e.m_nSize, 100u);
        EXPECT_EQ(e.m_nWriteTime, Times2025().write.FileTime());
        EXPECT_FALSE(e.m_bDeleted);
    }
    // File 4's name above came from the first sector: the backward search reads the source, not the buffer.
    EXPECT_EQ(builder.EntryOffset(files[4]) - firstSector, 512u);
    CFileDirEntryInfoArray* dot = source.m_dirEntries.Lookup(builder.FirstCluster(folder));
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->front()->m_strShortPath, u".");
    EXPECT_EQ(dot->front()->m_strLongPath, u".");
}

TEST_F(FATDirSectors, ParsingStopsAtTheEndMarker)
{
    using B = Fat32Builder;
    Fat32Builder builder;
    const auto folder = builder.AddFolder(B::kRoot, u"F", Times2025(), 0, "F");
    builder.AddFile(folder, u"ONE.BIN", RandomBytes(10, 1), Times2025(), {}, "ONE.BIN");
    builder.AddFile(folder, u"TWO.BIN", RandomBytes(10, 2), Times2025(), {}, "TWO.BIN");
    const auto third = builder.AddFile(folder, u"THREE.BIN", RandomBytes(10, 3), Times2025(), {}, "THREE.BIN");
    builder.Build();
    // The end marker in the third file's place (slot 4, after "." and ".." and two files).
    builder.Image()[builder.EntryOffset(third)] = 0;
    Open(builder);

    CRecoverySource source(&app.m_engine, &app.m_engine.m_types);
    CFATDirEntrySector sector(source, *reader, builder.DataOffset(folder), 512);
    EXPECT_EQ(sector.ParseSector(), 3u);  // ".", ONE.BIN, TWO.BIN
    EXPECT_EQ(source.m_dirEntries.Lookup(builder.FirstCluster(third)), nullptr);
}

TEST_F(FATDirSectors, FolderAnalysisMarksHowFarTheFolderIsWellFormed)
{
    using B = Fat32Builder;
    Fat32Builder builder;
    const auto folder = builder.AddFolder(B::kRoot, u"Photos", Times2025());
    for (int i = 0; i < 5; ++i)
        builder.AddFile(folder, u"picture number " + FromUtf8(std::to_string(i)) + u".jpg", RandomBytes(10, i),
                        Times2025());
    builder.Build();
    Open(builder);
    auto* type = app.m_structureTypes.m_pFATDirEntryType;
    const uint64_t start = builder.DataOffset(folder);

    EXPECT_EQ(type->CheckStart(*reader, start), 0);
    CVirtualFile file;
    ASSERT_TRUE(file.OpenDefault(reader.get(), start, nullptr));
    EXPECT_EQ(type->Analyse(file), 1);
    // "." and "..", then five files of three slots, then the end marker.
    EXPECT_EQ(file.GetResult().uGoodEnd, (2 + 15 + 1) * 32u);

    // A damaged slot in the second sector: the walk stops there and the trust ends at the cluster before.
    builder.Image()[start + 512 + 11] = 0x0F;  // a long-name slot out of sequence
    builder.Image()[start + 512] = 0x41;
    Open(builder);
    ASSERT_TRUE(file.OpenDefault(reader.get(), start, nullptr));
    EXPECT_EQ(type->Analyse(file), 0);
    EXPECT_EQ(file.GetResult().uGoodEnd, 512u);

    // A folder that begins with the end marker is no folder.
    ASSERT_TRUE(file.OpenDefault(reader.get(), builder.ClusterOffset(3000), nullptr));
    EXPECT_EQ(type->Analyse(file), 0);
    EXPECT_NE(type->CheckStart(*reader, builder.ClusterOffset(3000)), 0);
}

// A FAT16 volume made by hand: a file in its fixed root folder, optionally a cross-linked table.
std::vector<uint8_t> Fat16Image(bool crossLink)
{
    const uint32_t total = 20000, reserved = 1, fatSectors = 20, rootEntries = 512;
    std::vector<uint8_t> image(total * 512, 0);
    uint8_t* b = image.data();
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    auto put16 = [](uint8_t* p, uint32_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); };
    put16(b + 11, 512);
    b[13] = 4;
    put16(b + 14, reserved);
    b[16] = 2;
    put16(b + 17, rootEntries);
    put16(b + 19, total);
    b[21] = 0xF8;
    put16(b + 22, fatSectors);
    put16(b + 24, 63);
    b[510] = 0x55, b[511] = 0xAA;
    uint8_t* fat = image.data() + reserved * 512;
    put16(fat, 0xFFF8), put16(fat + 2, 0xFFFF);
    put16(fat + 2 * 2, 3), put16(fat + 3 * 2, 0xFFFF);  // a file in clusters 2 and 3
    if (crossLink) put16(fat + 10 * 2, 3);
    uint8_t* root = image.data() + (reserved + 2 * fatSectors) * 512;
    std::memcpy(root, "FILE    TXT", 11);
    root[11] = 0x20;
    const uint16_t date = DosStamp{2020, 1, 1, 0, 0, 0}.Date();
    put16(root + 16, date), put16(root + 18, date), put16(root + 24, date);
    put16(root + 26, 2);
    root[28] = 0x00, root[29] = 0x08;  // 2048 bytes
    return image;
}

TEST_F(FATDirSectors, Fat16VolumesAreWalkedFromTheirFixedRoot)
{
    const auto image = Fat16Image(false);
    WriteBytes(dir.File("fat16.img"), image);
    ScanRecorder recorder;
    const std::u16string path = Wide(dir.File("fat16.img"));
    TScanOptionsStruct options = DefaultScanOptions();
    RunScan(app, path, recorder, &options);
    CRecoverySource* source = app.m_engine.m_sources.FindByPath(path);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->m_fileSystems.size(), 1u);
    auto& fs = static_cast<CFATSys&>(*source->m_fileSystems[0]);
    EXPECT_FALSE(fs.IsFAT32());
    EXPECT_FALSE(fs.IsFAT12());
    EXPECT_TRUE(fs.ValidateAllocationTable());
    uint64_t next = 0;
    ASSERT_TRUE(fs.GetNextCluster(2, next));
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(fs.FindEntryForOffset(40 * 512 * 2, u".TXT"), nullptr);
    // The root folder's file, its data in clusters 2 and 3 right after the root region.
    const FoundRecord* file = recorder.Find(u"\\FILE.TXT");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 2048u);
    EXPECT_EQ(file->offset, fs.GetDataStartSector() * 512);
    EXPECT_EQ(fs.GetDataStartSector(), fs.GetRootFolderSector() + 512 * 32 / 512);

    WriteBytes(dir.File("cross.img"), Fat16Image(true));
    auto reader16 = std::make_unique<CFileEx>();
    ASSERT_TRUE(reader16->Open(FromUtf8(dir.File("cross.img")), CFile::modeRead | CFile::typeBinary));
    CFATSys cross(nullptr, reader16.get(), 512);
    ASSERT_TRUE(cross.InitFromBootSector(0));
    EXPECT_FALSE(cross.ValidateAllocationTable());
}

TEST_F(FATDirSectors, Fat12TablesAreReadTwelveBitsAtATime)
{
    // 2,000 sectors of one cluster each: fewer than 4,085 clusters.
    auto image = Fat16Image(false);
    image.resize(2000 * 512);
    image[19] = 2000 & 0xFF, image[20] = 2000 >> 8;
    image[13] = 1;
    image[22] = 6, image[23] = 0;
    uint8_t* fat = image.data() + 512;
    std::memset(fat, 0, 6 * 512);
    // Entries 0-3: FF8, FFF, 003, FFF packed in pairs of three bytes; entry 4 points to 3 (a cross-link).
    const uint8_t packed[] = {0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF, 0x03, 0x00};
    std::memcpy(fat, packed, sizeof packed);
    WriteBytes(dir.File("fat12.img"), image);
    auto reader12 = std::make_unique<CFileEx>();
    ASSERT_TRUE(reader12->Open(FromUtf8(dir.File("fat12.img")), CFile::modeRead | CFile::typeBinary));
    CFATSys fs(nullptr, reader12.get(), 512);
    ASSERT_TRUE(fs.InitFromBootSector(0));
    EXPECT_TRUE(fs.IsFAT12());
    uint64_t next = 0;
    ASSERT_TRUE(fs.GetNextCluster(2, next));
    EXPECT_EQ(next, 3u);
    ASSERT_TRUE(fs.GetNextCluster(3, next));
    EXPECT_EQ(next, 0xFFFu);
    ASSERT_TRUE(fs.GetNextCluster(4, next));
    EXPECT_EQ(next, 3u);
    EXPECT_FALSE(fs.IsValidCluster(0xFF8));
    EXPECT_FALSE(fs.ValidateAllocationTable());
    fat[6] = 0;  // entry 4 freed
    WriteBytes(dir.File("fat12.img"), image);
    ASSERT_TRUE(reader12->Open(FromUtf8(dir.File("fat12.img")), CFile::modeRead | CFile::typeBinary));
    CFATSys fixed(nullptr, reader12.get(), 512);
    ASSERT_TRUE(fixed.InitFromBootSector(0));
    EXPECT_TRUE(fixed.ValidateAllocationTable());
}

TEST_F(FATDirSectors, ScanOptionsCodePageJudgesOrphanedSectors)
{
    using B = Fat32Builder;
    CTestFileType testType(&app.m_types, &app.m_texts);
    Fat32Builder builder;
    const auto folder = builder.AddFolder(B::kRoot, u"Scans", Times2025());
    // The short name has byte 0x81 before a blank: a lead byte without its trail in code page 932.
    const auto file = builder.AddFile(folder, u"page.tst", MakeTestFile(41, 2), Times2025(), {}, "P\x81.TST");
    builder.Build();
    builder.QuickFormat();
    builder.Write(dir.File("cp.img"));
    const std::u16string path = Wide(dir.File("cp.img"));

    for (uint32_t codePage : {1252u, 932u}) {
        SCOPED_TRACE(codePage);
        TScanOptionsStruct options = DefaultScanOptions();
        options.bFastScan = 0;
        options.dwCodePage = codePage;
        ScanRecorder recorder;
        RunScan(app, path, recorder, &options);
        const FoundRecord* found = nullptr;
        for (const FoundRecord& f : recorder.found)
            if (f.offset == builder.DataOffset(file)) found = &f;
        ASSERT_NE(found, nullptr);
        const bool named = found->longName.size() > 9 &&
                           found->longName.compare(found->longName.size() - 9, 9, u"\\page.tst") == 0;
        EXPECT_EQ(named, codePage == 1252) << ToUtf8(found->longName);
    }
}

}  // namespace
}  // namespace kvt::test
