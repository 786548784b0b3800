// Whole candidates through the analysis file: every kind of JPEG verified to its exact end, cut files, a
// table of corruptions of one good file, and the variant decision.
#include "JpegTestKit.h"
#include "support/RealTools.h"
#include "support/ToleranceCases.h"

namespace kvt::test {
namespace {

constexpr int kStrict1 = 0, kLoose1 = 1, kStrict2 = 2, kLoose2 = 3, kExif = 4, kSpiff = 5;

JpegOptions Camera()
{
    JpegOptions o;
    o.jfif = false;
    o.app1 = {ExifPayload()};
    o.app2 = {FpxrPayload()};
    return o;
}

struct Kind {
    const char* name;
    std::vector<uint8_t> bytes;
    int variant;
};

std::vector<Kind> CompleteKinds()
{
    std::vector<Kind> kinds;
    const auto lib = [&](const char* name, JpegOptions o, int variant = kStrict1) {
        kinds.push_back({name, MakeJpeg(o), variant});
    };
    JpegOptions o;
    lib("baseline 4:2:0", o);
    o.components = 1;
    lib("baseline greyscale", o);
    o = {};
    o.lumaH = o.lumaV = 1;
    o.width = 33;
    o.height = 17;
    lib("baseline 4:4:4 odd size", o);
    o = {};
    o.lumaH = 2;
    o.lumaV = 1;
    o.width = 70;
    o.height = 9;
    lib("baseline 4:2:2 odd size", o);
    o = {};
    o.optimize = true;
    lib("optimised tables", o);
    o = {};
    o.restartInterval = 2;
    lib("baseline restart interval", o);
    o = {};
    o.progressive = true;
    o.width = 100;
    o.height = 75;
    lib("progressive 4:2:0", o);
    o.components = 1;
    lib("progressive greyscale", o);
    o = {};
    o.progressive = true;
    o.restartInterval = 3;
    o.quality = 97;
    lib("progressive restart, fine quantisation", o);
    o = {};
    o.arithmetic = true;
    lib("arithmetic sequential", o);
    o.components = 1;
    lib("arithmetic greyscale", o);
    o = {};
    o.arithmetic = true;
    o.progressive = true;
    o.width = 90;
    o.height = 61;
    lib("arithmetic progressive", o);
    o = {};
    o.arithmetic = true;
    o.restartInterval = 1;
    lib("arithmetic restart interval", o);
    o = {};
    o.comment = "made by a test";
    lib("JFIF with a comment", o);
    o = {};
    o.app1 = {{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0, 'x'}};
    lib("JFIF with an APP1 (not strict)", o, kLoose1);
    lib("camera file (Exif APP1, FPXR APP2)", Camera(), kExif);
    o = Camera();
    o.restartInterval = 4;
    lib("camera file with restart interval", o, kExif);
    // Greyscale Exif files (scanners, monochrome camera modes) get the walk of their frame.
    o = Camera();
    o.components = 1;
    lib("greyscale Exif file", o, kExif);

    // Rare modes, hand-built.
    HandSequential seq;
    seq.sof = 0xC1;
    seq.precision = 12;
    seq.maxDC = 15;
    seq.maxAC = 14;
    seq.components = {{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    kinds.push_back({"12-bit extended sequential", MakeHandSequential(seq), kStrict1});
    seq = {};
    seq.dnl = true;
    kinds.push_back({"0 lines, DNL after the only scan", MakeHandSequential(seq), kStrict1});
    seq.components = {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    seq.separateScans = true;
    seq.restartInterval = 3;
    kinds.push_back({"0 lines, DNL after the first of three scans", MakeHandSequential(seq), kStrict1});
    kinds.push_back({"arithmetic, all-zero blocks", MakeHandArithSequential({}), kStrict1});
    kinds.push_back({"arithmetic, all-zero blocks, restarts", MakeHandArithSequential({64, 24, false, 5}), kStrict1});
    kinds.push_back({"arithmetic, 0 lines and DNL", MakeHandArithSequential({64, 24, true, 0}), kStrict1});
    kinds.push_back({"arithmetic, 0 lines, DNL and restarts", MakeHandArithSequential({64, 24, true, 4}), kStrict1});
    HandLossless lossless;
    kinds.push_back({"lossless Huffman greyscale", MakeHandLossless(lossless), kStrict1});
    lossless.precision = 16;
    lossless.components = {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    lossless.restartInterval = 12;  // a multiple of the 12 MCUs of a line
    kinds.push_back({"lossless Huffman 16-bit colour, restarts", MakeHandLossless(lossless), kStrict1});
    HandArithLossless arith;
    kinds.push_back({"lossless arithmetic greyscale", MakeHandArithLossless(arith), kStrict1});
    arith.components = {{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    arith.dacL = 1;
    arith.dacU = 3;
    arith.restartInterval = 24;
    arith.precision = 12;
    kinds.push_back({"lossless arithmetic colour, restarts", MakeHandArithLossless(arith), kStrict1});
    return kinds;
}

TEST(JpegAnalysis, EveryKindIsVerifiedToItsExactEnd)
{
    JpegTypes types;
    for (const Kind& kind : CompleteKinds()) {
        SCOPED_TRACE(kind.name);
        ASSERT_FALSE(kind.bytes.empty());
        const uint64_t size = kind.bytes.size();
        const FileOutcome out = AnalyseImage(*types.jpeg, WithTail(kind.bytes));
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.variant, kind.variant);
        EXPECT_EQ(out.subtype, types.jpeg->m_nSubtype);
        EXPECT_EQ(out.goodEnd, size);
        // The file's length is how far the analysis read: exactly to the end of EOI, not a byte further.
        EXPECT_EQ(out.extendedTo, size);
        EXPECT_EQ(out.trustedSectors, out.sourceSectors);
        // The same verdict over a buffer in memory, without a single bad mark.
        const MemoryOutcome mem = AnalyseMemory(kind.bytes);
        EXPECT_EQ(mem.result, 1);
        EXPECT_FALSE(mem.hasBad) << mem.badPos;
        EXPECT_EQ(mem.readEnd, size);
    }
}

TEST(JpegAnalysis, CandidateInTheMiddleOfAnImage)
{
    JpegTypes types;
    JpegOptions o;
    o.progressive = true;
    const std::vector<uint8_t> jpeg = MakeJpeg(o);
    std::vector<uint8_t> image = RandomBytes(3072, 5);  // candidates start on a sector boundary
    image.insert(image.end(), jpeg.begin(), jpeg.end());
    image = WithTail(image);
    const FileOutcome out = AnalyseImage(*types.jpeg, image, 3072);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.goodEnd, jpeg.size());
    EXPECT_EQ(out.extendedTo, jpeg.size());
}

// A picture in two pieces with two clusters of other data between them: with the jump in the run map it is
// verified to its end; without it the trusted part ends exactly at the break, where reconstruction starts.
TEST(JpegAnalysis, FragmentedPicture)
{
    JpegTypes types;
    JpegOptions o;
    o.width = 320;
    o.height = 240;
    const std::vector<uint8_t> jpeg = MakeJpeg(o);
    ASSERT_GT(jpeg.size(), 12000u);
    std::vector<uint8_t> image(jpeg.begin(), jpeg.begin() + 8192);
    const std::vector<uint8_t> other = RandomBytes(8192, 77);
    image.insert(image.end(), other.begin(), other.end());
    image.insert(image.end(), jpeg.begin() + 8192, jpeg.end());
    image = WithTail(image);
    TempDir dir;
    WriteBytes(dir.File("frag.bin"), image);
    CFileEx reader;
    ASSERT_TRUE(reader.Open(FromUtf8(dir.File("frag.bin")), CFile::modeRead | CFile::typeBinary, nullptr));
    {
        CRunMap runMap = {{15, 32}};  // after sector 15 the picture goes on at sector 32
        CVirtualFile file;
        ASSERT_TRUE(file.Open(&reader, 0, &runMap, 512, 8, nullptr, false));
        EXPECT_EQ(types.jpeg->Analyse(file), 1);
        EXPECT_EQ(file.GetResult().uGoodEnd, jpeg.size());
        EXPECT_EQ(file.GetResult().uExtendedTo, jpeg.size());
        EXPECT_EQ(file.GetTrustedSectors(), file.GetSourceSectors());
    }
    {
        CRunMap runMap;
        CVirtualFile file;
        ASSERT_TRUE(file.Open(&reader, 0, &runMap, 512, 8, nullptr, false));
        EXPECT_EQ(types.jpeg->Analyse(file), 0);
        EXPECT_EQ(file.GetTrustedSectors(), 16u);
    }
}

// A cut file: the analysis verifies what its structure supports and marks the fault at the cut. The cuts
// fall on sector boundaries (an image file ends on one) but not on cluster boundaries.
TEST(JpegAnalysis, CutFilesAreMarkedBadAtTheCut)
{
    JpegTypes types;
    JpegOptions big;
    big.width = 200;
    big.height = 150;
    JpegOptions progressive = big;
    progressive.progressive = true;
    JpegOptions arithmetic = big;
    arithmetic.arithmetic = true;
    JpegOptions camera = Camera();
    camera.width = 200;
    camera.height = 150;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {{"baseline", MakeJpeg(big)},
                 {"progressive", MakeJpeg(progressive)},
                 {"arithmetic", MakeJpeg(arithmetic)},
                 {"camera", MakeJpeg(camera)}};
    for (const auto& f : files) {
        int cuts = 0;
        for (size_t cut = 512; cut + 2 < f.bytes.size(); cut += 512) {
            if (cut % 4096 == 0)
                continue;
            ++cuts;
            SCOPED_TRACE(std::string(f.name) + " cut at " + std::to_string(cut));
            const std::vector<uint8_t> part(f.bytes.begin(), f.bytes.begin() + static_cast<ptrdiff_t>(cut));
            const MemoryOutcome mem = AnalyseMemory(part);
            EXPECT_EQ(mem.result, 0);
            ASSERT_TRUE(mem.hasBad);
            // The bad mark lies at the cut: the missing bytes of a segment from the cut on, or the 5 bytes
            // around the place where the entropy-coded data ran out.
            EXPECT_TRUE(mem.badPos == cut || mem.BadCovers(cut)) << mem.badPos << "+" << mem.badLen;
            EXPECT_LE(mem.goodEnd, cut);
            // Through the analysis file the trusted length ends in the cluster that holds the cut.
            const FileOutcome out = AnalyseImage(*types.jpeg, part);
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.goodEnd, mem.goodEnd);
            EXPECT_GE(out.trustedSectors, cut / 4096 * 8);
            EXPECT_LE(out.trustedSectors, (cut / 4096 + 1) * 8);
        }
        EXPECT_GE(cuts, 8) << f.name;
    }
}

// Inside entropy-coded data the decoder consumes, and marks good, exactly the bytes before the cut: the
// look-ahead of its bit reader never shows in positions or marks.
TEST(JpegAnalysis, CutsInsideScanDataEndTheGoodPartExactlyAtTheCut)
{
    JpegOptions baseline;
    baseline.width = 120;
    baseline.height = 90;
    JpegOptions progressive = baseline;
    progressive.progressive = true;
    JpegOptions restarts = baseline;
    restarts.restartInterval = 5;
    for (const JpegOptions& o : {baseline, progressive, restarts}) {
        const std::vector<uint8_t> file = MakeJpeg(o);
        // The byte ranges of entropy-coded data: from the end of each scan header to the next marker that
        // is not a restart marker.
        std::vector<std::pair<size_t, size_t>> scans;
        for (size_t sos = FindMarker(file, 0xDA); sos != std::string::npos; sos = FindMarker(file, 0xDA, sos + 2)) {
            const size_t begin = sos + 2 + Be16At(file, sos + 2);
            size_t end = begin;
            while (end + 1 < file.size() &&
                   !(file[end] == 0xFF && file[end + 1] != 0 && (file[end + 1] < 0xD0 || file[end + 1] > 0xD7)))
                ++end;
            scans.emplace_back(begin, end);
            sos = end - 2;
        }
        ASSERT_FALSE(scans.empty());
        int cuts = 0;
        for (const auto& [begin, end] : scans)
            for (size_t cut = begin + 1; cut < end; cut += 37) {
                // A cut inside a restart marker is a cut of a marker, not of data.
                if ((file[cut - 1] == 0xFF && file[cut] >= 0xD0 && file[cut] <= 0xD7) ||
                    (cut >= 2 && file[cut - 2] == 0xFF && file[cut - 1] >= 0xD0 && file[cut - 1] <= 0xD7))
                    continue;
                ++cuts;
                const MemoryOutcome mem =
                    AnalyseMemory(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut)));
                ASSERT_EQ(mem.result, 0) << cut;
                ASSERT_EQ(mem.goodEnd, cut) << cut;
                ASSERT_EQ(mem.readEnd, cut) << cut;
                ASSERT_TRUE(mem.BadCovers(cut)) << cut << ": " << mem.badPos << "+" << mem.badLen;
            }
        EXPECT_GT(cuts, 50);
    }
}

// One good baseline file, patched: each patch with the reason the analysis must refuse the file and the
// offset of the first byte it must mark bad.
TEST(JpegAnalysis, CorruptionsAreMarkedWhereTheFaultIs)
{
    JpegOptions o;
    o.restartInterval = 2;
    const std::vector<uint8_t> good = MakeJpeg(o);
    const size_t app0 = FindMarker(good, 0xE0);
    const size_t dqt = FindMarker(good, 0xDB);
    const size_t dht = FindMarker(good, 0xC4);
    const size_t sof = FindMarker(good, 0xC0);
    const size_t sos = FindMarker(good, 0xDA);
    const size_t rst1 = FindMarker(good, 0xD1, sos);
    const size_t eoi = FindLastMarker(good, 0xD9);
    ASSERT_NE(rst1, std::string::npos);
    const size_t data = sos + 2 + Be16At(good, sos + 2);
    // A byte well inside the first restart interval's data that is neither FF nor after FF.
    size_t inside = data + 20;
    while (good[inside] == 0xFF || good[inside - 1] == 0xFF || good[inside + 1] == 0xFF)
        ++inside;
    struct Patch {
        const char* reason;
        size_t at;
        std::vector<uint8_t> bytes;
        size_t bad;  // first byte marked bad
    };
    const Patch patches[] = {
        {"SOI damaged", 1, {0xD7}, 0},
        {"JFIF major version 2", app0 + 9, {2}, app0 + 9},
        {"JFIF density units 3", app0 + 11, {3}, app0 + 11},
        {"DQT shorter than one table", dqt + 2, {0, 66}, dqt + 2},
        {"DQT table number 4", dqt + 4, {0x04}, dqt + 4},
        {"DQT entry 0", dqt + 10, {0}, dqt + 10},
        {"DHT class 2", dht + 4, {0x20}, dht + 4},
        // The counts keep their sum, so the symbols still fit the segment.
        {"DHT three codes of length 1", dht + 5, {3, 1, 2}, dht + 5},
        {"DHT table without codes", dht + 5, std::vector<uint8_t>(16, 0), dht + 5},
        {"DHT symbol listed twice", dht + 22, {0}, dht + 22},
        {"baseline frame of 12 bits", sof + 4, {12}, sof + 4},
        {"frame of 0 samples per line", sof + 7, {0, 0}, sof + 7},
        {"frame with two components", sof + 9, {2}, sof + 9},
        {"component sampling 5x1", sof + 11, {0x51}, sof + 11},
        {"scan naming a component twice", sos + 7, {1}, sos + 7},
        {"scan naming an unknown component", sos + 5, {9}, sos + 5},
        {"baseline scan with Ss 1", sos + 11, {1}, sos + 11},
        {"marker inside the entropy-coded data", inside, {0xFF, 0xD9}, inside},
        {"restart marker out of sequence", rst1 + 1, {0xD5}, rst1},
        {"EOI replaced", eoi, {0x00, 0x00}, eoi},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.reason);
        std::vector<uint8_t> bytes = good;
        std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(p.at));
        const MemoryOutcome mem = AnalyseMemory(bytes);
        EXPECT_EQ(mem.result, 0);
        ASSERT_TRUE(mem.hasBad);
        EXPECT_TRUE(mem.badPos == p.bad || mem.BadCovers(p.bad)) << mem.badPos << "+" << mem.badLen;
        EXPECT_LE(mem.goodEnd, std::max<uint64_t>(p.bad + 2, 4));
    }
}

TEST(JpegAnalysis, MissingEndOfImage)
{
    JpegTypes types;
    const std::vector<uint8_t> good = MakeJpeg({});
    const std::vector<uint8_t> cut(good.begin(), good.end() - 2);
    // The source ends where EOI was expected: the two missing bytes are marked bad.
    const MemoryOutcome mem = AnalyseMemory(cut);
    EXPECT_EQ(mem.result, 0);
    EXPECT_EQ(mem.badPos, cut.size());
    EXPECT_EQ(mem.goodEnd, cut.size());
    // Followed by other data instead: its first two bytes, where EOI should be, are marked bad.
    const MemoryOutcome tail = AnalyseMemory(WithTail(cut));
    EXPECT_EQ(tail.result, 0);
    EXPECT_EQ(tail.badPos, cut.size());
    EXPECT_EQ(tail.badLen, 2u);
    const FileOutcome out = AnalyseImage(*types.jpeg, WithTail(cut));
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.goodEnd, cut.size());
    EXPECT_LE(out.trustedSectors, (cut.size() / 4096 + 1) * 8);
}

// Erased flash reads as FF: a run of fill bytes before a marker is followed only so far.
TEST(JpegAnalysis, LongRunsOfFillBytesEndTheWalk)
{
    const std::vector<uint8_t> jpeg = MakeJpeg({});
    const size_t dqt = FindMarker(jpeg, 0xDB);
    const std::vector<uint8_t> head(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(dqt));
    // A few fill bytes are fine.
    const MemoryOutcome some = AnalyseMemory(Concat({head, std::vector<uint8_t>(100, 0xFF),
                                                     std::vector<uint8_t>(jpeg.begin() + static_cast<ptrdiff_t>(dqt), jpeg.end())}));
    EXPECT_EQ(some.result, 1);
    // A whole erased area after the header is not walked to its end.
    const std::vector<uint8_t> erased = Concat({head, std::vector<uint8_t>(1 << 20, 0xFF)});
    const MemoryOutcome mem = AnalyseMemory(erased);
    EXPECT_EQ(mem.result, 0);
    EXPECT_TRUE(mem.hasBad);
    EXPECT_LT(mem.readEnd, head.size() + kJPEGTolerances.maxFillBytes + 16);
    EXPECT_EQ(mem.badPos, mem.readEnd);
}

// SPIFF and hierarchical files are measured segment by segment and scan by scan to their EOI.
TEST(JpegAnalysis, SpiffAndHierarchicalFilesAreMeasuredToTheirEnd)
{
    JpegTypes types;
    const std::vector<uint8_t> spiff = MakeSpiff();
    FileOutcome out = AnalyseImage(*types.jpeg, WithTail(spiff));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.variant, types.jpeg->m_nVarSPIFF);
    EXPECT_EQ(out.goodEnd, spiff.size());
    EXPECT_EQ(out.extendedTo, spiff.size());
    // The signature alone is not a picture.
    const MemoryOutcome bare = AnalyseMemory({0xFF, 0xD8, 0xFF, 0xE8});
    EXPECT_EQ(bare.result, 0);
    EXPECT_EQ(bare.variant, kSpiff);
    EXPECT_TRUE(bare.BadCovers(4));

    const std::vector<uint8_t> file = MakeHierarchical();
    out = AnalyseImage(*types.jpeg, WithTail(file));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.variant, types.jpeg->m_nVarStrictJFIF2);
    EXPECT_EQ(out.goodEnd, file.size());
    EXPECT_EQ(out.extendedTo, file.size());
    // Cut inside its differential frame's scan: bad where the data ends.
    const std::vector<uint8_t> cut(file.begin(), file.end() - 4);
    MemoryOutcome mem = AnalyseMemory(cut);
    EXPECT_EQ(mem.result, 0);
    EXPECT_TRUE(mem.BadCovers(cut.size()));
    // A reserved marker where a segment should be.
    std::vector<uint8_t> broken = file;
    const size_t exp = FindMarker(broken, 0xDF);
    broken[exp + 1] = 0x02;
    mem = AnalyseMemory(broken);
    EXPECT_EQ(mem.result, 0);
    EXPECT_EQ(mem.badPos, exp);
    // With an APP1 before the frame the variant is not strict.
    std::vector<uint8_t> withApp1 = file;
    const std::vector<uint8_t> app1 = Segment(0xE1, {'x', 'm', 'p'});
    withApp1.insert(withApp1.begin() + 20, app1.begin(), app1.end());
    mem = AnalyseMemory(withApp1);
    EXPECT_EQ(mem.variant, kLoose2);
    EXPECT_EQ(mem.result, 1);
    EXPECT_EQ(mem.goodEnd, withApp1.size());
}

TEST(JpegAnalysis, CommentsBeforeJFIFGiveTheLooseVariant)
{
    const std::vector<uint8_t> jpeg = MakeJpeg({});
    std::vector<uint8_t> file = {0xFF, 0xD8};
    const std::vector<uint8_t> com = Segment(0xFE, std::vector<uint8_t>(700, 'c'));
    file.insert(file.end(), com.begin(), com.end());
    file.insert(file.end(), com.begin(), com.end());
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    const MemoryOutcome mem = AnalyseMemory(file);
    EXPECT_EQ(mem.result, 1);
    EXPECT_EQ(mem.variant, kLoose1);
    EXPECT_EQ(mem.goodEnd, file.size());
    // SOI then a scan header or an end of image: refused at that marker.
    for (const uint8_t code : {0xDA, 0xD9, 0xD0}) {
        std::vector<uint8_t> bad = {0xFF, 0xD8, 0xFF, code, 0, 8};
        bad.insert(bad.end(), jpeg.begin() + 2, jpeg.end());
        const MemoryOutcome refused = AnalyseMemory(bad);
        EXPECT_EQ(refused.result, 0) << int{code};
        EXPECT_EQ(refused.badPos, 2u);
        EXPECT_EQ(refused.badLen, 2u);
    }
}

// Each tolerance of the table is what lets its kind of file through: the walk with the default table
// accepts it, the walk with that one entry switched off refuses it.
TEST(JpegAnalysis, EachToleranceOfTheTableIsConsulted)
{
    auto walk = [](const std::vector<uint8_t>& file, const TJPEGTolerances& tolerances) {
        CMemoryAnalysisSource src(file);
        const TJPEGVariants variants;
        return CJPEGWalker(src, variants, true, tolerances).Analyse();
    };
    const std::vector<uint8_t> jfif = MakeJpeg({});
    const std::vector<uint8_t> comment = Concat({{0xFF, 0xD8}, Segment(0xFE, std::vector<uint8_t>(20, 'c')),
                                                 std::vector<uint8_t>(jfif.begin() + 2, jfif.end())});
    JpegOptions headerless;
    headerless.jfif = false;
    JpegOptions edited = Camera();
    edited.progressive = true;
    JpegOptions xmp;
    const std::string packet = "http://ns.adobe.com/xap/1.0/";
    xmp.app1 = {std::vector<uint8_t>(packet.begin(), packet.end() + 1)};
    const std::vector<ToleranceCase<TJPEGTolerances>> cases = {
        {"comment before the JFIF header", comment, &TJPEGTolerances::commentsBeforeJFIF},
        {"tables right after SOI", MakeJpeg(headerless), &TJPEGTolerances::headerlessFiles},
        {"progressive frame under a camera's Exif segment", MakeJpeg(edited), &TJPEGTolerances::editedExifFrames},
        {"XMP in an APP1", MakeJpeg(xmp), &TJPEGTolerances::otherAPP1},
    };
    for (const auto& c : cases) ASSERT_FALSE(c.file.empty()) << c.what;
    ExpectEachToleranceConsulted(cases, kJPEGTolerances, walk);
}

TEST(JpegAnalysis, CameraFiles)
{
    // Progressive and arithmetic Exif files get the walk of their frame type, to their end; a damaged
    // progressive scan is found as in any other progressive file.
    JpegOptions o = Camera();
    o.progressive = true;
    const std::vector<uint8_t> progressive = MakeJpeg(o);
    MemoryOutcome mem = AnalyseMemory(progressive);
    EXPECT_EQ(mem.result, 1);
    EXPECT_EQ(mem.variant, kExif);
    EXPECT_EQ(mem.goodEnd, progressive.size());
    EXPECT_EQ(mem.readEnd, progressive.size());
    std::vector<uint8_t> damaged = progressive;
    const size_t sos = FindLastMarker(damaged, 0xDA);
    damaged[sos + 5] = 0x77;  // a selector of no frame component
    mem = AnalyseMemory(damaged);
    EXPECT_EQ(mem.result, 0);
    EXPECT_EQ(mem.badPos, sos + 5);
    o = Camera();
    o.arithmetic = true;
    const std::vector<uint8_t> arithmetic = MakeJpeg(o);
    mem = AnalyseMemory(arithmetic);
    EXPECT_EQ(mem.result, 1);
    EXPECT_EQ(mem.goodEnd, arithmetic.size());
    // An APP1 that is not Exif first (an XMP packet): the camera walk runs and reports the Exif variant.
    o = Camera();
    o.app1 = {{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', 0}};
    mem = AnalyseMemory(MakeJpeg(o));
    EXPECT_EQ(mem.result, 1);
    EXPECT_EQ(mem.variant, kExif);
    // A greyscale Exif file is no camera frame of three components: it gets the walk of its frame and is
    // verified to its end, not refused at the component count.
    o = Camera();
    o.components = 1;
    const std::vector<uint8_t> grey = MakeJpeg(o);
    mem = AnalyseMemory(grey);
    EXPECT_EQ(mem.result, 1);
    EXPECT_EQ(mem.goodEnd, grey.size());
    EXPECT_FALSE(mem.hasBad);
    // A bad FPXR version, and an Exif header with no byte order.
    std::vector<uint8_t> bytes = MakeJpeg(Camera());
    const size_t app2 = FindMarker(bytes, 0xE2);
    bytes[app2 + 9] = 1;
    mem = AnalyseMemory(bytes);
    EXPECT_EQ(mem.result, 0);
    EXPECT_EQ(mem.badPos, app2 + 9);
    bytes = MakeJpeg(Camera());
    bytes[12] = 'X';
    mem = AnalyseMemory(bytes);
    EXPECT_EQ(mem.result, 0);
    EXPECT_EQ(mem.badPos, 12u);
    EXPECT_EQ(mem.badLen, 2u);
}

TEST(JpegAnalysis, JFXXExtensionsInsideTheWalk)
{
    const std::vector<uint8_t> jpeg = MakeJpeg({});
    const size_t dqt = FindMarker(jpeg, 0xDB);
    const auto withApp0 = [&](const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> file(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(dqt));
        const std::vector<uint8_t> seg = Segment(0xE0, payload);
        file.insert(file.end(), seg.begin(), seg.end());
        file.insert(file.end(), jpeg.begin() + static_cast<ptrdiff_t>(dqt), jpeg.end());
        return file;
    };
    // A one-byte-per-pixel thumbnail of 2 x 3: 778 + 6 bytes.
    std::vector<uint8_t> palette = {'J', 'F', 'X', 'X', 0, 0x11, 2, 3};
    palette.resize(784 - 2, 7);
    EXPECT_EQ(AnalyseMemory(withApp0(palette)).result, 1);
    // Its length does not fit the thumbnail size: refused at the width byte.
    std::vector<uint8_t> wrong = palette;
    wrong[7] = 4;
    const MemoryOutcome mem = AnalyseMemory(withApp0(wrong));
    EXPECT_EQ(mem.result, 0);
    EXPECT_EQ(mem.badPos, dqt + 10);
    // An unknown extension code.
    std::vector<uint8_t> unknown = {'J', 'F', 'X', 'X', 0, 0x12, 0, 0};
    EXPECT_EQ(AnalyseMemory(withApp0(unknown)).badPos, dqt + 9);
    // A JPEG-compressed thumbnail is skipped as it is.
    std::vector<uint8_t> compressed = {'J', 'F', 'X', 'X', 0, 0x10, 0xFF, 0xD8, 1, 2, 3};
    EXPECT_EQ(AnalyseMemory(withApp0(compressed)).result, 1);
}

TEST(JpegAnalysis, IdentifyResetsAndAnalyses)
{
    JpegTypes types;
    const std::vector<uint8_t> jpeg = MakeJpeg(Camera());
    TempDir dir;
    WriteBytes(dir.File("a.jpg"), WithTail(jpeg));
    CFileEx reader;
    ASSERT_TRUE(reader.Open(FromUtf8(dir.File("a.jpg")), CFile::modeRead | CFile::typeBinary, nullptr));
    CRunMap runMap;
    CVirtualFile file;
    ASSERT_TRUE(file.Open(&reader, 0, &runMap, 512, 8, nullptr, false));
    file.SetVariant(77);
    EXPECT_EQ(types.jpeg->Identify(file), 1);
    EXPECT_EQ(file.GetAttributes().m_nVariant, types.jpeg->m_nVarExif);
    EXPECT_EQ(file.GetResult().uGoodEnd, jpeg.size());
}

TEST(JpegAnalysis, Registration)
{
    JpegTypes types;
    const CJPEGFileType2& t = *types.jpeg;
    EXPECT_EQ(t.m_strExtensions, u"JPG;JPEG;JFIF;");
    EXPECT_EQ(t.m_strDefaultExt, u".JPG");
    EXPECT_EQ(t.m_nDefaultVariant, t.m_nVarStrictJFIF1);
    EXPECT_FALSE(t.m_bSystemStructure);
    EXPECT_EQ(t.m_nFixedSize, 0u);
    ASSERT_EQ(types.m_arrVariants.size(), 6u);
    EXPECT_EQ(types.m_arrVariants[t.m_nVarExif].description, u"EXIF based on JPEG baseline compression procedure");
    EXPECT_EQ(types.m_arrSubtypes[t.m_nSubtype].category, kCategoryPictures);
    EXPECT_EQ(*types.m_arrSubtypes[t.m_nSubtype].name, u"JPEG");
}

}  // namespace
}  // namespace kvt::test

namespace kvt::test {
namespace {

// Damaged and random candidates of every kind: the analysis ends, stays inside the candidate and never
// claims more than it read.
TEST(JpegAnalysis, MutatedCandidatesStayInBounds)
{
    JpegOptions progressive;
    progressive.progressive = true;
    JpegOptions arithmetic;
    arithmetic.arithmetic = true;
    arithmetic.progressive = true;
    JpegOptions camera;
    camera.jfif = false;
    camera.app1 = {ExifPayload()};
    HandLossless lossless;
    lossless.components = {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    HandArithLossless arithLossless;
    HandSequential dnl;
    dnl.dnl = true;
    const std::vector<std::vector<uint8_t>> originals = {
        MakeJpeg({}),          MakeJpeg(progressive),          MakeJpeg(arithmetic),
        MakeJpeg(camera),      MakeHandLossless(lossless),     MakeHandArithLossless(arithLossless),
        MakeHandSequential(dnl), MakeHandArithSequential({64, 24, true, 0}),
    };
    uint32_t state = 12345;
    const auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int verified = 0, refused = 0;
    for (const auto& original : originals) {
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> bytes = original;
            const int flips = 1 + static_cast<int>(next() % 4);
            for (int f = 0; f < flips; ++f) {
                const size_t at = 2 + next() % (bytes.size() - 2);
                bytes[at] = (round % 3 == 0) ? static_cast<uint8_t>(next()) : static_cast<uint8_t>(bytes[at] ^ (1u << (next() % 8)));
            }
            if (round % 5 == 4)
                bytes.resize(2 + next() % (bytes.size() - 2));
            const MemoryOutcome mem = AnalyseMemory(bytes);
            ASSERT_TRUE(mem.result == 0 || mem.result == 1);
            ASSERT_LE(mem.goodEnd, bytes.size());
            ASSERT_LE(mem.readEnd, bytes.size());
            if (mem.hasBad) {
                ASSERT_LT(mem.badPos, bytes.size() + 2);
            }
            (mem.result == 1 ? verified : refused) += 1;
        }
    }
    EXPECT_GT(refused, 300);
    // Random bytes behind a valid start.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const std::vector<uint8_t> bytes = Concat({{0xFF, 0xD8}, JfifSegment(), RandomBytes(3000, seed)});
        const MemoryOutcome mem = AnalyseMemory(bytes);
        EXPECT_EQ(mem.result, 0);
        EXPECT_TRUE(mem.hasBad);
        EXPECT_LE(mem.goodEnd, bytes.size());
    }
}

}  // namespace
}  // namespace kvt::test

namespace kvt::test {
namespace {

// The decoders take the data ahead of need, a sector at a time, and settle most codes with one look-up in
// bytes they hold; where a sector ends, a byte is FF or a code is long, they go bit by bit. With one-byte
// sectors almost everything goes bit by bit. However the input arrives, every candidate (sound, damaged,
// cut, continued by foreign data) must get the same result, the same marks in the same order and the same
// read end.
TEST(JpegAnalysis, ResultsDoNotDependOnHowTheInputArrives)
{
    struct Seen {
        int result;
        uint64_t readEnd;
        int variant;
        std::vector<CMemoryAnalysisSource::TMark> marks;
    };
    const auto analyse = [](const std::vector<uint8_t>& bytes, uint32_t sector) {
        CMemoryAnalysisSource src(bytes, sector);
        const TJPEGVariants variants;
        CJPEGWalker walker(src, variants);
        const int result = walker.Analyse();
        return Seen{result, src.GetReadEnd(), src.GetVariant(), src.GetMarks()};
    };
    uint32_t state = 777;
    const auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int verified = 0, refused = 0;
    for (const Kind& kind : CompleteKinds()) {
        SCOPED_TRACE(kind.name);
        const size_t sos = FindMarker(kind.bytes, 0xDA);
        ASSERT_NE(sos, std::string::npos);
        for (int round = 0; round < 24; ++round) {
            std::vector<uint8_t> bytes = kind.bytes;
            const auto at = [&]() { return sos + next() % (bytes.size() - sos); };
            switch (round % 6) {
            case 1:
                bytes[at()] ^= static_cast<uint8_t>(1u << (next() % 8));
                break;
            case 2:
                bytes[at()] = 0xFF;
                break;
            case 3: {
                static const uint8_t codes[] = {0x00, 0xD0, 0xD9, 0xDC};
                bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at()), {0xFF, codes[next() % 4]});
                break;
            }
            case 4:
                bytes.resize(at());
                break;
            case 5: {
                bytes.resize(at());
                const std::vector<uint8_t> foreign = RandomBytes(600, next());
                bytes.insert(bytes.end(), foreign.begin(), foreign.end());
                break;
            }
            default:
                break;  // the sound file
            }
            const Seen whole = analyse(bytes, 512);
            (whole.result == 1 ? verified : refused) += 1;
            for (const uint32_t sector : {1u, 7u}) {
                const Seen other = analyse(bytes, sector);
                ASSERT_EQ(other.result, whole.result) << "round " << round << ", sector " << sector;
                ASSERT_EQ(other.readEnd, whole.readEnd) << "round " << round << ", sector " << sector;
                ASSERT_EQ(other.variant, whole.variant) << "round " << round << ", sector " << sector;
                ASSERT_EQ(other.marks.size(), whole.marks.size()) << "round " << round << ", sector " << sector;
                for (size_t i = 0; i < whole.marks.size(); ++i) {
                    EXPECT_EQ(other.marks[i].good, whole.marks[i].good) << "mark " << i;
                    EXPECT_EQ(other.marks[i].position, whole.marks[i].position) << "mark " << i;
                    EXPECT_EQ(other.marks[i].length, whole.marks[i].length) << "mark " << i;
                }
            }
        }
    }
    // Both outcomes occur, so the comparison covers decoders that finish and decoders that fail.
    EXPECT_GT(verified, 100);
    EXPECT_GT(refused, 200);
}

}  // namespace
}  // namespace kvt::test

namespace kvt::test {
namespace {

// Everything an analysis leaves in its file that the scan reads afterwards.
struct AnalysisState {
    int result = -1;
    TAnalysisResult record;
    uint64_t firstBad = 0, firstBadEnd = 0, trusted = 0;
    int variant = -2, subtype = -2;

    bool operator==(const AnalysisState& o) const
    {
        return result == o.result && std::memcmp(&record, &o.record, sizeof record) == 0 &&
               firstBad == o.firstBad && firstBadEnd == o.firstBadEnd && trusted == o.trusted &&
               variant == o.variant && subtype == o.subtype;
    }
};

std::ostream& operator<<(std::ostream& os, const AnalysisState& s)
{
    return os << "result " << s.result << ", good end " << s.record.uGoodEnd << ", read to "
              << s.record.uExtendedTo << ", first bad " << s.firstBad << "-" << s.firstBadEnd << ", trusted "
              << s.trusted << ", variant " << s.variant;
}

// Analyses `image` as the rebuild of a split file does, with `points` (may be null) offered from `sharedBelow`.
AnalysisState AnalyseWithPoints(CJPEGFileType2& type, const std::vector<uint8_t>& image, CResumePoints* points,
                                uint64_t sharedBelow)
{
    TempDir dir;
    WriteBytes(dir.File("image.bin"), image);
    CFileEx reader;
    AnalysisState out;
    if (!reader.Open(FromUtf8(dir.File("image.bin")), CFile::modeRead | CFile::typeBinary, nullptr)) {
        ADD_FAILURE() << "cannot open the image";
        return out;
    }
    CRunMap runMap;
    CVirtualFile file;
    if (!file.Open(&reader, 0, &runMap, 512, 8, nullptr, false)) {
        ADD_FAILURE() << "virtual file does not open";
        return out;
    }
    if (points != nullptr) points->Begin(sharedBelow);
    file.SetResumePoints(points);
    out.result = type.Analyse(file);
    out.record = file.GetResult();
    out.firstBad = file.GetFirstBad();
    out.firstBadEnd = file.GetFirstBadEnd();
    out.trusted = file.GetTrustedSectors();
    out.variant = file.GetAttributes().m_nVariant;
    out.subtype = file.GetAttributes().m_nSubtype;
    return out;
}

// A split picture's rebuild analyses it once per continuation tried, going on from the decoder states that
// the analysis of the broken file saved before the break. For pictures libjpeg, ImageMagick and PIL wrote
// (sequential scans with and without restart markers, colour and grey, several samplings, optimised tables;
// progressive ones, whose walk goes on at a scan), each cut at a cluster boundary: the broken file (random data
// after the cut) is analysed first, then the right continuation and a later part of the same picture are
// tried; each try gets exactly the analysis a fresh decoding gives, and went on from a saved state (a row of
// blocks, a scan) wherever one lay before the cut.
TEST(JpegAnalysis, ChecksGoingOnFromSavedStatesMatchFreshOnes)
{
    JpegTypes types;
    struct Case {
        std::string name;
        std::vector<uint8_t> jpeg;
    };
    std::vector<Case> cases;
    const auto libjpeg = [&](const char* name, JpegOptions o, int width, int height) {
        o.width = width;
        o.height = height;
        cases.push_back({name, MakeJpeg(o)});
    };
    JpegOptions o;
    o.quality = 92;
    libjpeg("libjpeg 4:2:0", o, 480, 320);
    o.restartInterval = 7;
    libjpeg("libjpeg 4:2:0, restart every 7 MCUs", o, 480, 320);
    o = {};
    o.components = 1;
    o.optimize = true;
    libjpeg("libjpeg grey, optimised tables", o, 400, 300);
    o = {};
    o.lumaH = o.lumaV = 1;
    o.restartInterval = 40;
    o.quality = 97;
    libjpeg("libjpeg 4:4:4, restart every 40 MCUs", o, 300, 260);
    o = Camera();
    o.lumaV = 1;
    libjpeg("libjpeg Exif 4:2:2", o, 360, 240);
    o = {};
    o.quality = 95;
    o.progressive = true;
    libjpeg("libjpeg progressive", o, 480, 360);
    o.components = 1;
    o.restartInterval = 30;
    libjpeg("libjpeg progressive grey, restart every 30 MCUs", o, 480, 360);
    // The same kinds of file as other encoders write them: ImageMagick's baseline and progressive pictures,
    // PIL's optimised progressive one without subsampling.
    TempDir dir;
    const std::string plasma = "/usr/bin/convert -seed 5 -size 480x320 plasma:fractal -quality 92 ";
    for (const auto& [name, command] : std::vector<std::pair<std::string, std::string>>{
             {"ImageMagick baseline", plasma + ShellQuote(dir.File("im.jpg"))},
             {"ImageMagick progressive", plasma + "-interlace JPEG " + ShellQuote(dir.File("im-progressive.jpg"))},
             {"PIL progressive, optimised, 4:4:4",
              "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + dir.File("im.jpg") + "').save('" +
                  dir.File("pil.jpg") + "', quality=95, progressive=True, optimize=True, subsampling=0)\""}}) {
        const ToolRun run = RunTool(command);
        ASSERT_EQ(run.status, 0) << name << ": " << run.output;
    }
    cases.push_back({"ImageMagick baseline", ReadBytes(dir.File("im.jpg"))});
    cases.push_back({"ImageMagick progressive", ReadBytes(dir.File("im-progressive.jpg"))});
    cases.push_back({"PIL progressive, optimised, 4:4:4", ReadBytes(dir.File("pil.jpg"))});

    constexpr uint64_t kCluster = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t>& jpeg = c.jpeg;
        ASSERT_GT(jpeg.size(), 6 * kCluster);
        uint64_t cuts = 0;
        for (uint64_t cut = kCluster; cut < jpeg.size(); cut += kCluster, ++cuts) {
            SCOPED_TRACE(cut);
            const auto continued = [&](std::vector<uint8_t> rest) {
                std::vector<uint8_t> file(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(cut));
                file.insert(file.end(), rest.begin(), rest.end());
                return WithTail(file);
            };
            CResumePoints points;
            const AnalysisState broken =
                AnalyseWithPoints(*types.jpeg, continued(RandomBytes(jpeg.size() - cut, static_cast<uint32_t>(cut))),
                                  &points, 0);
            EXPECT_EQ(broken.result, 0);
            points.Adopt();
            const uint64_t later = std::min<uint64_t>(cut + 2 * kCluster, jpeg.size() - kCluster);
            const std::vector<uint8_t> right(jpeg.begin() + static_cast<ptrdiff_t>(cut), jpeg.end());
            const std::vector<uint8_t> wrong(jpeg.begin() + static_cast<ptrdiff_t>(later), jpeg.end());
            for (const auto* rest : {&right, &wrong}) {
                const std::vector<uint8_t> file = continued(*rest);
                const AnalysisState fresh = AnalyseWithPoints(*types.jpeg, file, nullptr, 0);
                const uint64_t before = points.GetResumes();
                const AnalysisState resumed = AnalyseWithPoints(*types.jpeg, file, &points, cut);
                EXPECT_EQ(resumed, fresh);
                if (rest == &right) {
                    EXPECT_EQ(fresh.result, 1);
                }
                if (cut >= 2 * kCluster) {
                    EXPECT_EQ(points.GetResumes(), before + 1) << "the decoding did not go on from a state";
                }
            }
        }
        EXPECT_GE(cuts, 5u);
    }
}

}  // namespace
}  // namespace kvt::test
