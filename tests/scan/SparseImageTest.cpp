// An image with holes (a large card that mkfs.fat made as a sparse file, as imaging tools keep empty space):
// the sweep passes over its holes without reading them, and finds what lies between them as on any image.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "interface/QUARMApp.h"
#include "platform/Text.h"
#include "storage/File.h"
#include "support/JpegFixtures.h"
#include "support/RealTools.h"
#include "support/ScanRecorder.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

// Bytes this process has read through read calls so far (its rchar).
uint64_t BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST(SparseImage, HolesAreNotReadAndThePicturesBetweenThemAreFound)
{
    TempDir dir;
    const std::string path = dir.File("card.img");
    // 16 GiB with 32 KiB clusters; three pictures in a camera folder, one of them deleted.
    FatCard card(path, 16ULL << 20, "-F 32 -s 64");
    card.MakeFolder("DCIM/100TEST");
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 3; ++i) {
        JpegOptions o;
        o.width = 320 + 64 * i;
        o.height = 240;
        o.seed = static_cast<uint32_t>(7 + i);
        pictures.push_back(MakeJpeg(o));
        card.Put("DCIM/100TEST/IMG_000" + std::to_string(i + 1) + ".JPG", pictures.back());
    }
    card.Delete("DCIM/100TEST/IMG_0002.JPG");

    // The file system says where the card's data lies: most of it is a hole.
    CFile file;
    ASSERT_TRUE(file.Open(FromUtf8(path), CFile::modeRead));
    uint64_t start = 0, end = 0;
    file.DataAfter(8ULL << 30, start, end);
    ASSERT_GT(start, 8ULL << 30) << "the temporary folder's file system keeps no holes";
    file.Close();

    CQUARMApp app;
    ScanRecorder recorder;
    const uint64_t before = BytesReadSoFar();
    RunScan(app, FromUtf8(path), recorder);
    const uint64_t read = BytesReadSoFar() - before;
    EXPECT_LT(read, 256ULL << 20) << "the scan read the card's holes";

    for (const std::vector<uint8_t>& picture : pictures) {
        int found = 0;
        for (const FoundRecord& record : recorder.found) found += record.size == picture.size() ? 1 : 0;
        EXPECT_GE(found, 1) << "a picture of " << picture.size() << " bytes";
    }
    EXPECT_NE(recorder.Find(u"\\DCIM\\100TEST\\IMG_0001.JPG"), nullptr);
}

}  // namespace
}  // namespace kvt::test
