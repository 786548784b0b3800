// The rules that judge FAT boot sectors and directory entries, on bytes in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "filesystems/fat/FATBootSector.h"
#include "filesystems/fat/FATDirEntry.h"
#include "platform/CodePage.h"
#include "platform/DosTime.h"
#include "support/Fat32Builder.h"

namespace kvt {
namespace {

using test::DosStamp;

// ---------------------------------------------------------------------------------------------------------
// Boot sector

std::vector<uint8_t> ValidFat32BootSector()
{
    test::Fat32Builder builder;
    builder.Build();
    return std::vector<uint8_t>(builder.Image().begin(), builder.Image().begin() + 512);
}

void Put16(std::vector<uint8_t>& s, size_t at, uint32_t v)
{
    s[at] = static_cast<uint8_t>(v);
    s[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(FATBootSector, BuilderSectorIsAccepted)
{
    const auto sector = ValidFat32BootSector();
    EXPECT_TRUE(CFATBootSectorFileType1::IsAcceptableBootSector(sector.data()));
}

struct BootCase {
    const char* what;
    void (*mutate)(std::vector<uint8_t>&);
    bool accepted;
};

TEST(FATBootSector, AcceptanceConditions)
{
    const BootCase cases[] = {
        {"bytes per sector 1000", [](auto& s) { Put16(s, 11, 1000); }, false},
        {"bytes per sector 4096", [](auto& s) { Put16(s, 11, 4096); }, true},
        {"no sectors per cluster", [](auto& s) { s[13] = 0; }, false},
        {"three sectors per cluster", [](auto& s) { s[13] = 3; }, false},
        {"32 KiB clusters", [](auto& s) { s[13] = 64; Put32(s, 32, 64 * 65600); }, true},
        {"64 KiB clusters", [](auto& s) { s[13] = 128; Put32(s, 32, 128 * 65600); }, true},
        {"128 KiB clusters", [](auto& s) { Put16(s, 11, 1024); s[13] = 128; Put32(s, 32, 128 * 65600); }, false},
        {"no reserved sectors", [](auto& s) { Put16(s, 14, 0); }, false},
        {"no tables", [](auto& s) { s[16] = 0; }, false},
        {"both total fields", [](auto& s) { Put16(s, 19, 1000); }, false},
        {"no total field", [](auto& s) { Put32(s, 32, 0); }, false},
        // Formatters write the partition's length (mkfs.fat: 1,048,572 sectors with 8-sector clusters).
        {"total not a multiple of the cluster", [](auto& s) { s[13] = 2; Put32(s, 32, 140001); }, true},
        {"FAT32 with too few clusters", [](auto& s) { Put32(s, 32, 65524); }, false},
        {"media F0", [](auto& s) { s[21] = 0xF0; }, true},
        {"media F9", [](auto& s) { s[21] = 0xF9; }, false},
        {"FAT32 with a 16-bit table size", [](auto& s) { Put16(s, 22, 10); }, false},
        {"table as large as the volume", [](auto& s) { Put32(s, 36, 70000); }, false},
        {"no sectors per track", [](auto& s) { Put16(s, 24, 0); }, false},
        {"root cluster 1", [](auto& s) { Put32(s, 44, 1); }, false},
        {"no FSInfo sector", [](auto& s) { Put16(s, 48, 0); }, false},
        {"no backup sector", [](auto& s) { Put16(s, 50, 0); }, false},
        {"no signature", [](auto& s) { s[511] = 0; }, false},
        // FAT16: root entries, a 16-bit table size and fewer than 65,525 clusters.
        {"FAT16", [](auto& s) { Put16(s, 17, 512); Put32(s, 36, 0); Put16(s, 22, 256); Put32(s, 32, 65524); }, true},
        // FAT12/16 clusters are counted over the data area, after the reserved sectors, the tables and the
        // root folder (512 entries: 32 sectors), as FAT drivers count them.
        {"FAT16 with 65,524 data clusters",
         [](auto& s) {
             Put16(s, 17, 512); Put32(s, 36, 0); Put16(s, 22, 256);
             Put32(s, 32, 65524 + (s[14] | s[15] << 8) + s[16] * 256 + 32);
         }, true},
        {"FAT16 with 65,525 data clusters",
         [](auto& s) {
             Put16(s, 17, 512); Put32(s, 36, 0); Put16(s, 22, 256);
             Put32(s, 32, 65525 + (s[14] | s[15] << 8) + s[16] * 256 + 32);
         }, false},
        {"FAT16 tables and root larger than the volume",
         [](auto& s) { Put16(s, 17, 512); Put32(s, 36, 0); Put16(s, 22, 40000); Put32(s, 32, 70000); }, false},
    };
    for (const BootCase& c : cases) {
        auto sector = ValidFat32BootSector();
        c.mutate(sector);
        EXPECT_EQ(CFATBootSectorFileType1::IsAcceptableBootSector(sector.data()), c.accepted) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Times

DosStamp LocalNowPlusDays(int days)
{
    std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
    std::tm local{};
    localtime_r(&t, &local);
    DosStamp s;
    s.year = local.tm_year + 1900;
    s.month = local.tm_mon + 1;
    s.day = local.tm_mday;
    s.hour = 0;
    s.minute = 0;
    s.second = 0;
    return s;
}

TEST(FATDosTime, FileTimesMatchTheCalendar)
{
    uint64_t ft = 0;
    ASSERT_TRUE(DosDateTimeToFileTime(DosStamp{1980, 1, 1, 0, 0, 0}.Date(), 0, ft));
    EXPECT_EQ(ft, kFileTime1980);
    const DosStamp samples[] = {{2000, 2, 29, 23, 59, 58}, {2024, 12, 31, 0, 0, 2}, {2107, 12, 31, 23, 59, 58},
                                {1999, 3, 1, 12, 0, 0}};
    for (const DosStamp& s : samples) {
        ASSERT_TRUE(DosDateTimeToFileTime(s.Date(), s.Time(), ft));
        EXPECT_EQ(ft, s.FileTime()) << s.year << "-" << s.month << "-" << s.day;
    }
    // Fields that form no real moment.
    EXPECT_FALSE(DosDateTimeToFileTime(DosStamp{2023, 2, 29, 0, 0, 0}.Date(), 0, ft));
    EXPECT_FALSE(DosDateTimeToFileTime(DosStamp{2023, 4, 31, 0, 0, 0}.Date(), 0, ft));
    EXPECT_FALSE(DosDateTimeToFileTime(DosStamp{2023, 4, 1, 0, 0, 0}.Date(), 24 << 11, ft));
}

// Camera clocks are often wrong and a time zone alone puts fresh files hours ahead: a moment after the
// computer's clock is valid.
TEST(FATDosTime, ValidityFollowsTheFieldsOnly)
{
    const DosStamp tomorrow = LocalNowPlusDays(1);
    const DosStamp tenYearsAhead = LocalNowPlusDays(3653);
    const DosStamp yesterday = LocalNowPlusDays(-1);
    struct Case {
        const char* what;
        uint16_t date, time;
        bool valid;
    } cases[] = {
        {"2024-12-31", DosStamp{2024, 12, 31, 23, 59, 58}.Date(), DosStamp{2024, 12, 31, 23, 59, 58}.Time(), true},
        {"2025-01-01 (year field 45)", DosStamp{2025, 1, 1, 0, 0, 0}.Date(), 0, true},
        {"2026-01-01", DosStamp{2026, 1, 1, 8, 0, 0}.Date(), DosStamp{2026, 1, 1, 8, 0, 0}.Time(), true},
        {"yesterday", yesterday.Date(), 0, true},
        {"tomorrow", tomorrow.Date(), tomorrow.Time(), true},
        {"ten years ahead", tenYearsAhead.Date(), tenYearsAhead.Time(), true},
        {"2107-12-31 (year field 127)", DosStamp{2107, 12, 31, 23, 59, 58}.Date(), 0, true},
        {"month 0", static_cast<uint16_t>((40 << 9) | (0 << 5) | 1), 0, false},
        {"month 13", static_cast<uint16_t>((40 << 9) | (13 << 5) | 1), 0, false},
        {"day 0", static_cast<uint16_t>((40 << 9) | (1 << 5) | 0), 0, false},
        {"hour 24", DosStamp{2020, 1, 1, 0, 0, 0}.Date(), static_cast<uint16_t>(24 << 11), false},
        {"minute 60", DosStamp{2020, 1, 1, 0, 0, 0}.Date(), static_cast<uint16_t>(60 << 5), false},
        {"two-second count 30", DosStamp{2020, 1, 1, 0, 0, 0}.Date(), 30, false},
        // Fields in range that form no day.
        {"30 February", static_cast<uint16_t>((40 << 9) | (2 << 5) | 30), 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidDosDateTime(c.date, c.time), c.valid) << c.what;
}

// ---------------------------------------------------------------------------------------------------------
// Entries

struct Entry {
    uint8_t b[32] = {};
};

Entry Short(const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size,
            const DosStamp& when = DosStamp{2025, 3, 4, 10, 20, 30})
{
    Entry e;
    std::memcpy(e.b, name11, 11);
    e.b[11] = attributes;
    const uint16_t date = when.Date(), time = when.Time();
    e.b[14] = static_cast<uint8_t>(time), e.b[15] = static_cast<uint8_t>(time >> 8);
    e.b[16] = static_cast<uint8_t>(date), e.b[17] = static_cast<uint8_t>(date >> 8);
    e.b[18] = static_cast<uint8_t>(date), e.b[19] = static_cast<uint8_t>(date >> 8);
    e.b[20] = static_cast<uint8_t>(cluster >> 16), e.b[21] = static_cast<uint8_t>(cluster >> 24);
    e.b[22] = static_cast<uint8_t>(time), e.b[23] = static_cast<uint8_t>(time >> 8);
    e.b[24] = static_cast<uint8_t>(date), e.b[25] = static_cast<uint8_t>(date >> 8);
    e.b[26] = static_cast<uint8_t>(cluster), e.b[27] = static_cast<uint8_t>(cluster >> 8);
    for (int i = 0; i < 4; ++i) e.b[28 + i] = static_cast<uint8_t>(size >> (8 * i));
    return e;
}

// Long-name entries for `name` belonging to `owner`, in physical order (last piece first).
std::vector<Entry> LongName(const std::u16string& name, const Entry& owner)
{
    const size_t pieces = (name.size() + 12) / 13;
    const uint8_t sum = GetShortNameChecksum(owner.b);
    std::vector<Entry> out;
    static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t k = pieces; k >= 1; --k) {
        Entry e;
        e.b[0] = static_cast<uint8_t>(k | (k == pieces ? 0x40 : 0));
        e.b[11] = 0x0F;
        e.b[13] = sum;
        for (int j = 0; j < 13; ++j) {
            const size_t i = (k - 1) * 13 + j;
            const uint16_t c = i < name.size() ? name[i] : (i == name.size() ? 0 : 0xFFFF);
            e.b[kOffsets[j]] = static_cast<uint8_t>(c);
            e.b[kOffsets[j] + 1] = static_cast<uint8_t>(c >> 8);
        }
        out.push_back(e);
    }
    return out;
}

std::vector<uint8_t> SectorOf(const std::vector<Entry>& entries)
{
    std::vector<uint8_t> sector(512, 0);
    for (size_t i = 0; i < entries.size() && i < 16; ++i) std::memcpy(sector.data() + 32 * i, entries[i].b, 32);
    return sector;
}

class FATDirEntrySectors : public ::testing::Test {
protected:
    bool IsSector(const std::vector<Entry>& entries) { return type.IsDirEntrySector(SectorOf(entries).data()); }
    CFATDirEntryFileType2 type{nullptr, nullptr};
};

TEST(FATNames, ShortNamesChecksumsAndPieces)
{
    EXPECT_EQ(GetShortName(Short("FILE    TXT", 0x20, 5, 1).b), u"FILE.TXT");
    EXPECT_EQ(GetShortName(Short("README     ", 0x20, 5, 1).b), u"README");
    EXPECT_EQ(GetShortName(Short(".          ", 0x10, 5, 0).b), u".");
    EXPECT_EQ(GetShortName(Short("..         ", 0x10, 0, 0).b), u"..");
    Entry deleted = Short("PHOTO   JPG", 0x20, 5, 1);
    deleted.b[0] = 0xE5;
    EXPECT_EQ(GetShortName(deleted.b), u"~HOTO.JPG");
    // The ANSI page (1252 by default): 0xC9 is É.
    EXPECT_EQ(GetShortName(Short("\xC9T\xC9     TXT", 0x20, 5, 1).b), u"\u00C9T\u00C9.TXT");

    // The published checksum of "FILENAMETXT" is computed by rotate-and-add.
    uint8_t sum = 0;
    for (char c : std::string("FILENAMETXT")) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    EXPECT_EQ(GetShortNameChecksum(Short("FILENAMETXT", 0x20, 5, 1).b), sum);
    EXPECT_NE(GetShortNameChecksum(Short("FILENAMETXT", 0x20, 5, 1).b),
              GetShortNameChecksum(Short("FILENAMETXU", 0x20, 5, 1).b));

    const Entry owner = Short("VERYLO~1TXT", 0x20, 5, 1);
    const auto pieces = LongName(u"Very long name é.txt", owner);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(GetLongNamePiece(pieces[1].b), u"Very long nam");
    EXPECT_EQ(GetLongNamePiece(pieces[0].b), u"e \u00E9.txt");  // up to the NUL, not the 0xFFFF fill
}

TEST(FATNames, AnsiCodePageComesFromTheEnvironment)
{
    ::setenv("KVT_ANSI_CODEPAGE", "850", 1);
    EXPECT_EQ(GetShortName(Short("\x82T\x82     TXT", 0x20, 5, 1).b), u"\u00E9T\u00E9.TXT");  // é in CP850
    ::setenv("KVT_ANSI_CODEPAGE", "CP1252", 1);
    EXPECT_EQ(GetShortName(Short("\x82T\x82     TXT", 0x20, 5, 1).b), u"\u201AT\u201A.TXT");  // ‚ in CP1252
    ::unsetenv("KVT_ANSI_CODEPAGE");
    EXPECT_EQ(CodePageEncoding(0), "CP1252");
    EXPECT_EQ(CodePageEncoding(1), "CP437");
    ::setenv("KVT_OEM_CODEPAGE", "932", 1);
    EXPECT_EQ(CodePageEncoding(1), "CP932");
    ::unsetenv("KVT_OEM_CODEPAGE");
}

TEST_F(FATDirEntrySectors, NothingFollowsTheEndMarker)
{
    // After the end marker every slot of the sector begins with 0; other bytes of those slots are not judged.
    const std::vector<Entry> one{Short("IMG_0001JPG", 0x20, 9, 100)};
    EXPECT_TRUE(IsSector(one));
    std::vector<uint8_t> sector = SectorOf(one);
    sector[32 * 5 + 3] = 0x41;
    EXPECT_TRUE(type.IsDirEntrySector(sector.data()));
    for (size_t slot : {2u, 15u}) {
        sector = SectorOf(one);
        sector[32 * slot] = 0x41;  // an entry behind the end: random data, not a folder
        EXPECT_FALSE(type.IsDirEntrySector(sector.data())) << slot;
    }
}

TEST_F(FATDirEntrySectors, LongNameSequencesMustBeComplete)
{
    const Entry owner = Short("MYLONG~1TXT", 0x20, 9, 100);
    const std::u16string name = u"My long file name for three.txt";  // 31 characters: 3 pieces
    auto run = LongName(name, owner);
    ASSERT_EQ(run.size(), 3u);
    ASSERT_EQ(run[0].b[0], 0x43);

    std::vector<Entry> good = run;
    good.push_back(owner);
    EXPECT_TRUE(IsSector(good));

    std::vector<Entry> badOrdinal = good;
    badOrdinal[1].b[0] = 3;
    EXPECT_FALSE(IsSector(badOrdinal));

    std::vector<Entry> badChecksum = good;
    badChecksum[2].b[13] ^= 1;
    EXPECT_FALSE(IsSector(badChecksum));

    std::vector<Entry> wrongOwner = run;
    wrongOwner.push_back(Short("OTHER   TXT", 0x20, 9, 100));
    EXPECT_FALSE(IsSector(wrongOwner));

    // A sector may begin in the middle of a run (runs cross sector boundaries), but after a short entry a
    // run must begin with its 0x40 entry.
    std::vector<Entry> midRun(run.begin() + 1, run.end());
    midRun.push_back(owner);
    EXPECT_TRUE(IsSector(midRun));
    std::vector<Entry> missingStart{Short("OTHER   TXT", 0x20, 9, 100)};
    missingStart.insert(missingStart.end(), run.begin() + 1, run.end());
    missingStart.push_back(owner);
    EXPECT_FALSE(IsSector(missingStart));

    // Only long-name entries: not a directory sector.
    EXPECT_FALSE(IsSector(run));

    // A deleted run followed by its deleted owner is fine; a live owner after a deleted run is not.
    std::vector<Entry> deletedRun = good;
    for (Entry& e : deletedRun) e.b[0] = 0xE5;
    EXPECT_TRUE(IsSector(deletedRun));
    deletedRun.back() = owner;
    EXPECT_FALSE(IsSector(deletedRun));
}

TEST_F(FATDirEntrySectors, ShortEntryRules)
{
    const Entry file = Short("FILE    TXT", 0x20, 7, 10);
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool accepted;
    } cases[] = {
        {"a file", {file}, true},
        {"a label then the end marker", {Short("MY DISK    ", 0x08, 0, 0)}, true},
        {"a label with the archive bit", {Short("MY DISK    ", 0x28, 0, 0)}, false},
        {"first byte 0x00", {Short("\0ILE    TXT", 0x20, 7, 10), file}, false},
        {"dot with cluster 0", {Short(".          ", 0x10, 0, 0), file}, false},
        {"dot that is no folder", {Short(".          ", 0x20, 5, 0), file}, false},
        {"dot dot with cluster 0", {Short(".          ", 0x10, 5, 0), Short("..         ", 0x10, 0, 0)}, true},
        // An empty file owns no cluster: mcopy, Windows and Linux write cluster 0 for it.
        {"live empty file with cluster 0", {Short("EMPTY   TXT", 0x20, 0, 0)}, true},
        {"live file with bytes but cluster 0", {Short("DATA    TXT", 0x20, 0, 10)}, false},
        {"live folder with cluster 0", {Short("FOLDER     ", 0x10, 0, 0)}, false},
        {"deleted empty file with cluster 0", {Short("\xE5MPTY   TXT", 0x20, 0, 0)}, true},
        {"folder with a size", {Short("FOLDER     ", 0x10, 8, 512)}, false},
        // A folder holds one live entry of a name; picture data repeating a 32-byte pattern holds many.
        {"two live entries of one name", {file, Short("OTHER   TXT", 0x20, 9, 10), file}, false},
        {"two deleted entries of one name", {Short("\xE5ILE    TXT", 0x20, 7, 10), Short("\xE5ILE    TXT", 0x20, 8, 10)},
         true},
        {"live name starting with *", {Short("*ILE    TXT", 0x20, 7, 10)}, false},
        {"written tomorrow", {Short("FILE    TXT", 0x20, 7, 10, LocalNowPlusDays(1))}, true},
        {"written ten years ahead", {Short("FILE    TXT", 0x20, 7, 10, LocalNowPlusDays(3653))}, true},
        {"written in 2025", {Short("FILE    TXT", 0x20, 7, 10, DosStamp{2025, 1, 1, 0, 0, 0})}, true},
        {"written in 2026 before now", {Short("FILE    TXT", 0x20, 7, 10, DosStamp{2026, 1, 2, 3, 4, 6})}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSector(c.entries), c.accepted) << c.what;

    // Accessed before it was created.
    Entry early = file;
    const uint16_t date = DosStamp{2019, 5, 5, 0, 0, 0}.Date();
    early.b[18] = static_cast<uint8_t>(date), early.b[19] = static_cast<uint8_t>(date >> 8);
    EXPECT_FALSE(IsValidDirEntry(nullptr, early.b, false, 0));
    // Creation time and access date are optional in FAT: all 0 means none was kept (camera and embedded FAT
    // libraries write so); a creation date of 0 with a time is no date.
    Entry noCreation = file;
    std::memset(noCreation.b + 14, 0, 6);
    EXPECT_TRUE(IsValidDirEntry(nullptr, noCreation.b, false, 0));
    noCreation.b[14] = 1;
    EXPECT_FALSE(IsValidDirEntry(nullptr, noCreation.b, false, 0));
}

TEST(FATDirEntryRules, ShortNamesAsTheUserSawThem)
{
    // Case bits: 0x08 the base in lower case, 0x10 the extension; 0x05 stands for a first byte 0xE5.
    Entry photo = Short("PHOTO_03JPG", 0x20, 7, 10);
    photo.b[12] = 0x18;
    EXPECT_EQ(GetShortName(photo.b), u"photo_03.jpg");
    photo.b[12] = 0x10;
    EXPECT_EQ(GetShortName(photo.b), u"PHOTO_03.jpg");
    const Entry kanji = Short("""ABC    TXT", 0x20, 7, 10);
    EXPECT_EQ(GetShortName(kanji.b).substr(1), u"ABC.TXT");
    EXPECT_NE(GetShortName(kanji.b)[0], u'\x05');
}

TEST(FATDirEntryRules, LongNameMadeOfSeparatorsStaysOneComponent)
{
    const Entry owner = Short("SLASHE~1JPG", 0x20, 7, 10);
    const std::vector<Entry> pieces = LongName(u"\\\\", owner);
    CLongNameGatherer gatherer;
    for (size_t i = 0; i < pieces.size(); ++i) gatherer.Add(pieces[i].b, i == 0, i > 0);
    EXPECT_EQ(gatherer.Take(pieces.back().b, true, owner.b), u"__");
}

TEST(FATDirEntryRules, FirstLetterOfDeletedShortNames)
{
    auto name = [](const char* bytes) {
        TShortNameBytes n;
        std::memcpy(n.data(), bytes, 11);
        return n;
    };
    const Entry deleted = Short("\xE5MG_1002JPG", 0x20, 7, 10);
    struct Case {
        const char* what;
        std::vector<TShortNameBytes> siblings;
        uint8_t expected;
    } cases[] = {
        {"siblings of one pattern", {name("IMG_1001JPG"), name("IMG_1003JPG")}, 'I'},
        {"siblings that disagree", {name("IMG_1001JPG"), name("AMG_1003JPG")}, 0},
        {"another extension", {name("IMG_1001MOV")}, 0},
        {"another pattern", {name("DSC_1001JPG"), name("IMG_A001JPG")}, 0},
        {"no siblings", {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(RecoverDeletedFirstByte(deleted.b, nullptr, c.siblings), c.expected) << c.what;

    // The checksum in the long-name entry before it decides, whatever the siblings say.
    Entry original = Short("HOLIDA~1JPG", 0x20, 7, 10);
    Entry longName = Short("\xE5""AAAAAAAAAA", 0x0F, 0, 0);
    longName.b[13] = GetShortNameChecksum(original.b);
    Entry lost = original;
    lost.b[0] = 0xE5;
    EXPECT_EQ(RecoverDeletedFirstByte(lost.b, longName.b, {name("XOLIDA~2JPG")}), 'H');
    // A checksum that only a byte no name begins with could give decides nothing.
    original.b[0] = 'a';
    longName.b[13] = GetShortNameChecksum(original.b);
    EXPECT_EQ(RecoverDeletedFirstByte(lost.b, longName.b, {}), 0);
    // Digits alone are no pattern.
    const Entry digits = Short("\xE5""0002   JPG", 0x20, 7, 10);
    EXPECT_EQ(RecoverDeletedFirstByte(digits.b, nullptr, {name("00001   JPG")}), 0);
}

TEST(FATDirEntryRules, ShortNamesMustConvertInTheChosenCodePage)
{
    // 0x81 is a lead byte in code page 932 (Shift JIS); a space cannot follow it.
    const Entry lone = Short("AB\x81 EF  TXT", 0x20, 7, 10);
    EXPECT_TRUE(IsValidDirEntry(nullptr, lone.b, false, 1252));
    EXPECT_FALSE(IsValidDirEntry(nullptr, lone.b, false, 932));
    // A complete pair (0x82 0xA0, a hiragana) is fine in 932.
    const Entry pair = Short("AB\x82\xA0""EF  TXT", 0x20, 7, 10);
    EXPECT_TRUE(IsValidDirEntry(nullptr, pair.b, false, 932));
    // A lead byte as the name's very last byte has no trail.
    const Entry last = Short("ABCDEF  TX\x81", 0x20, 7, 10);
    EXPECT_FALSE(IsValidDirEntry(nullptr, last.b, false, 932));
}

}  // namespace
}  // namespace kvt
