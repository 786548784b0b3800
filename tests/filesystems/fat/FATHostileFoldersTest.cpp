// Folders a damaged or hostile card may hold, which once cost time that grew with the square of their size
// (bench_hostile_fat times them): entries that name their own folder, long-name runs that never end, chains
// that loop. Small cards here show that the pictures beside them still come back, named and whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "filesystems/fat/FATDirEntry.h"
#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "support/HostileFat.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

class HostileFolders : public ::testing::Test {
protected:
    // Scans the card; every picture is reported once at its place, with its size, and named `prefix` +
    // its name (an empty prefix: the one lost folder all of them share). Returns the records.
    std::vector<FoundRecord> ScanCard(const HostileCard& card)
    {
        const std::string path = dir.File("card.img");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(card.image.data()), static_cast<std::streamsize>(card.image.size()));
        ScanRecorder recorder;
        TScanOptionsStruct options = DefaultScanOptions();
        options.bFastScan = 0;
        RunScan(app, Wide(path), recorder, &options);
        return recorder.found;
    }

    // The record at `offset`; fails when there is none or more than one.
    static const FoundRecord* At(const std::vector<FoundRecord>& found, uint64_t offset)
    {
        const FoundRecord* record = nullptr;
        for (const FoundRecord& f : found)
            if (f.offset == offset && f.attributes != KVT_FILE_ATTRIBUTE_DIRECTORY) {
                EXPECT_EQ(record, nullptr) << "reported twice: " << ToUtf8(f.longName);
                record = &f;
            }
        EXPECT_NE(record, nullptr) << "nothing at " << offset;
        return record;
    }

    // Recovers the records and compares each with its bytes.
    void ExpectRecovered(const std::vector<const FoundRecord*>& records, const std::vector<std::vector<uint8_t>>& data)
    {
        std::vector<uint64_t> offsets;
        for (const FoundRecord* r : records) offsets.push_back(r->offset);
        TempDir out;
        ScanRecorder recoverRecorder;
        ASSERT_EQ(RunRecover(app, Wide(dir.File("card.img")), offsets, Wide(out.Path()), recoverRecorder),
                  offsets.size());
        for (size_t i = 0; i < records.size(); ++i) {
            std::string relative = ToUtf8(records[i]->longName.substr(1));
            std::replace(relative.begin(), relative.end(), '\\', '/');
            EXPECT_EQ(ReadBytes(out.File(relative)), data[i]) << relative;
        }
    }

    // Every picture of the card reported at its own path with its size, and recovered byte for byte.
    void ExpectNamedAndRecovered(const HostileCard& card, const std::vector<FoundRecord>& found)
    {
        std::vector<const FoundRecord*> records;
        std::vector<std::vector<uint8_t>> data;
        for (const auto& picture : card.pictures)
            if (const FoundRecord* f = At(found, picture.offset)) {
                EXPECT_EQ(f->longName, picture.name);
                EXPECT_EQ(f->size, picture.data.size());
                records.push_back(f);
                data.push_back(picture.data);
            }
        ExpectRecovered(records, data);
    }

    CQUARMApp app;
    TempDir dir;
};

// A quick-formatted card: folder Host (now lost) holds three pictures and then 300 folder entries that name
// Host itself. None of them may stand for Host; its pictures land in one lost folder.
TEST_F(HostileFolders, EntriesNamingTheirOwnFolderLeaveItALostFolder)
{
    const HostileCard card = MakeSelfNamingFolderCard(300);
    const auto found = ScanCard(card);
    std::u16string lostFolder;
    std::vector<const FoundRecord*> records;
    std::vector<std::vector<uint8_t>> data;
    for (const auto& picture : card.pictures) {
        const FoundRecord* f = At(found, picture.offset);
        if (!f) continue;
        EXPECT_EQ(f->size, picture.data.size());
        EXPECT_EQ(PathNamePart(f->longName), picture.name);
        const std::u16string folder = f->longName.substr(0, f->longName.size() - picture.name.size());
        EXPECT_EQ(folder.rfind(u"\\Dir", 0), 0u) << ToUtf8(f->longName);
        if (lostFolder.empty()) lostFolder = folder;
        EXPECT_EQ(folder, lostFolder);
        records.push_back(f);
        data.push_back(picture.data);
    }
    ExpectRecovered(records, data);
}

// A live folder where 3,000 deleted long-name slots lie before a picture's own long name: every picture keeps
// its name.
TEST_F(HostileFolders, LongNameRunBeforeANameOfItsOwn)
{
    const HostileCard card = MakeLongNameRunCard(3000);
    const auto found = ScanCard(card);
    ExpectNamedAndRecovered(card, found);
}

// A run of deleted long-name slots longer than any name: the name is made of the 20 slots nearest its short
// entry (at most 255 characters, as a search backwards from the entry finds), the first part nearest.
TEST(LongNameGatherer, RunLongerThanANameKeepsThePiecesNearestItsEntry)
{
    uint8_t shortEntry[32] = {};
    std::memcpy(shortEntry, "\xE5MG_0001JPG", 11);
    shortEntry[11] = 0x20;
    CLongNameGatherer gatherer;
    uint8_t slot[32] = {};
    std::u16string expected;
    constexpr int kSlots = 45;
    for (int i = 0; i < kSlots; ++i) {
        std::memset(slot, 0, sizeof slot);
        slot[0] = 0xE5;
        slot[11] = 0x0F;
        // Thirteen characters: the slot's number in letters, padded.
        const std::string piece = std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i) + "............";
        const int offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int k = 0; k < 13; ++k) slot[offsets[k]] = static_cast<uint8_t>(piece[k]);
        gatherer.Add(slot, i == 0, i > 0);
        if (i >= kSlots - static_cast<int>(CLongNameGatherer::kMaxPieces))
            expected.insert(0, FromUtf8(piece.substr(0, 13)));
    }
    EXPECT_EQ(gatherer.Take(slot, true, shortEntry), expected);
    EXPECT_EQ(expected.size(), 13u * 20u);
}

// A card whose root holds 50 files whose chains loop after two clusters, each claiming 64: they are found
// with their names, read round their loop as far as they claim, and the pictures beside them come back.
TEST_F(HostileFolders, LoopingChainsEndAtTheirFirstRepeat)
{
    const HostileCard card = MakeLoopingChainsCard(50, 64);
    const auto found = ScanCard(card);
    ExpectNamedAndRecovered(card, found);
    size_t loops = 0;
    const FoundRecord* looping = nullptr;
    for (const FoundRecord& f : found)
        if (f.longName.rfind(u"\\L00000", 0) == 0 && f.longName.size() == 13) {
            ++loops;
            EXPECT_EQ(f.size, 64u * 512u) << ToUtf8(f.longName);
            if (f.longName == u"\\L0000007.BIN") looping = &f;
        }
    EXPECT_EQ(loops, 50u);
    // A looping file reads its two clusters, then round the loop again: whole rounds, nothing from elsewhere.
    ASSERT_NE(looping, nullptr);
    TempDir out;
    ScanRecorder recoverRecorder;
    ASSERT_EQ(RunRecover(app, Wide(dir.File("card.img")), {looping->offset}, Wide(out.Path()), recoverRecorder), 1u);
    const std::vector<uint8_t> got = ReadBytes(out.File("L0000007.BIN"));
    const auto round = card.image.begin() + static_cast<int64_t>(looping->offset);
    ASSERT_GE(got.size(), 1024u);
    EXPECT_EQ(got.size() % 1024, 0u);
    for (size_t k = 0; k + 1024 <= got.size(); k += 1024)
        EXPECT_TRUE(std::equal(round, round + 1024, got.begin() + static_cast<int64_t>(k))) << "round at " << k;
}

}  // namespace
}  // namespace kvt::test
