// The file-system stages of the scan (directory sectors, boot-sector deduplication, volume walks, naming of
// content-found files, unattached entries) driven through a test double of a file-system kind.
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "filesystems/FileSys.h"
#include "platform/Text.h"
#include "scan/RecoveryEngine.h"
#include "storage/File.h"
#include "support/ScanFixture.h"

namespace kvt::test {
namespace {

// A fake boot sector: "FAKEBOOT", "GOOD" or "BAD!", then the distance of its backup in sectors.
std::vector<uint8_t> FakeBoot(bool good, uint32_t backupDistance)
{
    std::vector<uint8_t> s(512, 0);
    std::memcpy(s.data(), "FAKEBOOT", 8);
    std::memcpy(s.data() + 8, good ? "GOOD" : "BAD!", 4);
    std::memcpy(s.data() + 12, &backupDistance, 4);
    return s;
}

// A directory slot in the 8.3 layout: name, attribute, cluster words, size; marked as a fake entry.
void PutSlot(std::vector<uint8_t>& sector, int index, const char* name11, uint32_t cluster, uint32_t size,
             bool deleted = false)
{
    uint8_t* s = sector.data() + index * 32;
    std::memcpy(s, name11, 11);
    if (deleted) s[0] = 0xE5;
    s[11] = 0x10;
    std::memcpy(s + 12, "FAKEDIR!", 8);
    const uint16_t hi = static_cast<uint16_t>(cluster >> 16), lo = static_cast<uint16_t>(cluster);
    std::memcpy(s + 20, &hi, 2);
    std::memcpy(s + 26, &lo, 2);
    std::memcpy(s + 28, &size, 4);
}

std::u16string SlotName(const uint8_t* s)
{
    std::string base(reinterpret_cast<const char*>(s), 8), ext(reinterpret_cast<const char*>(s) + 8, 3);
    if (s[0] == 0xE5) base[0] = '~';
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return FromUtf8(ext.empty() ? base : base + "." + ext);
}

class CFakeBootType : public CFileType {
public:
    CFakeBootType(CFileTypeManager* manager)
        : CFileType(manager, nullptr, true, u"", u"", u"", u"", kCategorySystem, 512)
    {
    }
    int CheckStart(CFile& source, uint64_t offset) override
    {
        char head[8];
        if (source.Seek(static_cast<int64_t>(offset), CFile::begin) != offset || source.Read(head, 8) != 8) return 1;
        return std::memcmp(head, "FAKEBOOT", 8) == 0 ? 0 : 1;
    }
    int Analyse(CVirtualFile&) override { return 1; }
};

class CFakeDirType : public CFileType {
public:
    CFakeDirType() : CFileType(nullptr, nullptr, true, u"", u"", u"", u"", kCategorySystem, 0) {}
    int CheckStart(CFile& source, uint64_t offset) override
    {
        uint8_t slot[32];
        if (source.Seek(static_cast<int64_t>(offset), CFile::begin) != offset || source.Read(slot, 32) != 32) return 1;
        return std::memcmp(slot + 12, "FAKEDIR!", 8) == 0 ? 0 : 1;
    }
    int Analyse(CVirtualFile&) override { return 1; }
};

// A volume of 1 MiB from its boot sector, 4 KiB clusters numbered from 2 at the boot sector.
class CFakeFileSys : public CFileSys {
public:
    CFakeFileSys(CVolumeHost& host, uint64_t offset) : CFileSys(&host, nullptr, 512)
    {
        m_nStartOffset = offset;
        m_nEndOffset = offset + (1 << 20);
        m_nStartSector = offset / 512;
    }
    bool ContainsOffset(uint64_t offset) const override { return offset >= m_nStartOffset && offset < m_nEndOffset; }
    uint32_t GetBytesPerSector() const override { return 512; }
    uint32_t GetSectorsPerCluster() const override { return 8; }
    bool IsValidCluster(uint64_t cluster) const override { return cluster >= 2; }
    uint64_t ClusterToSector(uint64_t cluster) const override { return m_nStartSector + (cluster - 2) * 8; }
    bool SectorToCluster(uint64_t sector, uint64_t& cluster) const override
    {
        if (sector < m_nStartSector || sector >= m_nEndOffset / 512) return false;
        cluster = (sector - m_nStartSector) / 8 + 2;
        return true;
    }
    bool GetNextCluster(uint64_t cluster, uint64_t& next) override
    {
        next = cluster + 1;
        return true;
    }
    CFileDirEntryInfo* FindEntryForOffset(uint64_t offset, const std::u16string&) override
    {
        auto it = entries.find(offset);
        return it == entries.end() ? nullptr : it->second;
    }
    uint64_t ReportUnattachedEntries(CFileInfoMap&) override
    {
        KVT_FILE_ATTRIBUTE_DATA data{};
        data.dwFileAttributes = 128;
        m_pSource->ReportItem(u"\\GONE.TXT", u"\\gone.txt", m_nStartOffset + 512, data, true, 100);
        return 1;
    }
    std::map<uint64_t, CFileDirEntryInfo*> entries;
};

class CFakeKind : public CVolumeKind {
public:
    uint64_t ParseDirectorySector(CVolumeHost& host, CFile& reader, uint64_t position) override
    {
        std::vector<uint8_t> sector(512);
        if (reader.Seek(static_cast<int64_t>(position), CFile::begin) != position || reader.Read(sector.data(), 512) != 512)
            return 0;
        uint64_t count = 0;
        for (int i = 0; i < 16; ++i) {
            const uint8_t* s = sector.data() + i * 32;
            if (s[0] == 0) break;
            auto entry = std::make_unique<CFileDirEntryInfo>();
            entry->m_strShortPath = entry->m_strLongPath = SlotName(s);
            uint16_t hi, lo;
            std::memcpy(&hi, s + 20, 2);
            std::memcpy(&lo, s + 26, 2);
            entry->m_nStartCluster = (static_cast<uint32_t>(hi) << 16) | lo;
            std::memcpy(&entry->m_nSize, s + 28, 4);
            entry->m_nLocation = position + 32 * static_cast<uint64_t>(i);
            entry->m_bDeleted = s[0] == 0xE5;
            entry->m_bFolder = entry->m_nSize == 0;  // the fixtures' folders are the slots of size 0
            if (entry->m_nStartCluster == 0) continue;
            const uint32_t cluster = entry->m_nStartCluster;
            host.GetDirEntries().Add(cluster, std::move(entry));
            ++count;
        }
        return count;
    }
    bool RebuildsFolderPaths() const override { return true; }
    // A fixture folder is one sector: an entry lies in the folder of its sector's "." slot, below the entry
    // that names that folder's cluster, or in one lost folder per cluster; without "." at the root.
    void PlaceEntry(CVolumeHost& host, CFile& reader, CFileDirEntryInfo& entry) override
    {
        uint8_t slot[32];
        const uint64_t sector = entry.m_nLocation / 512 * 512;
        std::u16string prefix = u"\\";
        if (reader.Seek(static_cast<int64_t>(sector), CFile::begin) == sector && reader.Read(slot, 32) == 32 &&
            SlotName(slot) == u".") {
            const uint32_t cluster = static_cast<uint32_t>(slot[26] | slot[27] << 8 | slot[20] << 16 | slot[21] << 24);
            CFileDirEntryInfo* folder = nullptr;
            if (CFileDirEntryInfoArray* group = host.GetDirEntries().Lookup(cluster))
                for (auto& candidate : *group)
                    if (!candidate->IsDotEntry() && candidate->m_nLocation / 512 * 512 != sector) folder = candidate.get();
            if (folder) {
                if (folder->m_strLongPath.find(u'\\') == std::u16string::npos) PlaceEntry(host, reader, *folder);
                prefix = folder->m_strLongPath + u"\\";
            } else {
                auto [lost, made] = lostFolders.emplace(cluster, u"");
                if (made) lost->second = u"\\" + NextGeneratedDirName() + u"\\";
                prefix = lost->second;
            }
        }
        entry.m_strShortPath.insert(0, prefix);
        entry.m_strLongPath.insert(0, prefix);
    }
    std::unique_ptr<CFileSys> CreateFileSys(CVolumeHost& source, CFile&, uint64_t offset) override
    {
        created.push_back(offset);
        auto fs = std::make_unique<CFakeFileSys>(source, offset);
        lastCreated = fs.get();
        for (auto& [at, entry] : entryAt) fs->entries[at] = entry.get();
        return fs;
    }
    bool ValidateAllocationTable(CFileSys& fs) override { return goodVolumes.count(fs.m_nStartOffset) != 0; }
    bool IsBackupBootSector(uint64_t primary, uint64_t candidate, CFile&, uint32_t sectorSize) override
    {
        return candidate == primary + 6ULL * sectorSize;
    }
    uint64_t WalkVolume(CFileSys& fs) override
    {
        walked.push_back(fs.m_nStartOffset);
        return 0;
    }

    std::vector<uint64_t> created, walked;
    std::map<uint32_t, std::u16string> lostFolders;
    std::set<uint64_t> goodVolumes;
    std::map<uint64_t, std::unique_ptr<CFileDirEntryInfo>> entryAt;
    CFakeFileSys* lastCreated = nullptr;
};

class FileSystemStages : public ScanFixture {
protected:
    FileSystemStages() : boot(&app.m_types)
    {
        // The fake kind takes the FAT kind's row.
        app.m_types.m_arrBootSectorTypes[0] = boot.m_nIndex;
        app.m_structureTypes.m_arrDirEntryTypes[0] = &dirType;
        auto owned = std::make_unique<CFakeKind>();
        kind = owned.get();
        app.m_engine.m_volumeKinds[0] = std::move(owned);
    }

    CFakeBootType boot;
    CFakeDirType dirType;
    CFakeKind* kind = nullptr;
};

TEST_F(FileSystemStages, BackupOfAValidVolumeIsDroppedOthersStay)
{
    RawImageBuilder image(8 << 20, 0);
    image.Place(64 * 1024, FakeBoot(true, 6));
    image.Place(64 * 1024 + 6 * 512, FakeBoot(true, 6));
    image.Place(2 << 20, FakeBoot(false, 6));
    image.Place((2 << 20) + 6 * 512, FakeBoot(false, 6));
    kind->goodVolumes = {64 * 1024};
    const std::u16string path = WriteImage(image);
    TScanOptionsStruct options = DefaultScanOptions();
    options.bFastScan = 0;
    ScanRecorder recorder;
    RunScan(app, path, recorder, &options);
    const std::vector<uint64_t> expected = {64 * 1024, 2 << 20, (2 << 20) + 6 * 512};
    EXPECT_EQ(kind->walked, expected);
    // Stage 6 reports what each volume left unattached.
    EXPECT_EQ(recorder.found.size(), 3u);
}

// Boot sectors are tested at every sector, so the fast sweep finds a volume that begins at sector 3. Inside
// the volume it probes for content at the volume's cluster starts and on the option's 4 KiB grid only; before
// and after it, at every sector. The thorough sweep, and the fast one without a cluster size, probe everywhere.
TEST_F(FileSystemStages, FastSweepFindsVolumesAtAnySectorAndKeepsToTheirClustersInside)
{
    constexpr uint64_t kBoot = 3 * 512;  // the fake volume: 1 MiB, 4 KiB clusters from its boot sector
    RawImageBuilder image(3 << 20, 13);
    image.Place(kBoot, FakeBoot(true, 6));
    struct Piece {
        uint64_t at;
        bool fast;  // probed by the fast sweep
    } pieces[] = {
        {kBoot + 16 * 4096, true},                 // a cluster start of the volume, off the option's grid
        {32 * 4096, true},                         // the option's grid, inside the volume
        {kBoot + 20 * 4096 + 2 * 512, false},      // the middle of one of the volume's clusters
        {kBoot + (1 << 20) + 6 * 512, true},       // a sector after the volume's end, on no grid
    };
    for (size_t i = 0; i < std::size(pieces); ++i)
        image.Place(pieces[i].at, MakeTestFile(static_cast<uint32_t>(20 + i), 2));
    const std::u16string path = WriteImage(image);

    struct Run {
        uint32_t fastScan, sectorsPerCluster;
    } runs[] = {{1, 8}, {0, 8}, {1, 0}};
    for (const Run& run : runs) {
        SCOPED_TRACE(testing::Message() << "fast scan " << run.fastScan << ", " << run.sectorsPerCluster << " sectors");
        kind->walked.clear();
        TScanOptionsStruct options = DefaultScanOptions();
        options.bFastScan = run.fastScan;
        options.dwSecPerCluster = run.sectorsPerCluster;
        ScanRecorder recorder;
        RunScan(app, path, recorder, &options);
        EXPECT_EQ(kind->walked, std::vector<uint64_t>{kBoot});
        std::set<uint64_t> found, expected;
        for (const FoundRecord& f : recorder.found)
            if (f.longName.size() > 4 && f.longName.substr(f.longName.size() - 4) == u".TST") found.insert(f.offset);
        const bool everywhere = !run.fastScan || run.sectorsPerCluster == 0;
        for (const Piece& piece : pieces)
            if (piece.fast || everywhere) expected.insert(piece.at);
        EXPECT_EQ(found, expected);
    }
}

// An entry names a content file only where the options list it; otherwise it claims nothing and the file
// comes as a lost file (or not at all without lost files). No option makes a found picture vanish because an
// unlisted entry points at it.
TEST_F(FileSystemStages, ContentFilesTakeEntriesByTheOptions)
{
    enum Outcome { kNotReported, kLost, kNamed };
    struct Case {
        bool lostFound, deletedFiles, deletedDirs;
        int entry;  // 0 none, 1 live, 2 deleted, 3 live inside a deleted folder
        Outcome outcome;
    } cases[] = {
        {true, true, true, 0, kLost},          {true, true, true, 1, kNamed},
        {true, true, true, 2, kNamed},         {true, false, true, 2, kLost},
        {true, true, true, 3, kNamed},         {true, true, false, 3, kLost},
        {false, true, true, 0, kNotReported},  {false, true, true, 1, kNotReported},
        {false, true, true, 2, kNamed},        {false, false, true, 2, kNotReported},
        {false, true, true, 3, kNamed},        {false, true, false, 3, kNotReported},
    };
    const uint64_t volume = 1 << 20;
    const uint64_t fileAt = volume + 16 * 4096;
    const std::vector<uint8_t> file = MakeTestFile(9, 16);
    RawImageBuilder image(4 << 20, 13);
    image.Place(volume, FakeBoot(true, 6));
    image.Place(fileAt, file);
    const std::u16string path = WriteImage(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lost " << c.lostFound << " deleted files " << c.deletedFiles
                                        << " deleted folders " << c.deletedDirs << " entry " << c.entry);
        kind->entryAt.clear();
        if (c.entry) {
            auto entry = std::make_unique<CFileDirEntryInfo>();
            entry->m_strShortPath = u"\\DCIM\\PHOTO.DAT";
            entry->m_strLongPath = u"\\DCIM\\photo.dat";
            entry->m_nSize = file.size();
            entry->m_nWriteTime = 0x01DC000000000000ULL;
            entry->m_bDeleted = c.entry == 2;
            entry->m_bInDeletedFolder = c.entry == 3;
            kind->entryAt[fileAt] = std::move(entry);
        }
        TScanOptionsStruct options = DefaultScanOptions();
        options.bCollectLostFoundFile = c.lostFound ? 1 : 0;
        options.bCollectDeletedFile = c.deletedFiles ? 1 : 0;
        options.bCollectDeletedDirectory = c.deletedDirs ? 1 : 0;
        ScanRecorder recorder;
        RunScan(app, path, recorder, &options);
        const FoundRecord* found = nullptr;
        for (const FoundRecord& f : recorder.found)
            if (f.offset == fileAt) found = &f;
        ASSERT_EQ(found != nullptr, c.outcome != kNotReported);
        if (!found) continue;
        EXPECT_EQ(found->size, file.size());
        if (c.outcome == kLost) {
            EXPECT_EQ(found->longName.rfind(u"\\MoreRecoveredFiles\\File", 0), 0u) << ToUtf8(found->longName);
            EXPECT_FALSE(found->deleted);
            continue;
        }
        EXPECT_EQ(found->longName, u"\\DCIM\\photo.TST");
        EXPECT_EQ(found->shortName, u"\\DCIM\\PHOTO.TST");
        EXPECT_EQ(found->writeTime, 0x01DC000000000000ULL);
        EXPECT_EQ(found->deleted, c.entry >= 2);
    }
}

// A stale entry whose cluster a later, larger picture took: within the entry's size the picture does not end,
// without it it does. The entry gives its claim back; the picture comes whole, as a lost file.
TEST_F(FileSystemStages, AnEntryWithinWhoseSizeThePictureDoesNotEndIsNotItsName)
{
    const uint64_t volume = 1 << 20;
    const uint64_t fileAt = volume + 16 * 4096;
    const std::vector<uint8_t> file = MakeTestFile(11, 16);
    RawImageBuilder image(4 << 20, 13);
    image.Place(volume, FakeBoot(true, 6));
    image.Place(fileAt, file);
    const std::u16string path = WriteImage(image);
    for (const uint64_t entrySize : {uint64_t{4 * 512}, uint64_t{file.size()}}) {
        SCOPED_TRACE(entrySize);
        kind->entryAt.clear();
        auto entry = std::make_unique<CFileDirEntryInfo>();
        entry->m_strShortPath = entry->m_strLongPath = u"\\OLD.TST";
        entry->m_nSize = entrySize;
        entry->m_bDeleted = true;
        kind->entryAt[fileAt] = std::move(entry);
        ScanRecorder recorder;
        RunScan(app, path, recorder);
        const FoundRecord* found = nullptr;
        for (const FoundRecord& f : recorder.found)
            if (f.offset == fileAt) found = &f;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->size, file.size());
        if (entrySize == file.size()) {
            EXPECT_EQ(found->longName, u"\\OLD.TST");
        } else {
            EXPECT_EQ(found->longName.rfind(u"\\MoreRecoveredFiles\\", 0), 0u) << ToUtf8(found->longName);
        }
    }
}

TEST_F(FileSystemStages, UnattachedEntriesOnlyWithDeletedFiles)
{
    RawImageBuilder image(2 << 20, 0);
    image.Place(0, FakeBoot(true, 6));
    const std::u16string path = WriteImage(image);
    TScanOptionsStruct options = DefaultScanOptions();
    options.bCollectDeletedFile = 0;
    ScanRecorder recorder;
    EXPECT_EQ(RunScan(app, path, recorder, &options), 0u);
    EXPECT_TRUE(recorder.found.empty());
}

TEST_F(FileSystemStages, OrphanedDirectorySectorsNameContentFiles)
{
    // Volume at 1 MiB. Folder PHOTOS has cluster 10 (its entry lies in a root-like sector without "."), and
    // holds A.TXT at cluster 20. A lost folder (cluster 30, no entry of its own) holds B.TXT and C.TXT.
    const uint64_t volume = 1 << 20;
    auto clusterOffset = [&](uint32_t c) { return volume + (c - 2) * 4096ULL; };
    RawImageBuilder image(4 << 20, 17);
    image.Place(volume, FakeBoot(true, 6));
    std::vector<uint8_t> root(512, 0);
    PutSlot(root, 0, "PHOTOS     ", 10, 0);
    image.Place(clusterOffset(5), root);
    std::vector<uint8_t> photos(512, 0);
    PutSlot(photos, 0, ".          ", 10, 0);
    PutSlot(photos, 1, "..         ", 0, 0);
    PutSlot(photos, 2, "A       TXT", 20, 8 * 512);
    image.Place(clusterOffset(10), photos);
    std::vector<uint8_t> lost(512, 0);
    PutSlot(lost, 0, ".          ", 30, 0);
    PutSlot(lost, 1, "..         ", 0, 0);
    PutSlot(lost, 2, "B       TXT", 40, 8 * 512);
    PutSlot(lost, 3, "C       TXT", 41, 8 * 512);
    // Entries that no content file took: a file of no known type is listed at its cluster with its size; one
    // whose extension names a type that does not begin at its cluster claims nothing.
    PutSlot(lost, 4, "MOVIE   MOV", 50, 3000);
    PutSlot(lost, 5, "STALE   TST", 60, 8 * 512);
    image.Place(clusterOffset(30), lost);
    image.Place(clusterOffset(20), MakeTestFile(20, 8));
    image.Place(clusterOffset(40), MakeTestFile(40, 8));
    image.Place(clusterOffset(41), MakeTestFile(41, 8));
    const std::u16string path = WriteImage(image);

    ScanRecorder recorder;
    // Three content files, the volume's unattached entry and the movie.
    EXPECT_EQ(RunScan(app, path, recorder), 5u);
    const FoundRecord* movie = nullptr;
    for (const FoundRecord& f : recorder.found) {
        EXPECT_EQ(f.longName.find(u"STALE"), std::u16string::npos);
        if (f.longName.find(u"MOVIE.MOV") != std::u16string::npos) movie = &f;
    }
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->offset, clusterOffset(50));
    EXPECT_EQ(movie->size, 3000u);
    const FoundRecord* a = nullptr;
    std::vector<const FoundRecord*> inLost;
    for (const FoundRecord& f : recorder.found) {
        if (f.offset == clusterOffset(20)) a = &f;
        if (f.offset == clusterOffset(40) || f.offset == clusterOffset(41)) inLost.push_back(&f);
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->longName, u"\\PHOTOS\\A.TST");
    ASSERT_EQ(inLost.size(), 2u);
    const std::u16string b = inLost[0]->longName, c = inLost[1]->longName;
    ASSERT_EQ(b.substr(0, 4), u"\\Dir");
    const std::u16string folder = b.substr(0, b.rfind(u'\\') + 1);
    EXPECT_EQ(b, folder + u"B.TST");
    EXPECT_EQ(c, folder + u"C.TST") << "files of one lost folder share its generated name";
}

}  // namespace
}  // namespace kvt::test
