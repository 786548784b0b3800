// Files found by content are analysed ahead on other processors while the scan reports the ones before them:
// a scan with workers finds exactly what a scan on one core finds, item for item in the same order, on a card
// made by mkfs.fat and mtools (live, deleted and fragmented pictures, then the card quick-formatted) and on a
// raw image with split pictures between random data.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "scan/AnalysisAhead.h"
#include "support/JpegFixtures.h"
#include "support/RawImage.h"
#include "support/RealTools.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

// The names made up for lost files and folders (File21, Dir3) count on through the process: each is
// numbered here by its first appearance in one scan's lines instead.
std::vector<std::string> Renumbered(std::vector<std::string> lines)
{
    std::map<std::string, size_t> seen;
    for (std::string& line : lines) {
        std::string out;
        for (size_t i = 0; i < line.size();) {
            size_t prefix = 0;
            if (line.compare(i, 4, "File") == 0) prefix = 4;
            else if (line.compare(i, 3, "Dir") == 0) prefix = 3;
            size_t end = i + prefix;
            while (prefix != 0 && end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
            if (prefix == 0 || end == i + prefix) {
                out += line[i++];
                continue;
            }
            const std::string name = line.substr(i, end - i);
            const size_t number = seen.emplace(name, seen.size() + 1).first->second;
            out += line.substr(i, prefix) + "#" + std::to_string(number);
            i = end;
        }
        line = out;
    }
    return lines;
}

// Everything a scan reports of its items, one line each, in the order reported.
std::vector<std::string> ScanWith(const std::string& path, const char* workers)
{
    setenv("KVT_ANALYSIS_WORKERS", workers, 1);
    CQUARMApp app;
    ScanRecorder recorder;
    RunScan(app, FromUtf8(path), recorder);
    unsetenv("KVT_ANALYSIS_WORKERS");
    std::vector<std::string> lines;
    for (const FoundRecord& f : recorder.found)
        lines.push_back(ToUtf8(f.longName) + " | " + ToUtf8(f.shortName) + " | " + std::to_string(f.offset) + " | " +
                        std::to_string(f.size) + " | " + std::to_string(f.deleted) + " | " +
                        std::to_string(f.writeTime) + " | " + ToUtf8(f.verdict));
    return Renumbered(lines);
}

std::vector<uint8_t> Picture(int i)
{
    JpegOptions o;
    o.width = 96 + 40 * (i % 7);
    o.height = 64 + 24 * (i % 5);
    o.quality = 70 + (i % 4) * 8;
    o.progressive = i % 3 == 0;
    o.seed = static_cast<uint32_t>(100 + i);
    return MakeJpeg(o);
}

void ExpectSameWithWorkers(const std::string& path, const std::string& what)
{
    const uint64_t takenBefore = CAnalysisAhead::TakenSoFar();
    const std::vector<std::string> alone = ScanWith(path, "0");
    EXPECT_EQ(CAnalysisAhead::TakenSoFar(), takenBefore) << what << ": no worker runs when none is wanted";
    CAnalysisAhead::LeaveEveryFileToWorkers(true);
    const std::vector<std::string> shared = ScanWith(path, "3");
    CAnalysisAhead::LeaveEveryFileToWorkers(false);
    ASSERT_FALSE(alone.empty()) << what;
    EXPECT_EQ(shared, alone) << what;
}

TEST(AnalysisAhead, WorkersFindWhatOneCoreFinds)
{
    const uint64_t takenBefore = CAnalysisAhead::TakenSoFar();
    TempDir dir;
    // A camera card: 30 pictures, every third deleted, then 12 more in a second folder that fill the gaps
    // and so lie in pieces, and one of those deleted too. The first picture of the second folder takes the
    // clusters of a deleted one exactly while being a little larger than it: its stale entry must not name it.
    std::vector<uint8_t> stale, later;
    for (int i = 200; stale.empty() && i < 260; ++i)
        for (int j = 260; j < 320; ++j) {
            std::vector<uint8_t> a = Picture(i), b = Picture(j);
            if (a.size() < b.size() && b.size() <= (a.size() + 1023) / 1024 * 1024) {
                stale = std::move(a);
                later = std::move(b);
                break;
            }
        }
    ASSERT_FALSE(stale.empty());
    FatCard card(dir.File("card.img"), 40 * 1024, "-F 16 -s 2");
    card.MakeFolder("DCIM/100TEST");
    card.MakeFolder("DCIM/101TEST");
    const auto name = [](int i) {
        return std::string(i < 30 ? "DCIM/100TEST" : "DCIM/101TEST") + "/IMG_" + std::to_string(1000 + i) + ".JPG";
    };
    card.Put("DCIM/100TEST/IMG_0999.JPG", stale);
    for (int i = 0; i < 30; ++i) card.Put(name(i), Picture(i));
    card.Delete("DCIM/100TEST/IMG_0999.JPG");
    for (int i = 0; i < 30; i += 3) card.Delete(name(i));
    card.Put("DCIM/101TEST/IMG_0999.JPG", later);
    for (int i = 30; i < 42; ++i) card.Put(name(i), Picture(i + 7));
    card.Delete(name(31));
    ExpectSameWithWorkers(card.Path(), "card");
    card.QuickFormat("-F 16 -s 2");
    ExpectSameWithWorkers(card.Path(), "quick-formatted card");

    // A raw image: pictures between random data, every fourth split in two with foreign clusters between.
    RawImageBuilder image(24 << 20, 9);
    uint64_t at = 4096;
    for (int i = 0; i < 40; ++i) {
        const std::vector<uint8_t> picture = Picture(i + 50);
        if (i % 4 == 1 && picture.size() > 3 * 4096) {
            const std::vector<uint64_t> pieces = image.PlaceSplit(at, picture, {2 * 4096, 0}, {3 * 4096});
            at = pieces.back() + picture.size();
        } else {
            image.Place(at, picture);
            at += picture.size();
        }
        at = (at + 4096 * (1 + i % 3) + 4095) / 4096 * 4096;
    }
    image.Write(dir.File("raw.img"));
    ExpectSameWithWorkers(dir.File("raw.img"), "raw image");
    EXPECT_GT(CAnalysisAhead::TakenSoFar(), takenBefore) << "no analysis made ahead was taken";
}

}  // namespace
}  // namespace kvt::test
