// JPEG files as phones, messaging apps, photo-management programs and medical encoders write them (made at
// test time by the real tools): each is verified to its exact end, the parts after the EOI only where the
// file records them and they check out, and each tolerance that lets one through is the one that does.
#include <cstring>

#include "JpegTestKit.h"
#include "filetypes/jpeg/JPEGAppended.h"
#include "support/ToleranceCases.h"
#include "support/WriterFiles.h"

namespace kvt::test {
namespace {

// Built once: the tools take a while.
const std::vector<WriterFile>& Files()
{
    static TempDir dir;
    static const std::vector<WriterFile> files = MakeWriterJpegs(dir);
    return files;
}

const WriterFile& File(const std::string& name)
{
    for (const WriterFile& f : Files())
        if (f.name == name)
            return f;
    throw std::runtime_error("no writer file " + name);
}

// Where the first image of a file ends: its first EOI that follows a scan.
size_t FirstEnd(const std::vector<uint8_t>& jpeg)
{
    return FindMarker(jpeg, 0xD9, FindMarker(jpeg, 0xDA)) + 2;
}

TEST(JpegWriters, EveryFileIsVerifiedToItsExactEnd)
{
    JpegTypes types;
    for (const WriterFile& f : Files()) {
        SCOPED_TRACE(f.what);
        const MemoryOutcome mem = AnalyseMemory(WithTail(f.bytes));
        EXPECT_EQ(mem.result, 1);
        EXPECT_FALSE(mem.hasBad) << mem.badPos;
        EXPECT_EQ(mem.goodEnd, f.bytes.size());
        EXPECT_EQ(mem.readEnd, f.bytes.size());
        // Through the analysis file of the scan too, whose read end is the file's length.
        const FileOutcome file = AnalyseImage(*types.jpeg, WithTail(f.bytes));
        EXPECT_EQ(file.result, 1);
        EXPECT_EQ(file.extendedTo, f.bytes.size());
    }
    // The fixtures are what they claim to be.
    const std::vector<uint8_t>& phone = File("PHONE.JPG").bytes;
    const size_t app1End = 4 + Be16At(phone, 4);
    EXPECT_EQ(Be16At(phone, 2), 0xFFE1);
    EXPECT_EQ(Be16At(phone, app1End - 2), 0xFFD9);  // the thumbnail's EOI ends APP1
    EXPECT_EQ(Be16At(phone, app1End), 0xFFDB);      // the main image's DQT follows it
    const std::vector<uint8_t>& progressive = File("PROGCOM.JPG").bytes;
    EXPECT_EQ(Be16At(progressive, progressive.size() - 7), 0xFFFE);  // the 3-byte comment before EOI
    for (const char* name : {"DCM12E.JPG", "DCM12P.JPG", "DCM12L.JPG"}) {
        const std::vector<uint8_t>& stream = File(name).bytes;
        const size_t sof = FindMarker(stream, 0xC1) != std::string::npos   ? FindMarker(stream, 0xC1)
                           : FindMarker(stream, 0xC2) != std::string::npos ? FindMarker(stream, 0xC2)
                                                                            : FindMarker(stream, 0xC3);
        ASSERT_NE(sof, std::string::npos) << name;
        EXPECT_GE(stream[sof + 4], 12) << name;  // 12-bit samples (DCMTK codes lossless ones as 16-bit)
    }
    // The picture is chosen so that DCMTK gives its extended stream a fill byte before EOI.
    const std::vector<uint8_t>& extended = File("DCM12E.JPG").bytes;
    EXPECT_EQ(Be16At(extended, extended.size() - 3), 0xFFFF);
    const std::vector<uint8_t>& low = File("LOWQ.JPG").bytes;
    EXPECT_EQ(low[FindMarker(low, 0xDB) + 4] >> 4, 1);  // 16-bit entries
    EXPECT_NE(FindMarker(low, 0xC1), std::string::npos);
}

// Each tolerance that lets a writer's file through is consulted: with it switched off the file is refused,
// or (data after the EOI, which is never a fault) ends at its EOI.
TEST(JpegWriters, EachNewToleranceIsConsulted)
{
    const auto walk = [](const std::vector<uint8_t>& file, const TJPEGTolerances& tolerances) {
        CMemoryAnalysisSource src(file);
        const TJPEGVariants variants;
        return CJPEGWalker(src, variants, true, tolerances).Analyse();
    };
    ExpectEachToleranceConsulted<TJPEGTolerances>(
        {{"comment before EOI", File("PROGCOM.JPG").bytes, &TJPEGTolerances::segmentsBeforeEOI},
         {"16-bit tables in an 8-bit frame", File("LOWQ.JPG").bytes, &TJPEGTolerances::wideTablesIn8BitFrames}},
        kJPEGTolerances, walk);
    const struct {
        const char* name;
        bool TJPEGTolerances::*tolerance;
    } appended[] = {
        {"MVIMG.JPG", &TJPEGTolerances::motionPhotos},   {"MOTION.JPG", &TJPEGTolerances::motionPhotos},
        {"SAMSUNG.JPG", &TJPEGTolerances::trailers},     {"AFCP.JPG", &TJPEGTolerances::trailers},
        {"PMECH.JPG", &TJPEGTolerances::trailers},
    };
    for (const auto& c : appended) {
        TJPEGTolerances off = kJPEGTolerances;
        off.*c.tolerance = false;
        const std::vector<uint8_t>& file = File(c.name).bytes;
        CMemoryAnalysisSource src(WithTail(file));
        const TJPEGVariants variants;
        EXPECT_EQ(CJPEGWalker(src, variants, true, off).Analyse(), 1) << c.name;
        EXPECT_EQ(src.GetReadEnd(), FirstEnd(file)) << c.name;
    }
}

void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i)
        d[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (little ? 8 * i : 24 - 8 * i));
}

// Data after the EOI that does not check out is not part of the file: the picture ends at its EOI, nothing
// is marked bad and nothing past the EOI is read into the file.
TEST(JpegWriters, AppendedDataThatDoesNotCheckOutEndsAtTheEOI)
{
    struct Case {
        std::string what;
        std::vector<uint8_t> file;
        bool tail;  // other data after the file
    };
    std::vector<Case> cases;
    const auto damaged = [&](const std::string& what, const char* name, auto change, bool tail = true) {
        std::vector<uint8_t> file = File(name).bytes;
        change(file, FirstEnd(file));
        cases.push_back({what, file, tail});
    };
    // (A cut video followed by other data is not told apart by the box sizes, which step over the data.)
    damaged("motion photo's video cut short at the source's end", "MVIMG.JPG",
            [](std::vector<uint8_t>& f, size_t) { f.resize(f.size() - 100); }, false);
    damaged("motion photo's video with a box size that overruns", "MVIMG.JPG",
            [](std::vector<uint8_t>& f, size_t end) { Put32(f, end + 32, 0x7FFF, false); });  // the box after ftyp
    damaged("container item longer than the video", "MOTION.JPG", [](std::vector<uint8_t>& f, size_t) {
        const std::vector<uint8_t> more = RandomBytes(3000, 8);
        f.insert(f.end(), more.begin(), more.end());
        const std::string length = "Item:Length=\"";
        auto at = std::search(f.begin(), f.end(), length.begin(), length.end());
        at = std::search(at + 1, f.end(), length.begin(), length.end()) + static_cast<ptrdiff_t>(length.size());
        *at = static_cast<uint8_t>(*at == '9' ? '8' : *at + 1);  // a longer length
    });
    damaged("Samsung directory whose first block is not where the trailer begins", "SAMSUNG.JPG",
            [](std::vector<uint8_t>& f, size_t) {
                const std::string sefh = "SEFH";
                const size_t dir = static_cast<size_t>(std::search(f.begin(), f.end(), sefh.begin(), sefh.end()) - f.begin());
                Put32(f, dir + 12 + 4, static_cast<uint32_t>(f[dir + 16] | f[dir + 17] << 8) + 4, true);
            });
    damaged("Samsung video block with a damaged MP4", "SAMSUNG.JPG", [](std::vector<uint8_t>& f, size_t) {
        const std::string ftyp = "ftyp";
        const size_t at = static_cast<size_t>(std::search(f.begin(), f.end(), ftyp.begin(), ftyp.end()) - f.begin());
        f[at + 32] = 0x01;  // the type of the box after ftyp (which is 32 bytes long)
    });
    damaged("AFCP end record naming another start", "AFCP.JPG",
            [](std::vector<uint8_t>& f, size_t) { f[f.size() - 5] ^= 1; });
    damaged("Photo Mechanic size that does not match", "PMECH.JPG",
            [](std::vector<uint8_t>& f, size_t) { f[f.size() - 9] ^= 1; });
    damaged("Photo Mechanic padding that is not zeros", "PMECH.JPG",
            [](std::vector<uint8_t>& f, size_t) { f[f.size() - 100] = 7; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MemoryOutcome mem = AnalyseMemory(c.tail ? WithTail(c.file) : c.file);
        EXPECT_EQ(mem.result, 1);
        EXPECT_FALSE(mem.hasBad);
        EXPECT_EQ(mem.readEnd, FirstEnd(c.file));
        EXPECT_EQ(mem.goodEnd, FirstEnd(c.file));
    }
}

TEST(JpegWriters, MotionPhotoPropertiesOfAnXmpPacket)
{
    const auto parse = [](const std::string& xmp) {
        return CJPEGAppended::ParseMotionPhotoXMP(reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size(),
                                                  kJPEGTolerances);
    };
    // Attributes (as phones write them) and elements (as exiftool writes them) give the same.
    TJPEGMotionPhoto m = parse("<rdf:Description GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset='2999'/>");
    EXPECT_TRUE(m.HasVideoOffset());
    EXPECT_EQ(m.microVideoOffset, 2999u);
    m = parse("<GCamera:MicroVideo>1</GCamera:MicroVideo><GCamera:MicroVideoOffset>2999</GCamera:MicroVideoOffset>");
    EXPECT_EQ(m.microVideoOffset, 2999u);
    // No video without MicroVideo = 1, nor with an offset that is not a number.
    EXPECT_FALSE(parse(" GCamera:MicroVideoOffset=\"2999\"").HasVideoOffset());
    EXPECT_FALSE(parse(" GCamera:MicroVideo=\"0\" GCamera:MicroVideoOffset=\"2999\"").HasVideoOffset());
    EXPECT_FALSE(parse(" GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"-5\"").HasVideoOffset());
    // A container directory in element form.
    m = parse("<Container:Directory><rdf:Seq><rdf:li><Container:Item rdf:parseType=\"Resource\">"
              "<Item:Mime>image/jpeg</Item:Mime><Item:Semantic>Primary</Item:Semantic><Item:Padding>8</Item:Padding>"
              "</Container:Item></rdf:li><rdf:li><Container:Item rdf:parseType=\"Resource\"><Item:Mime>video/mp4"
              "</Item:Mime><Item:Length>1234</Item:Length></Container:Item></rdf:li></rdf:Seq></Container:Directory>");
    ASSERT_EQ(m.items.size(), 2u);
    EXPECT_EQ(m.items[0].semantic, "Primary");
    EXPECT_EQ(m.items[0].padding, 8u);
    EXPECT_EQ(m.items[1].mime, "video/mp4");
    EXPECT_EQ(m.items[1].length, 1234u);
    // Every cut of a packet is read within its bounds.
    const std::string packet = MotionPhotoXmp(16, {{"video/mp4", 2999}});
    for (size_t n = 0; n <= packet.size(); ++n)
        parse(packet.substr(0, n));
    EXPECT_EQ(parse(packet).items.size(), 2u);
}

}  // namespace
}  // namespace kvt::test
