// Whole scans of FAT32 images: folder walks with live, deleted and fragmented files, deleted folders, files
// found by content and named by the file system, quick-formatted volumes, volumes inside a partitioned disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "filesystems/FileSys.h"
#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "scan/RecoveryEngine.h"
#include "support/Fat32Builder.h"
#include "support/JpegFixtures.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"
#include "support/TestFileType.h"

namespace kvt::test {
namespace {

// Builds three DOS stamps from one moment: creation as given, write one hour later, access on the
// next day at midnight. Stamp(2019, 4, 1) gives 09:41:08, 10:41:08 on the same day and 2019-04-02
// 00:00:00.
Fat32Times Stamp(int year, int month, int day, int hour = 9, int minute = 41, int second = 8)
{
    Fat32Times t;
    t.creation = DosStamp{year, month, day, hour, minute, second};
    t.access = DosStamp{year, month, day + 1, 0, 0, 0};
    t.write = DosStamp{year, month, day, hour + 1, minute, second};
    return t;
}

// Each test gets a fresh app with a test file type registered, a temp folder, scan options and a
// recorder. Scan clears the recorder, so the helpers below see only the last scan.
class FATScan : public ::testing::Test {
protected:
    // app is declared before testType, so it is built first and its type and text lists exist when
    // the test type is registered in them.
    FATScan() : testType(std::make_unique<CTestFileType>(&app.m_types, &app.m_texts))
    {
        options = DefaultScanOptions();
        options.bFastScan = 0;  // test files lie at 512-byte cluster starts
    }

    // Writes the built image under the given name in the temp folder, overwriting any earlier one,
    // and returns that path as UTF-16.
    std::u16string Write(const Fat32Builder& builder, const std::string& name = "fat.img")
    {
        builder.Write(dir.File(name));
        return Wide(dir.File(name));
    }

    // Returns what RunScan returns; 0 is what a stopped scan gives.
    uint64_t Scan(const std::u16string& path)
    {
        recorder = ScanRecorder();
        return RunScan(app, path, recorder, &options);
    }

    // How often an item of that long name was reported.
    size_t CountOf(const std::u16string& longName) const
    {
        // Tests assert a count of one to show that an item was reported and not duplicated.
        return std::count_if(recorder.found.begin(), recorder.found.end(),
                             [&](const FoundRecord& f) { return f.longName == longName; });
    }

    // Returns the report at a data offset, or nullptr if there is none. If two reports share the
    // offset, a non-fatal failure is recorded and the last one is returned.
    const FoundRecord* AtOffset(uint64_t offset) const
    {
        const FoundRecord* hit = nullptr;
        for (const FoundRecord& f : recorder.found)
            if (f.offset == offset) {
                EXPECT_EQ(hit, nullptr) << "two reports at offset " << offset;
                hit = &f;
            }
        return hit;
    }

    // Finds the engine's recovery source for an image path; tests assert it is non-null before
    // use.
    CRecoverySource* Source(const std::u16string& path) { return app.m_engine.m_sources.FindByPath(path); }

    CQUARMApp app;
    std::unique_ptr<CTestFileType> testType;
    TempDir dir;
    TScanOptionsStruct options;
    ScanRecorder recorder;
};

// A volume with a bit of everything; node handles kept for the checks.
struct SampleVolume {
    Fat32Builder builder;
    Fat32Builder::Node documents, report, notes, fragmented, sub, deep, snapshot, unicode, empty;
    Fat32Builder::Node oldLetter, oldPictures, holiday, readme;
    // The data is kept so recovered bytes can be compared with what was written.
    std::vector<uint8_t> reportData, notesData, fragmentedData, deepData, snapshotData, unicodeData;
    std::vector<uint8_t> letterData, holidayData, readmeData;

    // Adds every item, applies the deletions and builds the image, so callers get a finished
    // volume and may patch Image() afterwards.
    explicit SampleVolume(const Fat32Builder::Geometry& geometry = {}) : builder(geometry)
    {
        using B = Fat32Builder;
        reportData = RandomBytes(1500, 1);
        notesData = RandomBytes(700, 2);
        fragmentedData = RandomBytes(2000, 3);
        deepData = RandomBytes(100, 4);
        snapshotData = MakeTestFile(21, 6);
        unicodeData = RandomBytes(333, 5);
        letterData = RandomBytes(1000, 6);
        holidayData = MakeTestFile(22, 4);
        readmeData = RandomBytes(600, 7);

        documents = builder.AddFolder(B::kRoot, u"Documents", Stamp(2019, 4, 1));
        report = builder.AddFile(documents, u"Report 2025 \u2013 final.txt", reportData, Stamp(2025, 2, 3));
        notes = builder.AddFile(documents, u"notes.txt", notesData, Stamp(2026, 1, 5));
        // Four clusters, out of order and apart.
        fragmented = builder.AddFile(documents, u"Fragmented data.bin", fragmentedData, Stamp(2018, 7, 9),
                                     {600, 601, 900, 750});
        sub = builder.AddFolder(documents, u"Sub", Stamp(2019, 4, 2));
        deep = builder.AddFile(sub, u"deep file.dat", deepData, Stamp(2020, 8, 8));
        snapshot = builder.AddFile(B::kRoot, u"snapshot.dat", snapshotData, Stamp(2021, 12, 24));
        unicode = builder.AddFile(B::kRoot, u"\u00DCn\u00EFc\u00F6d\u00E9 \u540D\u524D.txt", unicodeData, Stamp(2022, 2, 2));
        empty = builder.AddFile(B::kRoot, u"empty.txt", {}, Stamp(2023, 3, 3));
        oldLetter = builder.AddFile(B::kRoot, u"old letter.doc", letterData, Stamp(2017, 5, 6));
        // A folder beyond cluster 65,535 whose entry loses its high word on deletion.
        oldPictures = builder.AddFolder(B::kRoot, u"Old Pictures", Stamp(2016, 1, 2), 0x10005);
        // The holiday picture lies in four clusters above 0x10000, inside the folder that is
        // deleted below.
        holiday = builder.AddFile(oldPictures, u"holiday picture.tst", holidayData, Stamp(2016, 1, 3), {0x10020, 0x10021, 0x10022, 0x10023});
        readme = builder.AddFile(oldPictures, u"readme old.txt", readmeData, Stamp(2016, 1, 4), {0x10030, 0x10031});
        // The file is deleted before its folder, and both with the flag that makes their entries
        // lose the high word; the letter keeps its full entry.
        builder.Delete(oldLetter);
        builder.Delete(holiday, true);
        builder.Delete(oldPictures, true);
        // Build comes after all additions and deletions.
        builder.Build();
    }
};

// Checks that the folder walk reports each live item of the sample volume exactly once, with its
// data offset, size, attributes, recoverability and the three time stamps.
TEST_F(FATScan, FolderWalkReportsLiveItemsOnceWithPathsSizesAndTimes)
{
    SampleVolume v;
    const std::u16string path = Write(v.builder);
    Scan(path);

    struct Expected {
        std::u16string longName;
        Fat32Builder::Node node;
        uint64_t size;
        bool folder;
        Fat32Times times;
    } expected[] = {
        {u"\\Documents", v.documents, 0, true, Stamp(2019, 4, 1)},
        {u"\\Documents\\Report 2025 \u2013 final.txt", v.report, 1500, false, Stamp(2025, 2, 3)},
        {u"\\Documents\\notes.txt", v.notes, 700, false, Stamp(2026, 1, 5)},
        {u"\\Documents\\Fragmented data.bin", v.fragmented, 2000, false, Stamp(2018, 7, 9)},
        {u"\\Documents\\Sub", v.sub, 0, true, Stamp(2019, 4, 2)},
        {u"\\Documents\\Sub\\deep file.dat", v.deep, 100, false, Stamp(2020, 8, 8)},
        {u"\\\u00DCn\u00EFc\u00F6d\u00E9 \u540D\u524D.txt", v.unicode, 333, false, Stamp(2022, 2, 2)},
    };
    // Every count is asserted to be one before the record is dereferenced, so a missing item fails
    // without reading through a null pointer.
    for (const Expected& e : expected) {
        SCOPED_TRACE(ToUtf8(e.longName));
        ASSERT_EQ(CountOf(e.longName), 1u);
        const FoundRecord& f = *recorder.Find(e.longName);
        EXPECT_EQ(f.offset, v.builder.DataOffset(e.node));
        EXPECT_EQ(f.size, e.size);
        // 16 is the FAT directory attribute bit; 128 is the Windows value for a plain file with no
        // other attributes.
        EXPECT_EQ(f.attributes, e.folder ? 16u : 128u);
        EXPECT_FALSE(f.deleted);
        // Files are expected at a recoverability of 100 and folders at 0.
        EXPECT_EQ(f.recoverable, e.folder ? 0u : 100u);
        EXPECT_EQ(f.creationTime, e.times.creation.FileTime());
        EXPECT_EQ(f.writeTime, e.times.write.FileTime());
        // The FAT access field keeps only a date, so the expected value is rebuilt from year,
        // month and day at midnight.
        EXPECT_EQ(f.accessTime, (DosStamp{e.times.access.year, e.times.access.month, e.times.access.day, 0, 0, 0}.FileTime()));
    }
    // Short paths are built from the 8.3 names along the long path of the folder.
    EXPECT_EQ(recorder.Find(u"\\Documents\\notes.txt")->shortName, u"\\Documents\\NOTES.TXT");
    // The builder makes up the 8.3 name of "deep file.dat" because the long name has a space; the
    // test asks it rather than spelling it out.
    EXPECT_EQ(recorder.Find(u"\\Documents\\Sub\\deep file.dat")->shortName,
              u"\\Documents\\Sub\\" + FromUtf8(v.builder.ShortName(v.deep)));

    // An empty file has no data: offset 0.
    ASSERT_EQ(CountOf(u"\\empty.txt"), 1u);
    EXPECT_EQ(recorder.Find(u"\\empty.txt")->offset, 0u);
    EXPECT_EQ(recorder.Find(u"\\empty.txt")->size, 0u);

    // One analyser: the backup boot sector was dropped.
    ASSERT_NE(Source(path), nullptr);
    EXPECT_EQ(Source(path)->m_fileSystems.size(), 1u);
}

// Recovers every live file, including the fragmented one and the renamed content-found one, and
// compares the written bytes with the data the volume was built from.
TEST_F(FATScan, LiveFilesAreRecoveredByteExactAtTheirPaths)
{
    SampleVolume v;
    const std::u16string path = Write(v.builder);
    Scan(path);

    // The snapshot is listed under its fixed name, .TST, because that is the name the scan reports
    // and recovery writes.
    const std::pair<std::u16string, const std::vector<uint8_t>*> files[] = {
        {u"\\Documents\\Report 2025 \u2013 final.txt", &v.reportData},
        {u"\\Documents\\notes.txt", &v.notesData},
        {u"\\Documents\\Fragmented data.bin", &v.fragmentedData},
        {u"\\Documents\\Sub\\deep file.dat", &v.deepData},
        {u"\\\u00DCn\u00EFc\u00F6d\u00E9 \u540D\u524D.txt", &v.unicodeData},
        {u"\\snapshot.TST", &v.snapshotData},
    };
    // RunRecover selects items by offset, so the offsets are taken from this scan's records before
    // recovery runs.
    std::vector<uint64_t> offsets;
    for (const auto& file : files) {
        const FoundRecord* f = recorder.Find(file.first);
        ASSERT_NE(f, nullptr) << ToUtf8(file.first);
        offsets.push_back(f->offset);
    }
    TempDir out;
    ScanRecorder recoverRecorder;
    // The return value is the number of items written; all six are expected.
    EXPECT_EQ(RunRecover(app, path, offsets, Wide(out.Path()), recoverRecorder), offsets.size());
    for (const auto& file : files) {
        // The leading backslash is dropped and the rest turned into a relative path under the
        // output folder, e.g. "\Documents\notes.txt" becomes "Documents/notes.txt".
        std::string relative = ToUtf8(file.first.substr(1));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        EXPECT_EQ(ReadBytes(out.File(relative)), *file.second) << relative;
    }
}

// The snapshot is found both by its content and by the walk; the walk's names, size and times must
// win, and it must come out as a single report.
TEST_F(FATScan, ContentFoundFileListedByTheWalkIsReportedOnceByTheWalk)
{
    SampleVolume v;
    const std::u16string path = Write(v.builder);
    Scan(path);

    const uint64_t at = v.builder.DataOffset(v.snapshot);
    const FoundRecord* f = AtOffset(at);
    ASSERT_NE(f, nullptr);
    // The walk's names, with the extension fixed for the recognised type, its size and times.
    EXPECT_EQ(f->longName, u"\\snapshot.TST");
    EXPECT_EQ(f->shortName, u"\\SNAPSHOT.TST");
    EXPECT_EQ(f->size, v.snapshotData.size());
    EXPECT_EQ(f->writeTime, Stamp(2021, 12, 24).write.FileTime());
    // The registry entry at the data offset keeps the recognised type and is flagged as found
    // through the file system.
    CFileInfo* info = Source(path)->m_registry.Lookup(at);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_pType, testType.get());
    EXPECT_TRUE(info->m_bFoundThroughFileSystem);
    // No report may fall back to a generated name under MoreRecoveredFiles.
    for (const FoundRecord& r : recorder.found) EXPECT_EQ(r.longName.find(u"MoreRecoveredFiles"), std::u16string::npos);
}

// Covers deleted items: a deleted root file, a deleted folder whose entry lost its high word, and
// the two deleted files inside that folder, each named and then recovered.
TEST_F(FATScan, DeletedFilesAndTheDeletedFolderAreFoundAndNamed)
{
    SampleVolume v;
    const std::u16string path = Write(v.builder);
    Scan(path);

    // The deleted file in the root is named from its surviving long-name entries.
    ASSERT_EQ(CountOf(u"\\old letter.doc"), 1u);
    const FoundRecord& letter = *recorder.Find(u"\\old letter.doc");
    EXPECT_TRUE(letter.deleted);
    EXPECT_EQ(letter.offset, v.builder.DataOffset(v.oldLetter));
    EXPECT_EQ(letter.size, 1000u);
    // Its first letter comes back from the checksum its long-name entries carry.
    EXPECT_EQ(letter.shortName, u"\\OLDLET~1.DOC");

    // The folder's entry says cluster 5; its content is at 0x10005 and is found by the high-word search.
    ASSERT_EQ(CountOf(u"\\Old Pictures"), 1u);
    const FoundRecord& folder = *recorder.Find(u"\\Old Pictures");
    EXPECT_TRUE(folder.deleted);
    EXPECT_EQ(folder.attributes, 16u);
    // The folder is reported at cluster 0x10005, not at cluster 5, which its damaged entry holds.
    EXPECT_EQ(folder.offset, v.builder.ClusterOffset(0x10005));

    // Its files, named below it.
    ASSERT_EQ(CountOf(u"\\Old Pictures\\readme old.txt"), 1u);
    const FoundRecord& readme = *recorder.Find(u"\\Old Pictures\\readme old.txt");
    EXPECT_TRUE(readme.deleted);
    EXPECT_EQ(readme.offset, v.builder.DataOffset(v.readme));
    EXPECT_EQ(readme.size, 600u);
    EXPECT_EQ(readme.writeTime, Stamp(2016, 1, 4).write.FileTime());

    // A file found by content whose deleted entry lost its high word: the content stage leaves it to the
    // deleted entries (lost files are collected), and the entry names it at its real position.
    ASSERT_EQ(CountOf(u"\\Old Pictures\\holiday picture.tst"), 1u);
    const FoundRecord& holiday = *recorder.Find(u"\\Old Pictures\\holiday picture.tst");
    EXPECT_TRUE(holiday.deleted);
    EXPECT_EQ(holiday.offset, v.builder.DataOffset(v.holiday));
    EXPECT_EQ(holiday.size, v.holidayData.size());
    EXPECT_EQ(holiday.creationTime, Stamp(2016, 1, 3).creation.FileTime());

    // The deleted files' data is recovered from their (freed) clusters.
    TempDir out;
    ScanRecorder recoverRecorder;
    // All three deleted files are asked for by offset and all three must be written.
    ASSERT_EQ(RunRecover(app, path, {letter.offset, readme.offset, holiday.offset}, Wide(out.Path()), recoverRecorder),
              3u);
    EXPECT_EQ(ReadBytes(out.File("old letter.doc")), v.letterData);
    EXPECT_EQ(ReadBytes(out.File("Old Pictures/readme old.txt")), v.readmeData);
    EXPECT_EQ(ReadBytes(out.File("Old Pictures/holiday picture.tst")), v.holidayData);
    // Nothing else was reported from the deleted folder (no item at the cluster the damaged entry names).
    size_t inFolder = 0;
    // rfind with position 0 is a starts-with test; only readme and holiday may sit below the
    // deleted folder.
    for (const FoundRecord& f : recorder.found) inFolder += f.longName.rfind(u"\\Old Pictures\\", 0) == 0;
    EXPECT_EQ(inFolder, 2u);
}

// Same volume with lost-file collection off, where the deleted picture must still get its name and
// real offset.
TEST_F(FATScan, DeletedContentFileWhoseEntryLostItsHighWordIsNamed)
{
    SampleVolume v;
    const std::u16string path = Write(v.builder);
    // Content files matched to deleted entries are reported in the content stage when lost files are not
    // collected.
    options.bCollectLostFoundFile = 0;
    Scan(path);

    const FoundRecord* f = AtOffset(v.builder.DataOffset(v.holiday));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->longName, u"\\Old Pictures\\holiday picture.tst");
    EXPECT_TRUE(f->deleted);
    EXPECT_EQ(f->size, v.holidayData.size());
}

// With both deleted-item options off, no report may be marked deleted and the deleted folder must
// be absent, while live files are still reported.
TEST_F(FATScan, WithoutDeletedOptionsNothingDeletedIsReported)
{
    SampleVolume v;
    const std::u16string path = Write(v.builder);
    options.bCollectDeletedFile = 0;
    options.bCollectDeletedDirectory = 0;
    Scan(path);
    for (const FoundRecord& f : recorder.found) EXPECT_FALSE(f.deleted) << ToUtf8(f.longName);
    EXPECT_EQ(CountOf(u"\\Old Pictures"), 0u);
    EXPECT_EQ(CountOf(u"\\Documents\\notes.txt"), 1u);
}

// Quick-formats a volume after building it and checks how content-found files are named from
// folder sectors the emptied root no longer reaches.
TEST_F(FATScan, QuickFormattedVolumeNamesContentFilesFromOrphanedDirectorySectors)
{
    using B = Fat32Builder;
    Fat32Builder builder;
    const auto camera = builder.AddFolder(B::kRoot, u"Camera Roll", Stamp(2025, 6, 1));
    const auto first = builder.AddFile(camera, u"scan one.tst", MakeTestFile(31, 3), Stamp(2025, 6, 2));
    const auto trips = builder.AddFolder(camera, u"Trips 2026", Stamp(2026, 1, 1));
    const auto second = builder.AddFile(trips, u"scan two.tst", MakeTestFile(32, 5), Stamp(2026, 1, 2));
    const auto third = builder.AddFile(B::kRoot, u"in the root.tst", MakeTestFile(33, 2), Stamp(2025, 7, 7));
    builder.Build();
    // QuickFormat runs after Build, on the finished image.
    builder.QuickFormat();
    const std::u16string path = Write(builder);
    Scan(path);

    const FoundRecord* one = AtOffset(builder.DataOffset(first));
    const FoundRecord* two = AtOffset(builder.DataOffset(second));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    // The folder's own entry was in the emptied root: a generated folder name stands for it, the same for
    // both files, and the sub-folder's surviving entry gives its name.
    const std::string oneName = ToUtf8(one->longName);
    const std::string suffix = "\\scan one.tst";
    // The name must be longer than "\Dir" plus the suffix, so the placeholder carries at least one
    // character after "Dir".
    ASSERT_GT(oneName.size(), suffix.size() + 4) << oneName;
    ASSERT_EQ(oneName.substr(0, 4), "\\Dir") << oneName;
    ASSERT_EQ(oneName.substr(oneName.size() - suffix.size()), suffix) << oneName;
    // Cuts out the placeholder without its leading backslash, e.g. "\Dir12\scan one.tst" gives
    // "Dir12".
    const std::string placeholder = oneName.substr(1, oneName.size() - suffix.size() - 1);
    // Everything after the three letters "Dir" must be a digit.
    ASSERT_EQ(placeholder.find_first_not_of("0123456789", 3), std::string::npos) << oneName;
    // The second file must hang below the same placeholder, proving both files were tied to one
    // folder.
    EXPECT_EQ(ToUtf8(two->longName), "\\" + placeholder + "\\Trips 2026\\scan two.tst");
    EXPECT_EQ(one->size, 3u * 512);
    EXPECT_EQ(two->size, 5u * 512);
    EXPECT_EQ(one->writeTime, Stamp(2025, 6, 2).write.FileTime());
    // A quick format does not mark the entries deleted, so the file is reported as live.
    EXPECT_FALSE(one->deleted);

    // The root's entries are gone with the root: that file is a lost file.
    const FoundRecord* lost = AtOffset(builder.DataOffset(third));
    ASSERT_NE(lost, nullptr);
    // The root file has no surviving entry and must get a generated name starting with
    // "\MoreRecoveredFiles\File".
    EXPECT_EQ(lost->longName.rfind(u"\\MoreRecoveredFiles\\File", 0), 0u) << ToUtf8(lost->longName);
}

// Places the sample volume 1 MiB (2048 sectors) into the image and expects one analyser starting
// there, with walk, deleted-folder search and recovery all working from that base.
TEST_F(FATScan, VolumeInsidePartitionedDiskIsFoundAndItsBackupDropped)
{
    Fat32Builder::Geometry g;
    g.volumeOffset = 1 << 20;
    SampleVolume v(g);
    const std::u16string path = Write(v.builder);
    Scan(path);

    CRecoverySource* source = Source(path);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->m_fileSystems.size(), 1u);
    // The analyser's start offset must equal the volume offset, not 0.
    EXPECT_EQ(source->m_fileSystems[0]->m_nStartOffset, g.volumeOffset);
    ASSERT_EQ(CountOf(u"\\Documents\\Fragmented data.bin"), 1u);
    EXPECT_EQ(recorder.Find(u"\\Documents\\Fragmented data.bin")->offset, v.builder.DataOffset(v.fragmented));
    ASSERT_EQ(CountOf(u"\\Old Pictures\\readme old.txt"), 1u);

    TempDir out;
    ScanRecorder recoverRecorder;
    ASSERT_EQ(RunRecover(app, path, {v.builder.DataOffset(v.fragmented)}, Wide(out.Path()), recoverRecorder), 1u);
    EXPECT_EQ(ReadBytes(out.File("Documents/Fragmented data.bin")), v.fragmentedData);
}

// Builds folders whose entries point at an ancestor or at the root, plus a chain that loops, and
// checks that the walk ends with only the real items.
TEST_F(FATScan, FoldersPointingBackAtAncestorsEndTheWalk)
{
    using B = Fat32Builder;
    Fat32Builder builder;
    const auto outer = builder.AddFolder(B::kRoot, u"Outer", Stamp(2020, 1, 1));
    const auto inner = builder.AddFolder(outer, u"Inner", Stamp(2020, 1, 1));
    const auto back = builder.AddFolder(inner, u"Back to outer", Stamp(2020, 1, 1));
    const auto root = builder.AddFolder(inner, u"Back to root", Stamp(2020, 1, 1));
    builder.AddFile(inner, u"kept.txt", RandomBytes(100, 9), Stamp(2020, 1, 1));
    builder.Build();
    // Writes a cluster number into a directory entry: the high word at bytes 20–21 and the low
    // word at bytes 26–27, little-endian. For cluster 0x10005 that is 01 00 at 20 and 05 00 at 26.
    auto point = [&](B::Node node, uint32_t cluster) {
        builder.PatchEntry(node, 20, {static_cast<uint8_t>(cluster >> 16), static_cast<uint8_t>(cluster >> 24)});
        builder.PatchEntry(node, 26, {static_cast<uint8_t>(cluster), static_cast<uint8_t>(cluster >> 8)});
    };
    // "Back to outer" now points at its grandparent, so following it would walk Outer again.
    point(back, builder.FirstCluster(outer));
    // Cluster 2 is where the root folder starts.
    point(root, 2);
    // And the inner folder's chain loops onto itself.
    const uint32_t innerLast = builder.FirstCluster(inner) + 3;
    for (uint32_t copy = 0; copy < 2; ++copy) {
        // The tables start at sector 32, each copy is FatSectors() sectors long, and each entry
        // takes 4 bytes. For copy 1 and cluster 10 that is 16384 + FatSectors()·512 + 40.
        const uint64_t at = 32 * 512 + copy * builder.FatSectors() * 512 + innerLast * 4;
        const uint32_t target = builder.FirstCluster(inner);
        // Stores the target little-endian into all four bytes, in both table copies.
        for (int i = 0; i < 4; ++i) builder.Image()[at + i] = static_cast<uint8_t>(target >> (8 * i));
    }
    const std::u16string path = Write(builder);
    Scan(path);

    EXPECT_EQ(CountOf(u"\\Outer"), 1u);
    EXPECT_EQ(CountOf(u"\\Outer\\Inner"), 1u);
    EXPECT_EQ(CountOf(u"\\Outer\\Inner\\kept.txt"), 1u);
    for (const FoundRecord& f : recorder.found)
        EXPECT_EQ(f.longName.find(u"Back to"), std::u16string::npos) << ToUtf8(f.longName);
    // Besides the three named items, at most one more report is allowed.
    EXPECT_LE(recorder.found.size(), 4u);
}

// Uses generated JPEGs: a live one under a wrong extension, a fragmented one and a deleted one.
// All three must keep the walk's or entry's names and be recovered byte-exact.
TEST_F(FATScan, PicturesFoundByContentTakeTheWalksNamesAndDeletedOnesTheirEntries)
{
    using B = Fat32Builder;
    JpegOptions jpeg;
    jpeg.width = 160;
    jpeg.height = 120;
    const auto beachData = MakeJpeg(jpeg);
    jpeg.seed = 2;
    const auto harbourData = MakeJpeg(jpeg);
    jpeg.seed = 3;
    const auto sunsetData = MakeJpeg(jpeg);
    // More than 2048 bytes means more than four 512-byte clusters, so each picture spans several
    // clusters and the harbour chain really is split.
    ASSERT_GT(beachData.size(), 2048u);
    ASSERT_GT(harbourData.size(), 2048u);

    Fat32Builder builder;
    const auto holiday = builder.AddFolder(B::kRoot, u"Holiday 2025", Stamp(2025, 8, 1));
    const auto beach = builder.AddFile(holiday, u"beach.dat", beachData, Stamp(2025, 8, 2));
    // A fragmented picture: its clusters out of order, far apart.
    std::vector<uint32_t> clusters;
    // Even indexes go to 3000+i and odd ones to 5000+i: 3000, 5001, 3002, 5003, …
    for (uint32_t i = 0; i < builder.ClustersFor(harbourData.size()); ++i) clusters.push_back(i % 2 ? 5000 + i : 3000 + i);
    const auto harbour = builder.AddFile(holiday, u"harbour.jpg", harbourData, Stamp(2025, 8, 3), clusters);
    const auto sunset = builder.AddFile(holiday, u"sunset picture.jpg", sunsetData, Stamp(2025, 8, 4));
    // Deleted without the high-word flag, so its entry still names its real first cluster.
    builder.Delete(sunset);
    builder.Build();
    const std::u16string path = Write(builder);
    Scan(path);

    const FoundRecord* b = AtOffset(builder.DataOffset(beach));
    ASSERT_NE(b, nullptr);
    // The ".dat" name is reported with the extension fixed to ".JPG".
    EXPECT_EQ(b->longName, u"\\Holiday 2025\\beach.JPG");
    EXPECT_EQ(b->size, beachData.size());
    EXPECT_EQ(b->writeTime, Stamp(2025, 8, 2).write.FileTime());
    // The registry must hold the first type in the app's type list for this offset.
    EXPECT_EQ(Source(path)->m_registry.Lookup(builder.DataOffset(beach))->m_pType, app.m_types.m_arrTypes[0]);

    const FoundRecord* h = AtOffset(builder.DataOffset(harbour));
    ASSERT_NE(h, nullptr);
    // Unlike beach.dat, this name is expected unchanged, lowercase extension included.
    EXPECT_EQ(h->longName, u"\\Holiday 2025\\harbour.jpg");

    const FoundRecord* s = AtOffset(builder.DataOffset(sunset));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->longName, u"\\Holiday 2025\\sunset picture.jpg");
    EXPECT_TRUE(s->deleted);
    EXPECT_EQ(s->size, sunsetData.size());
    for (const FoundRecord& r : recorder.found) EXPECT_EQ(r.longName.find(u"MoreRecoveredFiles"), std::u16string::npos);

    TempDir out;
    ScanRecorder recoverRecorder;
    ASSERT_EQ(RunRecover(app, path, {b->offset, h->offset, s->offset}, Wide(out.Path()), recoverRecorder), 3u);
    EXPECT_EQ(ReadBytes(out.File("Holiday 2025/beach.JPG")), beachData);
    EXPECT_EQ(ReadBytes(out.File("Holiday 2025/harbour.jpg")), harbourData);
    EXPECT_EQ(ReadBytes(out.File("Holiday 2025/sunset picture.jpg")), sunsetData);
}

// Runs three option combinations over one image. Each case sets both options before it scans, and
// Scan clears the recorder, so the cases do not leak into each other.
TEST_F(FATScan, OptionsForOtherTypesAndExtensionFixing)
{
    SampleVolume v;
    const std::u16string path = Write(v.builder);
    struct Case {
        bool allOtherTypes, fixExtensions;
        bool notesReported;
        std::u16string snapshotName;
    } cases[] = {
        {true, true, true, u"\\snapshot.TST"},
        {false, true, false, u"\\snapshot.TST"},
        {true, false, true, u"\\snapshot.dat"},
    };
    for (const Case& c : cases) {
        // The trace prints both flags as 1 or 0.
        SCOPED_TRACE(::testing::Message() << c.allOtherTypes << c.fixExtensions);
        options.bCollectAllOtherTypeFile = c.allOtherTypes ? 1 : 0;
        options.bFixIncorrectFileExt = c.fixExtensions ? 1 : 0;
        Scan(path);
        // A file no type recognised is reported only with the option for all other types.
        EXPECT_EQ(CountOf(u"\\Documents\\notes.txt"), c.notesReported ? 1u : 0u);
        // A recognised one always, by the walk.
        const FoundRecord* snapshot = AtOffset(v.builder.DataOffset(v.snapshot));
        ASSERT_NE(snapshot, nullptr);
        EXPECT_EQ(snapshot->longName, c.snapshotName);
    }
}

// Damages only the first table and expects the backup boot sector's volume to be analysed as a
// second file system.
TEST_F(FATScan, BackupOfAVolumeWhoseTableFailsValidationIsAnalysedToo)
{
    SampleVolume v;
    // A cross-link in the first table: cluster 601 (after 600 in a chain) gets a second predecessor.
    const uint64_t entry = 32 * 512 + 4000 * 4;
    // Only the low two bytes are written: 601 is 0x259, stored as 0x59 then 0x02.
    v.builder.Image()[entry] = 601 & 0xFF;
    v.builder.Image()[entry + 1] = 601 >> 8;
    const std::u16string path = Write(v.builder);
    Scan(path);
    CRecoverySource* source = Source(path);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->m_fileSystems.size(), 2u);
    EXPECT_EQ(source->m_fileSystems[0]->m_nStartOffset, 0u);
    // Sector 6 is where FAT32 keeps its backup boot sector.
    EXPECT_EQ(source->m_fileSystems[1]->m_nStartOffset, 6u * 512);
    EXPECT_EQ(CountOf(u"\\Documents\\notes.txt"), 1u);
}

// Answers a stop request once the walk has reported two items, then checks that the scan returns 0
// and reports nothing more.
TEST_F(FATScan, StopDuringTheWalkEndsTheScan)
{
    SampleVolume v;
    const std::u16string path = Write(v.builder);
    // RunScan is called directly here, so the recorder is reset by hand rather than by Scan.
    recorder = ScanRecorder();
    size_t filesWhenStopped = 0;
    bool stopped = false;
    uint64_t stage = 0;
    size_t messagesSeen = 0;
    // A nonzero answer asks the scan to stop.
    recorder.stopAnswer = [&](uint64_t) -> int32_t {
        // messagesSeen lets each call look only at messages that arrived since the last call,
        // keeping the latest stage number.
        for (; messagesSeen < recorder.messages.size(); ++messagesSeen)
            if (recorder.messages[messagesSeen].number == EM_SCAN_STAGE) stage = recorder.messages[messagesSeen].value;
        // Stop in the folder walk once two items are out.
        if (stage == 4 && !stopped && recorder.found.size() >= 2) {
            // The flag makes sure stop is answered only once.
            stopped = true;
            filesWhenStopped = recorder.found.size();
            return 1;
        }
        return 0;
    };
    // A stopped scan is expected to return 0.
    EXPECT_EQ(RunScan(app, path, recorder, &options), 0u);
    EXPECT_TRUE(stopped);
    // What was reported before the stop stays reported; nothing comes after it.
    EXPECT_EQ(recorder.found.size(), filesWhenStopped);
}

TEST_F(FATScan, DamagedTablesAndFoldersEndQuietly)
{
    // Random bytes over the tables, the root and a folder of a valid volume: chains and entries are nonsense.
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        SampleVolume v;
        auto& image = v.builder.Image();
        // The noise has the length of one table and is copied in at sector 32.
        const auto noise = RandomBytes(v.builder.FatSectors() * 512, seed);
        std::copy(noise.begin(), noise.end(), image.begin() + 32 * 512);
        const auto folderNoise = RandomBytes(4 * 512, seed + 10);
        // Cluster 2 is the root folder; the Documents folder gets the same noise.
        std::copy(folderNoise.begin(), folderNoise.end(), image.begin() + v.builder.ClusterOffset(2));
        std::copy(folderNoise.begin(), folderNoise.end(), image.begin() + v.builder.DataOffset(v.documents));
        const std::u16string path = Write(v.builder);
        Scan(path);
        // The scan must still send its done message and no error text.
        EXPECT_FALSE(recorder.OfNumber(EM_SCAN_DONE).empty());
        EXPECT_TRUE(recorder.OfNumber(EM_ERROR_TEXT).empty());
    }
}

// The deleted folder's entry keeps only 0x0005. The search must skip 0x10005, which holds file
// data, and settle on 0x20005.
TEST_F(FATScan, HighWordSearchSkipsClustersThatHoldNoFolder)
{
    using B = Fat32Builder;
    Fat32Builder::Geometry g;
    g.totalSectors = 140000;  // clusters beyond 0x20005
    Fat32Builder builder(g);
    // Cluster 0x10005 holds a file's data; the folder lies at 0x20005 and its entry keeps only 0x0005.
    builder.AddFile(B::kRoot, u"decoy.bin", RandomBytes(512, 3), Stamp(2020, 1, 1), {0x10005});
    const auto folder = builder.AddFolder(B::kRoot, u"Lost Folder", Stamp(2020, 2, 2), 0x20005);
    const auto inner = builder.AddFile(folder, u"inner file.txt", RandomBytes(900, 4), Stamp(2020, 2, 3),
                                       {0x20100, 0x20101});
    // Deleted with the high-word flag, so its entry names 0x0005.
    builder.Delete(folder, true);
    builder.Build();
    const std::u16string path = Write(builder);
    Scan(path);

    ASSERT_EQ(CountOf(u"\\Lost Folder"), 1u);
    EXPECT_EQ(recorder.Find(u"\\Lost Folder")->offset, builder.ClusterOffset(0x20005));
    ASSERT_EQ(CountOf(u"\\Lost Folder\\inner file.txt"), 1u);
    EXPECT_EQ(recorder.Find(u"\\Lost Folder\\inner file.txt")->offset, builder.DataOffset(inner));
}

// Two deleted pictures: "second" starts exactly at cluster 0x10009, "first" at 0x20009 but its entry lost its
// high word (it keeps 0x0009). The guess for "first" must not land on "second", which its own entry names.
// With "first"'s data gone, nothing at all may take its name.
TEST_F(FATScan, GuessedStartNeverTakesAPictureThatAnotherEntryNamesExactly)
{
    using B = Fat32Builder;
    // Runs twice: once with both pictures whole and once with the first picture's first sector
    // zeroed.
    const std::vector<uint8_t> firstData = MakeTestFile(31, 9), secondData = MakeTestFile(32, 5);
    for (const bool firstGone : {false, true}) {
        SCOPED_TRACE(firstGone ? "first picture overwritten" : "both pictures whole");
        Fat32Builder::Geometry g;
        g.totalSectors = 140000;  // clusters beyond 0x20009
        Fat32Builder builder(g);
        const auto folder = builder.AddFolder(B::kRoot, u"DCIM", Stamp(2021, 5, 1));
        std::vector<uint32_t> firstClusters, secondClusters;
        // First occupies 0x20009 to 0x20011 and second 0x10009 to 0x1000D, so both share the low
        // word 0x0009.
        for (uint32_t i = 0; i < 9; ++i) firstClusters.push_back(0x20009 + i);
        for (uint32_t i = 0; i < 5; ++i) secondClusters.push_back(0x10009 + i);
        const auto first = builder.AddFile(folder, u"first.tst", firstData, Stamp(2021, 5, 2), firstClusters);
        const auto second = builder.AddFile(folder, u"second.tst", secondData, Stamp(2021, 5, 3), secondClusters);
        // Only first loses its high word; second keeps its full start cluster.
        builder.Delete(first, true);
        builder.Delete(second);
        builder.Build();
        // Zeroes the first 512 bytes of first's data so nothing there is recognised by content.
        if (firstGone) std::fill_n(builder.Image().begin() + static_cast<ptrdiff_t>(builder.DataOffset(first)), 512, 0);
        const std::u16string path = Write(builder);
        Scan(path);

        const FoundRecord* s = AtOffset(builder.DataOffset(second));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->longName, u"\\DCIM\\second.tst");
        EXPECT_EQ(s->size, secondData.size());
        std::vector<uint64_t> offsets = {s->offset};
        const FoundRecord* f = AtOffset(builder.DataOffset(first));
        if (firstGone) {
            // With its data gone, first must get no report and its name must not be given to any
            // other item.
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(CountOf(u"\\DCIM\\first.tst"), 0u);
        } else {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->longName, u"\\DCIM\\first.tst");
            EXPECT_EQ(f->size, firstData.size());
            offsets.push_back(f->offset);
        }
        TempDir out;
        ScanRecorder recoverRecorder;
        ASSERT_EQ(RunRecover(app, path, offsets, Wide(out.Path()), recoverRecorder), offsets.size());
        EXPECT_EQ(ReadBytes(out.File("DCIM/second.tst")), secondData);
        if (!firstGone) {
            EXPECT_EQ(ReadBytes(out.File("DCIM/first.tst")), firstData);
        }
    }
}

// The deleted folder's entry keeps 0x0007, where the live folder Current starts. Current must not
// be taken for it, and the search must find 0x10007.
TEST_F(FATScan, LiveFolderAtTheStoredClusterIsNotTakenForTheDeletedOne)
{
    using B = Fat32Builder;
    Fat32Builder builder;
    // The deleted folder lies at 0x10007 and its entry keeps 0x0007, where a live folder lives.
    const auto current = builder.AddFolder(B::kRoot, u"Current", Stamp(2021, 1, 1), 7);
    builder.AddFile(current, u"live.txt", RandomBytes(300, 1), Stamp(2021, 1, 2));
    const auto gone = builder.AddFolder(B::kRoot, u"Gone", Stamp(2021, 2, 1), 0x10007);
    builder.AddFile(gone, u"was here.txt", RandomBytes(300, 2), Stamp(2021, 2, 2), {0x10100});
    builder.Delete(gone, true);
    builder.Build();
    const std::u16string path = Write(builder);
    Scan(path);

    // The deleted folder must be found once, at 0x10007 and not at the cluster its entry names.
    ASSERT_EQ(CountOf(u"\\Gone"), 1u);
    EXPECT_EQ(recorder.Find(u"\\Gone")->offset, builder.ClusterOffset(0x10007));
    EXPECT_EQ(CountOf(u"\\Gone\\was here.txt"), 1u);
    EXPECT_EQ(CountOf(u"\\Current\\live.txt"), 1u);
    // A live.txt below Gone would mean Current's content was taken for the deleted folder.
    EXPECT_EQ(CountOf(u"\\Gone\\live.txt"), 0u);
}

// Breaks the long-name slot before a short entry so that it no longer matches, and expects the
// file to be named by its short name alone.
TEST_F(FATScan, LongNameOfAnotherEntryIsNotTaken)
{
    using B = Fat32Builder;
    Fat32Builder builder;
    const auto file = builder.AddFile(B::kRoot, u"Checksum broken.txt", RandomBytes(200, 1), Stamp(2021, 3, 3));
    builder.Build();
    // The long-name slot right before the short entry names another short entry.
    builder.Image()[builder.EntryOffset(file) - 32 + 13] ^= 0x01;
    const std::u16string path = Write(builder);
    Scan(path);

    // The file must still be reported at its data offset.
    const FoundRecord* f = AtOffset(builder.DataOffset(file));
    ASSERT_NE(f, nullptr);
    const std::u16string shortPath = u"\\" + FromUtf8(builder.ShortName(file));
    EXPECT_EQ(f->shortName, shortPath);
    // With the long name refused, the long path is the short path too.
    EXPECT_EQ(f->longName, shortPath);
}

}  // namespace
}  // namespace kvt::test
