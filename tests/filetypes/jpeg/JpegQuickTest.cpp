// The quick recogniser: at the start of every kind of JPEG it answers 0, one byte later and on random data it
// does not; the 512-byte window of a file that starts with comments.
#include "JpegTestKit.h"

namespace kvt::test {
namespace {

// An image with each candidate at a sector boundary, random bytes between them.
class QuickImage {
public:
    // Lays out 4096 random bytes (seed 3), then each candidate followed by a random gap. The gap
    // is 4096 - size % 4096 + 1024 bytes, which brings the size to a 4096 multiple plus 1024. So
    // the next candidate starts on a 512-byte boundary, and at least 1024 random bytes follow each
    // candidate. For example, a 300-byte candidate at 4096 reaches 4396, gets a 4820-byte gap and
    // ends at 9216.
    explicit QuickImage(const std::vector<std::vector<uint8_t>>& candidates)
    {
        m_image = RandomBytes(4096, 3);
        for (const auto& c : candidates) {
            m_offsets.push_back(m_image.size());
            m_image.insert(m_image.end(), c.begin(), c.end());
            // Seeding with the current size gives each gap different bytes.
            const std::vector<uint8_t> gap = RandomBytes(4096 - m_image.size() % 4096 + 1024, static_cast<uint32_t>(m_image.size()));
            m_image.insert(m_image.end(), gap.begin(), gap.end());
            m_image.resize(m_image.size() / 512 * 512);
        }
        // The test file is written once and then read back through CFileEx, so CheckStart sees it
        // as it would see a real source.
        WriteBytes(m_dir.File("quick.bin"), m_image);
        // A failed open is recorded as a failure, but construction goes on with the unopened
        // reader.
        EXPECT_TRUE(m_reader.Open(FromUtf8(m_dir.File("quick.bin")), CFile::modeRead | CFile::typeBinary, nullptr));
    }
    CFileEx& Reader() { return m_reader; }
    // Offsets[i] is where candidate i begins, in the order the candidates were given.
    const std::vector<uint64_t>& Offsets() const { return m_offsets; }
    uint64_t Size() const { return m_image.size(); }

private:
    // Declared before m_reader, so it is destroyed after it: the reader is gone before the
    // directory is removed.
    TempDir m_dir;
    std::vector<uint8_t> m_image;
    std::vector<uint64_t> m_offsets;
    CFileEx m_reader;
};

// Builds a copy of `jpeg` with one COM segment per size, filled with 'c', placed straight after
// SOI. Each segment is size + 4 bytes, so {10, 30} puts the next marker at 2 + 14 + 34 = 50, and
// {600} leaves a comment ending at 606.
std::vector<uint8_t> WithCommentsFirst(const std::vector<uint8_t>& jpeg, const std::vector<size_t>& commentSizes)
{
    std::vector<uint8_t> file = {0xFF, 0xD8};
    for (size_t size : commentSizes) {
        const std::vector<uint8_t> com = Segment(0xFE, std::vector<uint8_t>(size, 'c'));
        file.insert(file.end(), com.begin(), com.end());
    }
    // Skips the source's own two SOI bytes, so `jpeg` must begin with FF D8.
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    return file;
}

// CheckStart gives 0 for an accepted start. Each kind is tried at its own offset, one byte in, and
// 512 bytes in, where the candidate's body or the random gap lies.
TEST(JpegQuickTest, AnswersZeroAtTheStartOfEveryKindAndNotOneByteLater)
{
    JpegTypes types;
    JpegOptions camera;
    camera.jfif = false;
    // Drops JFIF so APP1 directly follows SOI; the copy on the next line keeps that and swaps the
    // Exif payload for a namespace-string payload.
    camera.app1 = {ExifPayload()};
    JpegOptions xmp = camera;
    xmp.app1 = {{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', 0}};
    JpegOptions progressive;
    progressive.progressive = true;
    JpegOptions arithmetic;
    arithmetic.arithmetic = true;
    const std::vector<uint8_t> baseline = MakeJpeg({});
    const std::vector<std::vector<uint8_t>> kinds = {
        baseline,
        MakeJpeg(camera),
        MakeJpeg(xmp),
        MakeJpeg(progressive),
        MakeJpeg(arithmetic),
        {0xFF, 0xD8, 0xFF, 0xE8, 0, 0},                 // SPIFF
        {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 1, 2},     // an APP1 too short to hold an identifier
        WithCommentsFirst(baseline, {10, 30}),          // comments, then JFIF inside the window
        WithCommentsFirst(baseline, {600}),             // a comment running past the window
        MakeHandLossless({}),
        MakeHandArithLossless({}),
        MakeHierarchical(),
        MakeSpiff(),
        [] { JpegOptions o; o.jfif = false; return MakeJpeg(o); }(),  // SOI, DQT
        [] { JpegOptions o; o.jfif = false; o.app2 = {FpxrPayload()}; return MakeJpeg(o); }(),  // SOI, APP2
    };
    // All kinds share one image, so a failure is reported through SCOPED_TRACE by its index in
    // `kinds`.
    QuickImage image(kinds);
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(i);
        const uint64_t at = image.Offsets()[i];
        EXPECT_EQ(types.jpeg->CheckStart(image.Reader(), at), 0);
        EXPECT_NE(types.jpeg->CheckStart(image.Reader(), at + 1), 0);
        EXPECT_NE(types.jpeg->CheckStart(image.Reader(), at + 512), 0);
    }
}

TEST(JpegQuickTest, RandomDataNeverStartsAJpeg)
{
    JpegTypes types;
    QuickImage image({});
    // Every offset but the last byte is tried. ASSERT stops at the first false start, and the
    // message gives its offset.
    for (uint64_t at = 0; at + 1 < image.Size(); ++at)
        ASSERT_NE(types.jpeg->CheckStart(image.Reader(), at), 0) << at;
    TempDir dir;
    // 600 sectors from a different seed, tried only at sector boundaries.
    WriteBytes(dir.File("random.bin"), RandomBytes(512 * 600, 17));
    CFileEx reader;
    ASSERT_TRUE(reader.Open(FromUtf8(dir.File("random.bin")), CFile::modeRead | CFile::typeBinary, nullptr));
    for (uint64_t at = 0; at < 512 * 600; at += 512)
        ASSERT_NE(types.jpeg->CheckStart(reader, at), 0) << at;
    // At and beyond the end of the source.
    EXPECT_NE(types.jpeg->CheckStart(reader, 512 * 600 - 3), 0);
    EXPECT_NE(types.jpeg->CheckStart(reader, 512 * 600 + 10), 0);
}

// The quick test on the first bytes of a candidate, case by case.
TEST(JpegQuickTest, JudgeStartCases)
{
    // Byte layout: SOI at 0–1, FF E0 at 2–3, length at 4–5, "JFIF\0" at 6–10, version at 11–12,
    // units at 13. The patches below use these indices, so patched(5, 15) changes the length's low
    // byte.
    const std::vector<uint8_t> jfif = Concat({{0xFF, 0xD8}, JfifSegment(), {0xFF, 0xDB}});
    const auto patched = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> d = jfif;
        d[at] = value;
        return d;
    };
    // A 2 x 1 thumbnail of 3-byte pixels: length 16 + 6.
    const std::vector<uint8_t> thumbnail =
        Concat({{0xFF, 0xD8}, Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 2, 1, 9, 9, 9, 9, 9, 9})});
    std::vector<uint8_t> thumbnailWrong = thumbnail;
    // Index 5 is the length's low byte; 23 no longer equals 16 plus the 6 thumbnail bytes.
    thumbnailWrong[5] = 23;
    // Declares APP1 length 0x20 but holds only the first 20 bytes. Index 11 is the second zero
    // after "Exif", 12 the first byte-order byte, and 6 the identifier's first letter.
    const std::vector<uint8_t> exifHeader = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    const auto exifPatched = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> d = exifHeader;
        d[at] = value;
        return d;
    };
    // 2 SOI bytes + 4 marker and length bytes + 476 = 482. The two lines below end at 512 and 511
    // the same way.
    const std::vector<uint8_t> comment480 = Segment(0xFE, std::vector<uint8_t>(476, 'c'));  // ends at 482
    const std::vector<uint8_t> comment510 = Segment(0xFE, std::vector<uint8_t>(506, 'c'));  // ends at 512
    const std::vector<uint8_t> comment509 = Segment(0xFE, std::vector<uint8_t>(505, 'c'));  // ends at 511
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // JudgeStart's result: 0 accepts the start, 1 rejects it.
        int expected;
    };
    const Case cases[] = {
        {"JFIF", jfif, 0},
        {"JFIF version 2", patched(11, 2), 1},
        {"JFIF minor version 3", patched(12, 3), 1},
        {"JFIF units 3", patched(13, 3), 1},
        {"JFIF identifier", patched(7, 'X'), 1},
        {"JFIF length 15", patched(5, 15), 1},
        {"JFIF with a 2x1 thumbnail", thumbnail, 0},
        {"JFIF length not matching its thumbnail", thumbnailWrong, 1},
        {"JFIF header cut", std::vector<uint8_t>(jfif.begin(), jfif.begin() + 12), 1},
        {"Exif", exifHeader, 0},
        {"Exif with byte 7 not 0", exifPatched(11, 1), 1},
        {"Exif without byte order", exifPatched(12, 'X'), 1},
        {"Exif length 15", exifPatched(5, 15), 1},
        {"APP1 of another kind", exifPatched(6, 'x'), 0},
        {"APP1 of length 6", {0xFF, 0xD8, 0xFF, 0xE1, 0, 6}, 0},
        {"APP1 of length 1", {0xFF, 0xD8, 0xFF, 0xE1, 0, 1}, 1},
        {"SPIFF", {0xFF, 0xD8, 0xFF, 0xE8}, 0},
        {"three bytes", {0xFF, 0xD8, 0xFF}, 1},
        {"SOI then DQT cut at the source's end", {0xFF, 0xD8, 0xFF, 0xDB, 0, 67}, 1},
        {"SOI then a DQT running past the window", Concat({{0xFF, 0xD8, 0xFF, 0xDB, 0x02, 0x00, 0x00}, std::vector<uint8_t>(520, 1)}), 0},
        {"SOI then a DQT of length 66", Concat({{0xFF, 0xD8, 0xFF, 0xDB, 0, 66, 0x00}, std::vector<uint8_t>(520, 1)}), 1},
        {"SOI then a DQT with precision 2", Concat({{0xFF, 0xD8, 0xFF, 0xDB, 0x02, 0x00, 0x20}, std::vector<uint8_t>(520, 1)}), 1},
        {"SOI then a DHT with class 2", Concat({{0xFF, 0xD8, 0xFF, 0xC4, 0x02, 0x00, 0x20}, std::vector<uint8_t>(520, 1)}), 1},
        {"SOI then DRI then a frame header", {0xFF, 0xD8, 0xFF, 0xDD, 0, 4, 0, 8, 0xFF, 0xC0, 0, 17, 8, 0, 48, 0, 64, 3}, 0},
        {"SOI then DRI of length 5", {0xFF, 0xD8, 0xFF, 0xDD, 0, 5, 0, 8, 0, 0xFF, 0xC0, 0, 17, 8, 0, 48, 0, 64, 3}, 1},
        {"SOI then a frame header", {0xFF, 0xD8, 0xFF, 0xC2, 0, 11, 8, 0, 48, 0, 64, 1}, 0},
        {"SOI then a frame header of the wrong length", {0xFF, 0xD8, 0xFF, 0xC0, 0, 12, 8, 0, 48, 0, 64, 1}, 1},
        {"SOI then a frame header of width 0", {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 48, 0, 0, 1}, 1},
        {"SOI then DHP", {0xFF, 0xD8, 0xFF, 0xDE, 0, 11, 8, 0, 48, 0, 64, 1}, 0},
        {"SOI then an Adobe APP14 then a frame header", Concat({{0xFF, 0xD8}, Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0}), {0xFF, 0xC0, 0, 11, 8, 0, 48, 0, 64, 1}}), 0},
        {"SOI then an APP14 of length 1", {0xFF, 0xD8, 0xFF, 0xEE, 0, 1, 0xFF, 0xC0, 0, 11, 8, 0, 48, 0, 64, 1}, 1},
        {"SOI then a scan header", {0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0}, 1},
        {"SOI then EOI", {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xC0, 0, 11, 8, 0, 48, 0, 64, 1}, 1},
        {"SOI then a restart marker", {0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0xC0, 0, 11, 8, 0, 48, 0, 64, 1}, 1},
        {"SOI then FF fill then JFIF", Concat({{0xFF, 0xD8, 0xFF, 0xFF}, JfifSegment()}), 0},
        {"comment then JFIF", Concat({{0xFF, 0xD8}, Segment(0xFE, {'a'}), JfifSegment()}), 0},
        {"comment then a DQT running past the window", Concat({{0xFF, 0xD8}, Segment(0xFE, {'a'}), {0xFF, 0xDB, 0x02, 0x00, 0}, std::vector<uint8_t>(520, 1)}), 0},
        {"comment then a non-marker", Concat({{0xFF, 0xD8}, Segment(0xFE, {'a'}), {0x12}}), 1},
        {"comment of length 1", {0xFF, 0xD8, 0xFF, 0xFE, 0, 1}, 1},
        {"comment ending inside the window, then JFIF", Concat({{0xFF, 0xD8}, comment480, JfifSegment()}), 0},
        {"comment ending inside the window, then DQT", Concat({{0xFF, 0xD8}, comment480, {0xFF, 0xDB, 0, 67, 0}, std::vector<uint8_t>(64, 1)}), 0},
        {"comment ending inside the window, then SOS", Concat({{0xFF, 0xD8}, comment480, {0xFF, 0xDA, 0, 8}, std::vector<uint8_t>(64, 1)}), 1},
        {"comment ending at the window's end", Concat({{0xFF, 0xD8}, comment510, {0x00}}), 0},
        {"marker on the window's last byte", Concat({{0xFF, 0xD8}, comment509, JfifSegment()}), 0},
        {"comment running past the source", {0xFF, 0xD8, 0xFF, 0xFE, 0x10, 0x00, 'a'}, 0},
    };
    // Each case is passed whole, so those with 520 filler bytes are longer than 512 bytes; the
    // message names the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(CJPEGUtils1::JudgeStart(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
}

}  // namespace
}  // namespace kvt::test
