// The quick test of a cluster that may continue a split picture: every cluster of the compressed data of
// pictures that the real encoders write (JPEG, GIF, run-length BMP) is admitted, while random data and zeros
// (what lies between the pieces on a formatted card) are turned away almost always, so that the rebuild checks
// only likely continuations.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filetypes/bmp/BMPFileType.h"
#include "filetypes/gif/GIFFileType.h"
#include "filetypes/jpeg/JPEGFileType.h"
#include "interface/QUARMApp.h"
#include "support/PictureScan.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

constexpr size_t kCluster = 4096;

template <typename T>
const CFileType* Registered(const CQUARMApp& app)
{
    for (const CFileType* type : app.m_types.m_arrTypes)
        if (dynamic_cast<const T*>(type)) return type;
    return nullptr;
}

// The clusters of `bytes` from `from` on that end before its last `spare` bytes.
std::vector<std::vector<uint8_t>> Clusters(const std::vector<uint8_t>& bytes, size_t from, size_t spare)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = (from + kCluster - 1) / kCluster * kCluster; at + kCluster + spare <= bytes.size(); at += kCluster)
        out.emplace_back(bytes.begin() + at, bytes.begin() + at + kCluster);
    return out;
}

TEST(ContinuationScreen, TheMiddleOfRealPicturesPassesRandomDataAndZerosDoNot)
{
    if (!RequireTool("/usr/bin/convert") || !RequireTool("/usr/bin/gifsicle") || !RequireTool("/usr/bin/cjpeg"))
        return;
    TempDir dir;
    CQUARMApp app;
    const CFileType* jpeg = Registered<CJPEGFileType1>(app);
    const CFileType* gif = Registered<CGIFFileType1>(app);
    const CFileType* bmp = Registered<CBMPFileType1>(app);
    ASSERT_TRUE(jpeg && gif && bmp);
    const std::string plasma = "/usr/bin/convert -seed 9 -size 900x700 plasma:fractal ";
    struct Case {
        const char* name;
        const CFileType* type;
        std::string command;
    } cases[] = {
        {"baseline.jpg", jpeg, plasma + "-quality 92 baseline.jpg"},
        {"progressive.jpg", jpeg, plasma + "-quality 85 -interlace JPEG progressive.jpg"},
        {"restarts.jpg", jpeg, plasma + "-quality 90 -define jpeg:restart-interval=2 restarts.jpg"},
        {"arithmetic.jpg", jpeg, plasma + "p.ppm && /usr/bin/cjpeg -arithmetic -outfile arithmetic.jpg p.ppm"},
        {"imagemagick.gif", gif, plasma + "imagemagick.gif"},
        {"gifsicle.gif", gif, plasma + "g.gif && /usr/bin/gifsicle -O2 g.gif -o gifsicle.gif"},
        {"animated.gif", gif,
         "/usr/bin/convert -delay 10 -size 300x200 -seed 3 plasma:fractal -seed 4 plasma:fractal animated.gif"},
        {"rle8.bmp", bmp, plasma + "-blur 0x1 -colors 256 -compress RLE BMP3:rle8.bmp"},
    };
    std::vector<uint8_t> rleHead;
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = MakeWithTool(dir, c.name, c.command);
        ASSERT_GT(bytes.size(), 8 * kCluster) << c.name;
        if (c.type == bmp) rleHead.assign(bytes.begin(), bytes.begin() + 64);
        // From the second cluster (past the headers) to the end, the picture's trailer left out.
        const auto clusters = Clusters(bytes, kCluster, 2);
        for (size_t i = 0; i < clusters.size(); ++i)
            EXPECT_TRUE(c.type->MayContinueWith(bytes.data(), 64, clusters[i].data(), kCluster)) << c.name << " cluster " << i + 1;
    }

    std::mt19937 random(1234);
    std::vector<uint8_t> noise(kCluster);
    // A run-length bitmap's test needs its header (the width of its rows).
    ASSERT_EQ(rleHead.size(), 64U);
    for (const CFileType* type : {jpeg, gif, bmp}) {
        const uint8_t* head = type == bmp ? rleHead.data() : nullptr;
        const size_t headSize = type == bmp ? rleHead.size() : 0;
        int admitted = 0;
        for (int round = 0; round < 2000; ++round) {
            for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
            admitted += type->MayContinueWith(head, headSize, noise.data(), noise.size()) ? 1 : 0;
        }
        EXPECT_LT(admitted, 40) << type->m_strDefaultExt.size();
        if (type == bmp) continue;  // zeros are end-of-line codes: an empty row is run-length data
        const std::vector<uint8_t> zeros(kCluster, 0);
        EXPECT_FALSE(type->MayContinueWith(head, headSize, zeros.data(), zeros.size()));
    }
}

}  // namespace
}  // namespace kvt::test
