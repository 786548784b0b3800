// JPEG files as image programs, editors and phones write them, made at test time by the real tools
// (ImageMagick, exiftool, PIL, libjpeg) or assembled from their output: files without a JFIF or Exif header,
// Exif files saved by editors, Exif files with other frame types, CMYK and YCCK files, SPIFF and
// hierarchical files, Multi-Picture files whose further images follow the first one's end, and camera files
// whose maker note places a preview after the main image's end. Each is verified to its exact end,
// and found and recovered byte-exact from a raw image and from a quick-formatted FAT card.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "JpegTestKit.h"
#include "interface/QUARMApp.h"
#include "support/RawImage.h"
#include "support/ScanRecorder.h"

namespace kvt::test {
namespace {

constexpr int kLoose1 = 1, kStrict2 = 2, kExif = 4, kSpiff = 5;

// The tools these fixtures need; CI installs them, and a missing one fails the test.
bool HaveTools()
{
    bool ok = true;
    for (const char* tool : {"/usr/bin/convert", "/usr/bin/exiftool", "/usr/bin/python3", "/sbin/mkfs.fat",
                             "/usr/bin/mcopy", "/usr/bin/mmd"})
        if (::access(tool, X_OK) != 0) {
            ADD_FAILURE() << "missing tool " << tool << " (scripts/install-deps installs it)";
            ok = false;
        }
    return ok;
}

// Runs a command; its output goes to `output` when given, else nowhere.
void Sh(const std::string& command, const std::string& output = "/dev/null")
{
    const int rc = std::system((command + " >" + output + " 2>/dev/null").c_str());
    ASSERT_EQ(rc, 0) << command;
}

// The segments of a JPEG between SOI and the first SOS, each with its marker.
std::vector<std::vector<uint8_t>> HeaderSegments(const std::vector<uint8_t>& jpeg, size_t& scanAt)
{
    std::vector<std::vector<uint8_t>> segments;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t length = Be16At(jpeg, at + 2);
        segments.emplace_back(jpeg.begin() + static_cast<ptrdiff_t>(at),
                              jpeg.begin() + static_cast<ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    scanAt = at;
    return segments;
}

// The same file with the segments of marker `code` moved to just after SOI.
std::vector<uint8_t> MovedFirst(const std::vector<uint8_t>& jpeg, uint8_t code)
{
    size_t scanAt = 0;
    const auto segments = HeaderSegments(jpeg, scanAt);
    std::vector<uint8_t> out = {0xFF, 0xD8};
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& s : segments)
            if ((s[1] == code) == (pass == 0))
                out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(scanAt), jpeg.end());
    return out;
}

// The file with `segment` inserted before the first marker `beforeCode` (0: right after SOI).
std::vector<uint8_t> Inserted(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& segment, uint8_t beforeCode)
{
    const size_t at = beforeCode == 0 ? 2 : FindMarker(jpeg, beforeCode);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(at));
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at), jpeg.end());
    return out;
}

// An Adobe APP14 as editors write it (version 100, no flags, transform 1: YCbCr).
std::vector<uint8_t> AdobeSegment()
{
    return Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1});
}

struct RealKind {
    std::string name;
    std::vector<uint8_t> bytes;
    int variant;
    uint8_t secondMarker;  // the marker that follows SOI, as the tool wrote it
};

// Built once: the tools take a while.
const std::vector<RealKind>& RealKinds()
{
    static std::vector<RealKind> kinds;
    static TempDir dir;
    if (!kinds.empty())
        return kinds;
    const auto path = [&](const char* name) { return dir.File(name); };
    const std::string cv = "/usr/bin/convert -seed 3 -size 160x120 plasma:fractal -quality 85 ";
    const std::string strip = "/usr/bin/exiftool -q -overwrite_original -JFIF:all= ";
    Sh(cv + path("plain.jpg") + " && " + strip + path("plain.jpg"));
    const std::vector<uint8_t> plain = ReadBytes(path("plain.jpg"));
    kinds.push_back({"ImageMagick, JFIF removed by exiftool", plain, kLoose1, 0xDB});
    kinds.push_back({"Huffman tables first", MovedFirst(plain, 0xC4), kLoose1, 0xC4});
    kinds.push_back({"frame header first", MovedFirst(plain, 0xC0), kLoose1, 0xC0});
    JpegOptions restart;
    restart.jfif = false;
    restart.restartInterval = 3;
    kinds.push_back({"restart interval first", MovedFirst(MakeJpeg(restart), 0xDD), kLoose1, 0xDD});
    Sh("/usr/bin/python3 -c \"from PIL import Image, ImageCms; "
       "p = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')); "
       "Image.linear_gradient('L').resize((96, 64)).convert('RGB').save('" +
       path("icc.jpg") + "', quality=80, icc_profile=p.tobytes())\" && " + strip + path("icc.jpg"));
    kinds.push_back({"PIL with an ICC profile, JFIF removed", ReadBytes(path("icc.jpg")), kLoose1, 0xE2});
    Sh("cp " + path("plain.jpg") + " " + path("iptc.jpg") + " && /usr/bin/exiftool -q -overwrite_original "
       "-IPTC:Keywords=kvt " + path("iptc.jpg"));
    kinds.push_back({"exiftool IPTC (Photoshop APP13)", ReadBytes(path("iptc.jpg")), kLoose1, 0xED});
    kinds.push_back({"Adobe APP14 first", Inserted(plain, AdobeSegment(), 0), kLoose1, 0xEE});
    Sh("cp " + path("plain.jpg") + " " + path("editor.jpg") + " && /usr/bin/exiftool -q -overwrite_original "
       "-EXIF:Make=KVT -EXIF:Model=Test -XMP:Creator=KVT -IPTC:Keywords=kvt " + path("editor.jpg"));
    kinds.push_back({"editor Exif: Exif, Photoshop, XMP, Adobe", Inserted(ReadBytes(path("editor.jpg")), AdobeSegment(), 0xDB),
                     kExif, 0xE1});
    Sh(cv + "-interlace JPEG " + path("progressive.jpg") + " && " + strip + "-EXIF:Make=KVT " +
       path("progressive.jpg"));
    kinds.push_back({"progressive Exif", ReadBytes(path("progressive.jpg")), kExif, 0xE1});
    // Four-component files: ImageMagick converts CMYK to YCCK (Adobe transform 2), PIL keeps CMYK
    // (transform 0); both start with the Adobe APP14.
    Sh(cv + "-colorspace CMYK " + path("ycck.jpg"));
    kinds.push_back({"ImageMagick CMYK (YCCK, Adobe)", ReadBytes(path("ycck.jpg")), kLoose1, 0xEE});
    Sh(cv + "-colorspace CMYK -interlace JPEG " + path("ycckp.jpg"));
    kinds.push_back({"ImageMagick CMYK, progressive", ReadBytes(path("ycckp.jpg")), kLoose1, 0xEE});
    Sh("/usr/bin/python3 -c \"from PIL import Image; "
       "Image.linear_gradient('L').resize((72, 48)).convert('CMYK').save('" +
       path("cmyk.jpg") + "', quality=80)\"");
    kinds.push_back({"PIL CMYK", ReadBytes(path("cmyk.jpg")), kLoose1, 0xEE});
    Sh("cp " + path("ycck.jpg") + " " + path("ycckexif.jpg") + " && /usr/bin/exiftool -q -overwrite_original "
       "-EXIF:Make=KVT " + path("ycckexif.jpg"));
    kinds.push_back({"CMYK with Exif", ReadBytes(path("ycckexif.jpg")), kExif, 0xE1});
    // Camera files whose maker note places a large preview after the main image's EOI, one per layout.
    Sh("/usr/bin/convert -seed 8 -size 320x240 plasma:fractal -quality 80 " + path("preview.jpg"));
    const std::vector<uint8_t> previewJpeg = ReadBytes(path("preview.jpg"));
    for (const auto& [kind, name] : {std::pair{MakerNoteKind::kPentax, "Pentax"}, {MakerNoteKind::kOlympus, "Olympus"},
                                     {MakerNoteKind::kNikon, "Nikon"}, {MakerNoteKind::kSony, "Sony"}})
        kinds.push_back({std::string("maker-note preview: ") + name, AssembleMakerNotePreview(kind, plain, previewJpeg),
                         kExif, 0xE1});
    // Konica Minolta's DiMAGE cameras write the first byte of their preview's SOI as 02.
    std::vector<uint8_t> damagedPreview = previewJpeg;
    damagedPreview[0] = 0x02;
    kinds.push_back({"maker-note preview: Minolta, its SOI's first byte 02",
                     AssembleMakerNotePreview(MakerNoteKind::kMinolta, plain, damagedPreview), kExif, 0xE1});
    // exiftool stores a preview that does not fit the APP1 after the main image's EOI, and records it in
    // a Pentax maker note that our writer made with an empty preview.
    WriteBytes(path("pentax.jpg"), AssembleMakerNotePreview(MakerNoteKind::kPentax, plain, {}));
    Sh("/usr/bin/convert -seed 9 -size 400x300 plasma:fractal -quality 95 " + path("large.jpg") +
       " && /usr/bin/exiftool -q -overwrite_original -Make=PENTAX '-PreviewImage<=" + path("large.jpg") + "' " +
       path("pentax.jpg"));
    const std::vector<uint8_t> exiftoolPentax = ReadBytes(path("pentax.jpg"));
    EXPECT_GT(exiftoolPentax.size(), FindMarker(exiftoolPentax, 0xD9) + 2 + 65536);  // the preview is past the EOI
    kinds.push_back({"maker-note preview written by exiftool (Pentax)", exiftoolPentax, kExif, 0xE1});
    JpegOptions arith;
    arith.jfif = false;
    arith.arithmetic = true;
    arith.app1 = {ExifPayload()};
    kinds.push_back({"arithmetic Exif", MakeJpeg(arith), kExif, 0xE1});
    kinds.push_back({"SPIFF", MakeSpiff(), kSpiff, 0xE8});
    kinds.push_back({"hierarchical", MakeHierarchical(), kStrict2, 0xE0});
    // A phone-style Multi-Picture file: an Exif first image with the index, a preview after its EOI.
    Sh("cp " + path("plain.jpg") + " " + path("first.jpg") + " && /usr/bin/exiftool -q -overwrite_original "
       "-EXIF:Make=KVT " + path("first.jpg"));
    const std::vector<uint8_t> first = ReadBytes(path("first.jpg"));
    JpegOptions preview;
    preview.jfif = false;
    preview.width = 40;
    preview.height = 30;
    preview.seed = 5;
    const std::vector<uint8_t> second = Inserted(MakeJpeg(preview), Segment(0xE2, MpfAttributePayload()), 0);
    const std::vector<uint8_t> mpf = AssembleMpf(first, 4 + Be16At(first, 4), {second});
    kinds.push_back({"Multi-Picture: Exif image and preview", mpf, kExif, 0xE1});
    WriteBytes(path("mpf.jpg"), mpf);
    // exiftool reads our index as the format defines it and finds the preview where we put it.
    Sh("/usr/bin/exiftool -b -MPImage2:PreviewImage " + path("mpf.jpg"), path("mpf2.jpg"));
    EXPECT_EQ(ReadBytes(path("mpf2.jpg")), second);
    return kinds;
}

TEST(JpegRealFiles, EveryKindIsVerifiedToItsExactEnd)
{
    if (!HaveTools())
        return;
    JpegTypes types;
    for (const RealKind& kind : RealKinds()) {
        SCOPED_TRACE(kind.name);
        ASSERT_GT(kind.bytes.size(), 4u);
        EXPECT_EQ(kind.bytes[3], kind.secondMarker);  // the fixture is the kind it claims to be
        EXPECT_EQ(CJPEGUtils1::JudgeStart(kind.bytes.data(), std::min<size_t>(kind.bytes.size(), CJPEGUtils1::kQuickReadSize)), 0);
        const MemoryOutcome mem = AnalyseMemory(WithTail(kind.bytes));
        EXPECT_EQ(mem.result, 1);
        EXPECT_EQ(mem.variant, kind.variant);
        EXPECT_FALSE(mem.hasBad) << mem.badPos;
        EXPECT_EQ(mem.goodEnd, kind.bytes.size());
        EXPECT_EQ(mem.readEnd, kind.bytes.size());
    }
}

// The further images of a Multi-Picture file are checked as JPEGs; a damaged index entry is not followed.
TEST(JpegRealFiles, MultiPictureIndexCases)
{
    if (!HaveTools())
        return;
    const std::vector<uint8_t>& mpf = RealKinds().back().bytes;
    const size_t firstEnd = FindMarker(mpf, 0xD9) + 2;
    const size_t index = FindMarker(mpf, 0xE2);
    ASSERT_LT(firstEnd, mpf.size());
    // The preview cut short: the first image stays good, the fault is at the cut.
    const std::vector<uint8_t> cut(mpf.begin(), mpf.end() - 30);
    MemoryOutcome mem = AnalyseMemory(cut);
    EXPECT_EQ(mem.result, 0);
    EXPECT_GE(mem.goodEnd, firstEnd);
    EXPECT_TRUE(mem.BadCovers(cut.size()));
    // The preview overwritten by other data: its entry names no picture any more, and the file ends at the
    // first image's EOI with nothing marked bad.
    std::vector<uint8_t> overwritten = mpf;
    std::fill(overwritten.begin() + static_cast<ptrdiff_t>(firstEnd), overwritten.end(), 0x5A);
    mem = AnalyseMemory(overwritten);
    EXPECT_EQ(mem.result, 1);
    EXPECT_EQ(mem.readEnd, firstEnd);
    EXPECT_FALSE(mem.hasBad);
    // An entry pointing back into the first image, far beyond it, or (within reach) at bytes that hold no
    // SOI: the file ends at the first EOI, and nothing past it is read into the file.
    const size_t entry2 = index + 8 + 50 + 16;  // second MP entry: attributes, size, offset
    const uint32_t base = static_cast<uint32_t>(index + 8);
    for (const uint32_t offset : {4u, 0x7FFFFFF0u, static_cast<uint32_t>(firstEnd + 7) - base, (6u << 20) - base}) {
        std::vector<uint8_t> damaged = mpf;
        for (int b = 0; b < 4; ++b)
            damaged[entry2 + 8 + b] = static_cast<uint8_t>(offset >> (8 * b));
        mem = AnalyseMemory(damaged);
        EXPECT_EQ(mem.result, 1) << offset;
        EXPECT_EQ(mem.readEnd, firstEnd) << offset;
    }
    // Every truncation of the index payload is read within its bounds.
    const size_t payloadAt = index + 8;
    const size_t payloadSize = Be16At(mpf, index + 2) - 6u;
    for (size_t n = 0; n <= payloadSize; ++n) {
        const std::vector<uint8_t> payload(mpf.begin() + static_cast<ptrdiff_t>(payloadAt),
                                           mpf.begin() + static_cast<ptrdiff_t>(payloadAt + n));
        const auto images = CJPEGWalker::ParseMPIndex(payload.data(), payload.size(), 1000);
        EXPECT_EQ(images.size(), n == payloadSize ? 1u : 0u) << n;
    }
}

const RealKind& KindNamed(const std::string& name)
{
    const auto& kinds = RealKinds();
    const auto it = std::find_if(kinds.begin(), kinds.end(), [&](const RealKind& k) { return k.name == name; });
    EXPECT_NE(it, kinds.end()) << name;
    return it == kinds.end() ? kinds.front() : *it;
}

// A maker-note preview is checked as a JPEG; a pair that no longer points at one is not followed.
TEST(JpegRealFiles, MakerNotePreviewCases)
{
    if (!HaveTools())
        return;
    for (const char* maker : {"Pentax", "Olympus", "Nikon", "Sony"}) {
        SCOPED_TRACE(maker);
        const std::vector<uint8_t>& file = KindNamed(std::string("maker-note preview: ") + maker).bytes;
        const size_t firstEnd = FindMarker(file, 0xD9) + 2;
        ASSERT_LT(firstEnd + 1000, file.size());
        // The preview overwritten by other data: the file ends at the main image's EOI.
        std::vector<uint8_t> overwritten = file;
        std::fill(overwritten.begin() + static_cast<ptrdiff_t>(firstEnd), overwritten.end(), 0x5A);
        MemoryOutcome mem = AnalyseMemory(overwritten);
        EXPECT_EQ(mem.result, 1);
        EXPECT_EQ(mem.readEnd, firstEnd);
        EXPECT_FALSE(mem.hasBad);
        // The preview cut short: the main image stays good, the fault is at the cut.
        const std::vector<uint8_t> cut(file.begin(), file.end() - 500);
        mem = AnalyseMemory(cut);
        EXPECT_EQ(mem.result, 0);
        EXPECT_GE(mem.goodEnd, firstEnd);
        EXPECT_TRUE(mem.BadCovers(cut.size()));
        // The Exif data cut at every length is read within its bounds; whole, it yields the preview.
        const size_t tiffAt = 12, tiffSize = Be16At(file, 4) - 8u;
        for (size_t n = 0; n <= tiffSize; ++n) {
            const std::vector<uint8_t> tiff(file.begin() + tiffAt, file.begin() + static_cast<ptrdiff_t>(tiffAt + n));
            const auto images = CJPEGWalker::ParseMakerNoteImages(tiff.data(), tiff.size(), tiffAt);
            const bool found = std::any_of(images.begin(), images.end(), [&](const TJPEGIndexedImage& i) {
                return i.uStart == firstEnd && i.uSize == file.size() - firstEnd;
            });
            EXPECT_EQ(found, n == tiffSize) << n;
        }
    }
}

// Runs the engine over an image and recovers every found file; returns the recovered files by offset.
std::map<uint64_t, std::vector<uint8_t>> ScanAndRecover(const std::string& image, TempDir& dir,
                                                        std::vector<FoundRecord>& found, uint32_t sectorsPerCluster = 8)
{
    CQUARMApp app;
    ScanRecorder recorder;
    TScanOptionsStruct options = DefaultScanOptions();
    options.dwSecPerCluster = sectorsPerCluster;
    RunScan(app, Wide(image), recorder, &options);
    found = recorder.found;
    std::map<uint64_t, std::vector<uint8_t>> files;
    for (const FoundRecord& f : found) {
        if (f.attributes & 0x10)
            continue;  // folders
        const std::string out = dir.File("out" + std::to_string(f.offset));
        ScanRecorder recovery;
        if (RunRecover(app, Wide(image), {f.offset}, Wide(out + "/"), recovery) != 1)
            continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(out))
            if (e.is_regular_file())
                files[f.offset] = ReadBytes(e.path().string());
    }
    return files;
}

TEST(JpegRealFiles, RecoveredByteExactFromARawImage)
{
    if (!HaveTools())
        return;
    const auto& kinds = RealKinds();
    RawImageBuilder image(uint64_t{2} << 20, 41);
    std::vector<uint64_t> offsets;
    uint64_t at = 8192;
    for (const RealKind& kind : kinds) {
        offsets.push_back(at);
        image.Place(at, kind.bytes);
        at = (at + kind.bytes.size() + 4096 + 4095) / 4096 * 4096;  // random data between the files
    }
    TempDir dir;
    const std::string path = dir.File("raw.img");
    image.Write(path);
    std::vector<FoundRecord> found;
    const auto files = ScanAndRecover(path, dir, found);
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i].name);
        const auto it = std::find_if(found.begin(), found.end(), [&](const FoundRecord& f) { return f.offset == offsets[i]; });
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->size, kinds[i].bytes.size());
        ASSERT_EQ(files.count(offsets[i]), 1u);
        EXPECT_TRUE(files.at(offsets[i]) == kinds[i].bytes);
    }
}

// The kinds copied to a card by mtools, then lost to a quick format: found by content, recovered whole.
TEST(JpegRealFiles, RecoveredFromAQuickFormattedCard)
{
    if (!HaveTools())
        return;
    const auto& kinds = RealKinds();
    TempDir dir;
    const std::string card = dir.File("card.img");
    // 2 KiB clusters, and the scan told so, as a user who knows the card would.
    Sh("/sbin/mkfs.fat -s 4 -C " + card + " 16384");
    Sh("/usr/bin/mmd -i " + card + " ::/DCIM ::/DCIM/100KVT");
    for (size_t i = 0; i < kinds.size(); ++i) {
        const std::string name = dir.File("KVT" + std::to_string(1000 + i) + ".JPG");
        WriteBytes(name, kinds[i].bytes);
        Sh("/usr/bin/mcopy -i " + card + " " + name + " ::/DCIM/100KVT/");
    }
    Sh("/sbin/mkfs.fat -s 4 " + card);
    const std::vector<uint8_t> raw = ReadBytes(card);
    std::vector<FoundRecord> found;
    const auto files = ScanAndRecover(card, dir, found, 4);
    for (const RealKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const auto where = std::search(raw.begin(), raw.end(), kind.bytes.begin(), kind.bytes.end());
        ASSERT_NE(where, raw.end());
        const uint64_t offset = static_cast<uint64_t>(where - raw.begin());
        const auto it = std::find_if(found.begin(), found.end(), [&](const FoundRecord& f) { return f.offset == offset; });
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->size, kind.bytes.size());
        ASSERT_EQ(files.count(offset), 1u);
        EXPECT_TRUE(files.at(offset) == kind.bytes);
    }
}

// An ImageMagick file whose frame leaves its height to a DNL marker after the scan (as some scanners and
// fax programs write): found and recovered byte-exact. The same file cut inside its scan and followed by
// empty space is no longer taken for a picture that runs on to the end of the medium.
TEST(JpegRealFiles, ZeroLineFrameWholeAndCutBeforeEmptySpace)
{
    if (!HaveTools())
        return;
    TempDir dir;
    Sh("/usr/bin/convert -seed 7 -size 256x192 plasma:fractal -quality 85 " + dir.File("dnl.jpg"));
    std::vector<uint8_t> jpeg = ReadBytes(dir.File("dnl.jpg"));
    const size_t sof = FindMarker(jpeg, 0xC0);
    ASSERT_LT(sof + 9, jpeg.size());
    const uint16_t lines = Be16At(jpeg, sof + 5);
    ASSERT_EQ(lines, 192);
    jpeg[sof + 5] = jpeg[sof + 6] = 0;
    ASSERT_EQ(Be16At(jpeg, jpeg.size() - 2), 0xFFD9);
    const std::vector<uint8_t> dnl = {0xFF, 0xDC, 0, 4, static_cast<uint8_t>(lines >> 8), static_cast<uint8_t>(lines)};
    jpeg.insert(jpeg.end() - 2, dnl.begin(), dnl.end());
    const size_t scan = FindMarker(jpeg, 0xDA);
    ASSERT_GT(jpeg.size(), scan + 4096);
    const size_t cut = scan + (jpeg.size() - scan) / 2;
    const std::vector<uint8_t> cutFile(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(cut));

    // 16 MiB of zeros: the whole file at 64 KiB, the cut one at 1 MiB with 15 MiB of empty space after it.
    RawImageBuilder image(uint64_t{16} << 20);
    image.Place(65536, jpeg);
    image.Place(uint64_t{1} << 20, cutFile);
    const std::string path = dir.File("raw.img");
    image.Write(path);
    std::vector<FoundRecord> found;
    const auto files = ScanAndRecover(path, dir, found);
    const auto at = [&](uint64_t offset) {
        return std::find_if(found.begin(), found.end(), [&](const FoundRecord& f) { return f.offset == offset; });
    };
    const auto whole = at(65536);
    ASSERT_NE(whole, found.end());
    EXPECT_EQ(whole->size, jpeg.size());
    ASSERT_EQ(files.count(65536), 1u);
    EXPECT_TRUE(files.at(65536) == jpeg);
    // The cut file is at most what is left of it, never megabytes of the zeros after it.
    const auto part = at(uint64_t{1} << 20);
    if (part != found.end()) {
        EXPECT_LE(part->size, cut);
        if (files.count(part->offset) == 1) {
            EXPECT_LE(files.at(part->offset).size(), cut);
        }
    }
    for (const FoundRecord& f : found)
        EXPECT_LT(f.size, uint64_t{1} << 20) << f.offset;
}

}  // namespace
}  // namespace kvt::test
