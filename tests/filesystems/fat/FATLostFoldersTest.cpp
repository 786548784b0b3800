// Folders that no table links any more: a deleted folder whose later clusters lie apart is read whole from
// the directory sectors that continue it, on a live volume, after a quick format and with the boot sector
// gone; and the first letters of deleted camera names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "filesystems/fat/FATCameraNames.h"
#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "support/Fat32Builder.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"
#include "support/TestFileType.h"

namespace kvt::test {
namespace {

TEST(CameraNames, FirstLettersFollowTheMakersRules)
{
    struct Case {
        const char16_t* name;
        const char16_t* folder;
        bool isFolder;
        char16_t letter;  // 0: no guess
    } cases[] = {
        {u"~MG_0001.JPG", u"100CANON", false, u'I'},
        {u"~MG_0001.JPG", u"~00CANON", false, u'I'},  // the folder lost its first letter too
        {u"~VI_0042.MOV", u"101CANON", false, u'M'},
        {u"~SC_1234.NEF", u"100NIKON", false, u'D'},
        {u"~DSC1234.NEF", u"100NIKON", false, u'_'},
        {u"~SCN0001.JPG", u"100NIKON", false, u'D'},
        {u"~SC01234.JPG", u"100MSDCF", false, u'D'},
        {u"~SCF0001.JPG", u"100_FUJI", false, u'D'},
        {u"~MGP0001.JPG", u"100PENTX", false, u'I'},
        {u"~A150001.JPG", u"100OLYMP", false, u'P'},
        {u"~OPR0001.JPG", u"100GOPRO", false, u'G'},
        {u"~JI_0001.JPG", u"100MEDIA", false, u'D'},
        {u"~mg_0001.jpg", u"100CANON", false, u'i'},  // shown in lower case: the letter too
        {u"~MG_0001.JPG", u"100NIKON", false, 0},     // another maker's folder
        {u"~MG_0001.JPG", u"Holidays", false, 0},     // not a camera folder
        {u"~MG_00A1.JPG", u"100CANON", false, 0},     // not a camera's number
        {u"~ICTURE.JPG", u"100CANON", false, 0},
        {u"~00CANON", u"DCIM", true, u'1'},
        {u"~00CANON", u"Dir7", true, u'1'},  // a maker's suffix alone tells a camera folder
        {u"~00ABCDE", u"DCIM", true, u'1'},
        {u"~00ABCDE", u"Backup", true, 0},
        {u"~CIM", u"", true, u'D'},
        {u"~CIM.JPG", u"", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GuessCameraFirstLetter(c.name, c.folder, c.isFolder), c.letter)
            << ToUtf8(c.name) << " in " << ToUtf8(c.folder);
    }
}

Fat32Times Stamp(int day)
{
    Fat32Times t;
    t.creation = t.access = t.write = DosStamp{2024, 7, day, 10, 20, 30};
    return t;
}

class LostFolders : public ::testing::Test {
protected:
    LostFolders() : testType(std::make_unique<CTestFileType>(&app.m_types, &app.m_texts))
    {
        options = DefaultScanOptions();
        options.bFastScan = 0;
    }

    CQUARMApp app;
    std::unique_ptr<CTestFileType> testType;
    TempDir dir;
    TScanOptionsStruct options;
};

// DCIM\100CANON holds twelve pictures with long names, three slots each: its first cluster (one sector)
// holds "." and "..", four names and the long name of the fifth, whose short entry opens its second cluster.
// The second and third clusters were given to it far away, after the pictures written before them. "Decoy",
// deleted too and full, lies nearer to them, but its files were written after them.
TEST_F(LostFolders, DeletedFolderWhoseLaterClustersLieApartIsReadWhole)
{
    enum Medium { kLive, kNoDeletedFolders, kQuickFormatted, kBootSectorGone };
    for (const Medium medium : {kLive, kNoDeletedFolders, kQuickFormatted, kBootSectorGone}) {
        SCOPED_TRACE(medium);
        using B = Fat32Builder;
        Fat32Builder::Geometry g;
        g.folderClusters = 3;
        Fat32Builder builder(g);
        const auto dcim = builder.AddFolder(B::kRoot, u"DCIM", Stamp(1));
        const auto canon = builder.AddFolder(dcim, u"100CANON", Stamp(1), 0, "100CANON");
        const auto decoy = builder.AddFolder(B::kRoot, u"Decoy", Stamp(1), 0, "DECOY");
        for (int i = 0; i < 14; ++i) {
            const std::string name = "D" + std::to_string(10 + i);
            builder.AddFile(decoy, FromUtf8(name + ".TST"), MakeTestFile(500 + i, 1), Stamp(2),
                            {static_cast<uint32_t>(60000 + i)}, name + ".TST");
        }
        std::vector<B::Node> pictures;
        std::vector<std::vector<uint8_t>> data;
        for (int i = 1; i <= 12; ++i) {
            data.push_back(MakeTestFile(100 + i, 3));
            pictures.push_back(builder.AddFile(canon, u"Holiday picture " + FromUtf8(std::to_string(i)) + u".tst",
                                               data.back(), Stamp(3)));
        }
        builder.Delete(canon);
        builder.Delete(decoy);
        builder.Build();
        // The folder's second and third clusters move apart: to 50000 and 50010.
        const uint32_t first = builder.FirstCluster(canon);
        for (uint32_t k = 1; k <= 2; ++k) {
            auto& image = builder.Image();
            const uint64_t from = builder.ClusterOffset(first + k), to = builder.ClusterOffset(50000 + 10 * (k - 1));
            std::memcpy(image.data() + to, image.data() + from, 512);
            std::memset(image.data() + from, 0, 512);
        }
        if (medium == kQuickFormatted) builder.QuickFormat();
        if (medium == kBootSectorGone)
            std::fill(builder.Image().begin(), builder.Image().begin() + builder.ClusterOffset(2), 0);
        TScanOptionsStruct o = options;
        if (medium == kNoDeletedFolders) o.bCollectDeletedDirectory = 0;
        builder.Write(dir.File("card.img"));
        const std::u16string path = Wide(dir.File("card.img"));
        ScanRecorder recorder;
        RunScan(app, path, recorder, &o);

        std::vector<uint64_t> offsets;
        std::u16string lostFolder;  // after a quick format: the one lost folder that stands for DCIM
        for (size_t i = 0; i < pictures.size(); ++i) {
            const std::u16string name = u"Holiday picture " + FromUtf8(std::to_string(i + 1)) + u".tst";
            const uint64_t at = builder.DataOffset(pictures[i]);
            const FoundRecord* found = nullptr;
            for (const FoundRecord& f : recorder.found)
                if (f.offset == at) {
                    EXPECT_EQ(found, nullptr) << "reported twice: " << ToUtf8(name);
                    found = &f;
                }
            ASSERT_NE(found, nullptr) << ToUtf8(name);
            EXPECT_EQ(found->size, data[i].size());
            offsets.push_back(at);
            const std::u16string& got = found->longName;
            switch (medium) {
            case kLive:
                EXPECT_EQ(got, u"\\DCIM\\100CANON\\" + name);
                EXPECT_TRUE(found->deleted);
                break;
            case kNoDeletedFolders:
                // Not listed under the deleted folder's names, but found all the same.
                EXPECT_EQ(got.rfind(u"\\MoreRecoveredFiles\\", 0), 0u) << ToUtf8(got);
                break;
            case kQuickFormatted:
                // DCIM's own entry was in the root, which the format emptied: DCIM is a lost folder.
                EXPECT_EQ(got.rfind(u"\\Dir", 0), 0u) << ToUtf8(got);
                EXPECT_NE(got.find(u"\\100CANON\\" + name), std::u16string::npos) << ToUtf8(got);
                if (lostFolder.empty()) lostFolder = got.substr(0, got.find(u"\\100CANON\\"));
                EXPECT_EQ(got, lostFolder + u"\\100CANON\\" + name);
                break;
            case kBootSectorGone:
                // The root survives; DCIM's ".." names cluster 0, so the sector holding its entry is the root.
                EXPECT_EQ(got, u"\\DCIM\\100CANON\\" + name);
                break;
            }
        }
        TempDir out;
        ScanRecorder recoverRecorder;
        ASSERT_EQ(RunRecover(app, path, offsets, Wide(out.Path()), recoverRecorder), offsets.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            const FoundRecord* f = nullptr;
            for (const FoundRecord& r : recorder.found)
                if (r.offset == offsets[i]) f = &r;
            std::string relative = ToUtf8(f->longName.substr(1));
            std::replace(relative.begin(), relative.end(), '\\', '/');
            EXPECT_EQ(ReadBytes(out.File(relative)), data[i]) << relative;
        }
    }
}

// A damaged folder on a quick-formatted card: the only entry that names its cluster is one of its own
// sub-entries. The rebuild must not make the folder its own ancestor: it becomes a lost folder, and its file is
// found and named in it.
TEST_F(LostFolders, AFolderNamedOnlyFromInsideItselfBecomesALostFolder)
{
    using B = Fat32Builder;
    Fat32Builder builder;
    const auto loop = builder.AddFolder(B::kRoot, u"Loop", Stamp(4));
    const auto self = builder.AddFolder(loop, u"Self", Stamp(4));
    const std::vector<uint8_t> data = MakeTestFile(77, 2);
    const auto file = builder.AddFile(loop, u"x.tst", data, Stamp(5));
    builder.Build();
    const uint32_t cluster = builder.FirstCluster(loop);
    builder.PatchEntry(self, 20, {static_cast<uint8_t>(cluster >> 16), static_cast<uint8_t>(cluster >> 24)});
    builder.PatchEntry(self, 26, {static_cast<uint8_t>(cluster), static_cast<uint8_t>(cluster >> 8)});
    builder.QuickFormat();
    builder.Write(dir.File("loop.img"));
    ScanRecorder recorder;
    RunScan(app, Wide(dir.File("loop.img")), recorder, &options);
    const FoundRecord* found = nullptr;
    for (const FoundRecord& f : recorder.found)
        if (f.offset == builder.DataOffset(file)) found = &f;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->longName.rfind(u"\\Dir", 0), 0u) << ToUtf8(found->longName);
    EXPECT_EQ(PathNamePart(found->longName), u"x.tst");
    EXPECT_EQ(found->size, data.size());
}

}  // namespace
}  // namespace kvt::test
