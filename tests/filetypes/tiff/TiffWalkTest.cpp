// The TIFF walk on files written here entry by entry: the tag table, the measure of the file's end through
// strips, tiles, embedded JPEG streams and the sub-directories of camera raw files, and files whose
// directories point where they must not.
#include <gtest/gtest.h>

#include <map>

#include "filetypes/tiff/TiffTestKit.h"
#include "support/TempDir.h"
#include "support/ToleranceCases.h"

namespace kvt::test {
namespace {

// The grey picture with `changes` applied: an entry of the same tag replaces the original, a new tag is
// inserted in tag order. The directory comes first and the strip after it, as libtiff and PIL write.
std::vector<uint8_t> GreyWith(const std::vector<TiffEntry>& changes, bool bigEndian = false)
{
    std::map<uint16_t, TiffEntry> byTag;
    for (const TiffEntry& e : GreyDirectory(0)) byTag[e.tag] = e;
    for (const TiffEntry& e : changes) byTag[e.tag] = e;
    std::vector<TiffEntry> entries;
    for (auto& [tag, e] : byTag) entries.push_back(e);

    TiffWriter w(bigEndian);
    const uint32_t dir = w.AddDirectory(entries);
    // The strip's 128 bytes hold the 16 x 8 grey pixels in the coding the directory names, as the walk
    // decodes the strips of the codings it knows.
    std::vector<uint8_t> data = RandomBytes(128, 5);
    const uint32_t compression = byTag[259].values.at(0);
    if (compression == 32773) {
        for (size_t row = 0; row < 8; ++row) {
            data[2 * row] = 0xF1;  // the next byte 16 times
            data[2 * row + 1] = static_cast<uint8_t>(row * 30);
        }
    } else if (compression == 8 || compression == 32946) {
        // A zlib stream of one stored block of 100 bytes (fewer than the strip holds), with its Adler-32.
        const std::vector<uint8_t> head = {0x78, 0x01, 0x01, 100, 0, 0xFF - 100, 0xFF};
        std::copy(head.begin(), head.end(), data.begin());
        uint32_t a = 1, b = 0;
        for (size_t i = 0; i < 100; ++i) {
            a = (a + data[head.size() + i]) % 65521;
            b = (b + a) % 65521;
        }
        const uint32_t adler = b << 16 | a;
        for (size_t i = 0; i < 4; ++i) data[head.size() + 100 + i] = static_cast<uint8_t>(adler >> (24 - 8 * i));
    }
    const uint32_t strip = w.Append(data);
    // Point the strip entry at the strip (the directory was written before the strip's place was known).
    const uint16_t n = w.Get16(dir);
    for (uint16_t i = 0; i < n; ++i)
        if (w.Get16(dir + 2 + 12 * i) == 273 && w.Get16(dir + 2 + 12 * i + 2) == 4 && byTag[273].count == 1)
            w.Set32(dir + 2 + 12 * i + 8, strip);
    return w.Bytes();
}

TEST(TiffWalk, DirectoryFirstFileEndsAfterItsStripInBothByteOrders)
{
    for (bool be : {false, true}) {
        const std::vector<uint8_t> file = GreyWith({}, be);
        const TiffWalk walk = WalkTiff(file);
        EXPECT_EQ(walk.result, 1) << be;
        EXPECT_EQ(walk.end, file.size()) << be;
        EXPECT_EQ(walk.readEnd, file.size()) << be;
        EXPECT_FALSE(walk.hasBad);
        EXPECT_EQ(walk.variant, -1);  // no 5.0 or 6.0 tag: the type's default stays
        EXPECT_TRUE(QuickTiff(file));
    }
}

struct EntryCase {
    const char* name;
    std::vector<TiffEntry> changes;
    bool passes;
    int variant;  // -1: unchanged; 1 or 2: version 5.0 or 6.0
    bool inData = false;  // the fault lies in out-of-line data, which the quick test does not read
    bool structural = false;  // a fault of the file's structure, which no tolerance lets through
};

// Each entry against the table as TIFF 6.0 states it; with the walk's own table, only structural faults
// (an unknown field type) reject the file, and an odd entry sets no version.
TEST(TiffWalk, TagTable)
{
    const EntryCase cases[] = {
        {"planar 2", {Short(284, {2})}, true, -1},
        {"planar 3", {Short(284, {3})}, false, -1},
        {"orientation 9", {Short(274, {9})}, false, -1},
        {"orientation 8", {Short(274, {8})}, true, -1},
        {"resolution unit 4", {Short(296, {4})}, false, -1},
        {"packbits", {Short(259, {32773})}, true, -1},
        {"jpeg compression", {Short(259, {7})}, true, -1},
        {"deflate", {Short(259, {8})}, true, -1},
        {"compression 9", {Short(259, {9})}, false, -1},
        {"old deflate 32946", {Short(259, {32946})}, false, -1},
        {"thunderscan 32809", {Short(259, {32809})}, false, -1},
        {"sgilog 34676", {Short(259, {34676}), Short(262, {32844})}, false, -1},
        {"old-style jpeg 6", {Short(259, {6})}, true, -1},
        {"palette", {Short(262, {3}), Short(320, std::vector<uint32_t>(3 * 256, 7))}, true, -1},
        {"cmyk", {Short(262, {5}), Short(277, {4}), Short(258, {8, 8, 8, 8})}, true, -1},
        {"cielab", {Short(262, {8})}, true, -1},
        {"photometric 7", {Short(262, {7})}, false, -1},
        {"rgba unassociated", {Short(262, {2}), Short(277, {4}), Short(258, {8, 8, 8, 8}), Short(338, {2})}, true, 2},
        {"two extra samples", {Short(277, {5}), Short(338, {0, 1})}, true, 2},
        {"extra samples 3", {Short(277, {4}), Short(338, {3})}, false, -1},
        {"extra samples out of line", {Short(277, {6}), Short(338, {1, 2, 0})}, true, 2},
        {"extra samples out of line bad", {Short(277, {6}), Short(338, {1, 2, 5})}, false, -1, true},
        {"tile width 200", {Long(322, {200})}, false, -1},
        {"tile width 256", {Long(322, {256})}, true, 2},
        {"predictor", {Short(317, {2})}, true, 1},
        {"zero denominator", {Rational(282, {72, 0})}, false, -1, true},
        {"zero numerator", {Rational(282, {0, 1})}, true, -1},
        {"reference black white", {Rational(532, {0, 1, 255, 1, 128, 1, 255, 1, 128, 1, 255, 1})}, true, -1},
        {"reference black white as LONG", {Long(532, {0, 255, 128, 255, 128, 255})}, false, -1},
        {"date time 20", {Ascii(306, "2024:01:02 03:04:05")}, true, -1},
        {"date time 19", {Ascii(306, "2024:01:02 03:04:5")}, false, -1},
        {"sample format 3 per sample", {Short(277, {3}), Short(339, {1, 1, 1})}, true, 2},
        {"sample format 5", {Short(339, {5})}, false, -1},
        {"min sample value count 2 for 1 sample", {Short(280, {0, 0})}, false, -1},
        {"IFD field type", {Field(40000, 13, 1, 8)}, true, -1},
        {"field type 14", {Field(40000, 14, 1, 0)}, false, -1, false, true},
        {"field type 14 of a known tag", {Field(274, 14, 1, 0)}, false, -1, false, true},
        {"tag 253", {Short(253, {1})}, false, -1},
        {"odd out-of-line offset", {Field(270, 2, 10, 101)}, false, -1},
        {"strip offsets SHORT two inline", {Short(273, {8, 10}), Short(279, {2, 2})}, true, -1},
    };
    const TTIFFTolerances strict = StrictTagTable();
    for (const EntryCase& c : cases) {
        const std::vector<uint8_t> file = GreyWith(c.changes);
        const TiffWalk walk = WalkTiff(file, strict);
        EXPECT_EQ(walk.result, c.passes ? 1 : 0) << c.name;
        EXPECT_EQ(walk.hasBad, !c.passes) << c.name;
        if (c.passes) {
            EXPECT_EQ(walk.variant, c.variant) << c.name;
        }
        // The quick test judges the same entries when they lie in the first 512 bytes.
        EXPECT_EQ(QuickTiff(file, strict), c.passes || c.inData) << c.name;

        const TiffWalk tolerant = WalkTiff(file);
        EXPECT_EQ(tolerant.result, c.structural ? 0 : 1) << c.name;
        EXPECT_EQ(QuickTiff(file), !c.structural) << c.name;
        if (!c.structural && !c.passes) {
            EXPECT_EQ(tolerant.end, file.size()) << c.name;
        }
        if (!c.structural && (c.passes || !c.inData)) {  // a fault in data comes after the entry's version
            EXPECT_EQ(tolerant.variant, c.passes ? c.variant : -1) << c.name;
        }
    }
}

// A DNG-like file whose raw sub-directory holds an entry of a field type that TIFF does not define.
std::vector<uint8_t> RawSubDirectoryWithVendorType()
{
    TiffWriter w(false);
    const uint32_t strip = w.Append(RandomBytes(128, 5));
    std::vector<TiffEntry> raw = GreyDirectory(strip);
    raw.push_back(Field(50000, 16, 1, 0));
    const uint32_t sub = w.AddDirectory(raw);
    std::vector<TiffEntry> ifd0 = GreyDirectory(strip);
    ifd0.push_back(Field(330, 4, 1, sub));
    w.SetFirst(w.AddDirectory(ifd0));
    return w.Bytes();
}

// Two SubIFDs as tifffile writes them: listed in IFD0's SubIFDs entry, and the first linked to the second
// as its next directory, so that the second is reached twice.
std::vector<uint8_t> SubIfdsLinkedTwice()
{
    TiffWriter w(false);
    const uint32_t strip = w.Append(RandomBytes(128, 5));
    const uint32_t second = w.AddDirectory(GreyDirectory(strip));
    const uint32_t first = w.AddDirectory(GreyDirectory(strip), second);
    std::vector<TiffEntry> ifd0 = GreyDirectory(strip);
    ifd0.push_back(Long(330, {first, second}));
    w.SetFirst(w.AddDirectory(ifd0));
    return w.Bytes();
}

// Each tolerance of the table is what lets its kind of file through: the walk with the default table
// accepts it, the walk with that one entry switched off refuses it.
TEST(TiffWalk, EachToleranceOfTheTableIsConsulted)
{
    auto walk = [](const std::vector<uint8_t>& file, const TTIFFTolerances& tolerances) {
        CMemoryAnalysisSource src(file);
        const TTIFFVariants variants;
        return CTIFFWalker(src, variants, tolerances).Analyse();
    };
    const std::vector<ToleranceCase<TTIFFTolerances>> cases = {
        {"a tag outside the table (DNGVersion)", GreyWith({{50706, 1, 4, {1, 4, 0, 0}}}), &TTIFFTolerances::unknownTags},
        {"a private tag's value at an odd offset", GreyWith({Field(50000, 7, 8, 9)}),
         &TTIFFTolerances::oddOffsetsOfUnknownTags},
        {"a raw sub-directory with a vendor's field type", RawSubDirectoryWithVendorType(),
         &TTIFFTolerances::subDirectoriesByExtent},
        {"LZMA compression (34925)", GreyWith({Short(259, {34925})}), &TTIFFTolerances::anyCompression},
        {"LogL photometric (32844)", GreyWith({Short(262, {32844})}), &TTIFFTolerances::enumerationsOutOfRange},
        {"a DateTime without its NUL", GreyWith({Ascii(306, "2024:01:02 03:04:0")}), &TTIFFTolerances::asciiAnyLength},
        {"SampleFormat once for three samples",
         GreyWith({Short(277, {3}), Short(258, {8, 8, 8}), Short(339, {1})}), &TTIFFTolerances::valuesGivenOnce},
        {"a tile width of 200", GreyWith({Long(322, {200})}), &TTIFFTolerances::oddEntries},
        {"an empty entry of tag 0", GreyWith({Field(0, 0, 0, 0)}), &TTIFFTolerances::tagZeroEntries},
        {"SubIFDs also linked as a chain", SubIfdsLinkedTwice(), &TTIFFTolerances::revisitedDirectories},
    };
    ExpectEachToleranceConsulted(cases, kTIFFTolerances, walk);
    // The directory bound comes from the table too: a chain of two directories is one too many for 1.
    TiffWriter w(false);
    const uint32_t strip = w.Append(RandomBytes(128, 5));
    const uint32_t second = w.AddDirectory(GreyDirectory(strip));
    w.SetFirst(w.AddDirectory(GreyDirectory(strip), second));
    TTIFFTolerances oneDirectory = kTIFFTolerances;
    oneDirectory.maxDirectories = 1;
    EXPECT_EQ(walk(w.Bytes(), kTIFFTolerances), 1);
    EXPECT_EQ(walk(w.Bytes(), oneDirectory), 0);
}

TEST(TiffWalk, HeaderFaultsAreRejectedAtTheirField)
{
    std::vector<uint8_t> odd = GreyWith({});
    odd[4] = 9;  // first directory at 9
    TiffWalk walk = WalkTiff(odd);
    EXPECT_EQ(walk.result, 0);
    EXPECT_EQ(walk.firstBad.position, 4u);
    EXPECT_FALSE(QuickTiff(odd));

    TiffWriter w(false);
    w.Put16(0);  // a directory of no entries at 8
    w.Put32(0);
    walk = WalkTiff(w.Bytes());
    EXPECT_EQ(walk.result, 0);
    EXPECT_EQ(walk.firstBad.position, 8u);
    EXPECT_FALSE(QuickTiff(w.Bytes()));

    std::vector<uint8_t> order = GreyWith({});
    order[1] = 'M';  // "IM"
    EXPECT_EQ(WalkTiff(order).result, 0);
    EXPECT_FALSE(QuickTiff(order));
}

TEST(TiffWalk, TwoPagesTilesAndEmbeddedJpegAllReachTheEnd)
{
    TiffWriter w(true);
    const uint32_t first = w.AddDirectory(GreyDirectory(0));
    // Page two: tiled, its tiles and an embedded JPEG stream lie after everything else.
    std::vector<TiffEntry> tiled = {Long(256, {32}), Long(257, {32}), Short(258, {8}), Short(259, {1}),
                                    Short(262, {1}), Short(277, {1}), Long(322, {16}), Long(323, {16}),
                                    Long(324, {0, 0, 0, 0}), Long(325, {256, 256, 256, 256})};
    const uint32_t second = w.AddDirectory(tiled);
    w.SetNext(first, second);
    const uint32_t strip = w.Append(RandomBytes(128, 1));
    std::vector<uint32_t> tiles;
    for (int i = 0; i < 4; ++i) tiles.push_back(w.Append(RandomBytes(256, 2 + i)));
    const uint32_t jpeg = w.Append(RandomBytes(1000, 9));
    const uint32_t third = w.AddDirectory({Long(256, {8}), Long(257, {8}), Short(262, {1}), Short(259, {6}),
                                           Long(513, {jpeg}), Long(514, {1000})});
    w.SetNext(second, third);
    // Fill in the strip and the tiles (out-of-line tile offsets: find the array through entry 324).
    auto patch = [&](uint32_t dir, uint16_t tag, const std::vector<uint32_t>& values) {
        const uint16_t n = w.Get16(dir);
        for (uint16_t i = 0; i < n; ++i) {
            const size_t e = dir + 2 + 12 * i;
            if (w.Get16(e) != tag) continue;
            if (values.size() == 1) {
                w.Set32(e + 8, values[0]);
            } else {
                uint32_t at = 0;
                for (int b = 0; b < 4; ++b) at = at << 8 | w.Bytes()[e + 8 + b];
                for (size_t k = 0; k < values.size(); ++k) w.Set32(at + 4 * k, values[k]);
            }
        }
    };
    patch(first, 273, {strip});
    patch(second, 324, tiles);
    // Random bytes after the file: the end must not take them in.
    std::vector<uint8_t> file = w.Bytes();
    const uint64_t size = file.size();
    const uint64_t jpegEnd = jpeg + 1000ULL;
    for (uint8_t b : RandomBytes(3000, 77)) file.push_back(b);

    const TiffWalk walk = WalkTiff(file);
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(walk.end, size);
    EXPECT_GE(walk.end, jpegEnd);
    EXPECT_EQ(walk.variant, 2);  // tiles and the JPEG tags are TIFF 6.0
}

// A DNG-like file: IFD0 is a small preview whose SubIFD holds the raw picture (colour filter array,
// photometric 32803) in one large strip at the end. A CR2-like file: IFD0 names its Exif directory, whose
// maker note lies at the file's end.
TEST(TiffWalk, CameraRawSubDirectoriesAreMeasured)
{
    {
        const std::vector<uint8_t> dng = MakeDngLike(200000);
        const TiffWalk walk = WalkTiff(dng);
        EXPECT_EQ(walk.result, 1);
        EXPECT_EQ(walk.end, dng.size());
        EXPECT_EQ(walk.readEnd, dng.size());
        // Without the SubIFD the file would end after its small preview.
        EXPECT_GT(dng.size(), 200000u);
    }
    {
        TiffWriter w(false, 16);
        w.Bytes().insert(w.Bytes().end(), {'C', 'R', 2, 0, 0, 0, 0, 0});
        const uint32_t ifd0 = w.AddDirectory({Long(256, {16}), Long(257, {8}), Short(259, {6}), Long(273, {0}),
                                              Long(279, {0}), Field(34665, 4, 1, 0)});
        const uint32_t note = 50000;
        const uint32_t exif = w.AddDirectory({Rational(33434, {1, 100}), Field(37500, 7, note, 0)});
        const uint32_t noteAt = w.Append(RandomBytes(note, 8));
        w.Set32(ifd0 + 2 + 12 * 5 + 8, exif);
        w.Set32(exif + 2 + 12 * 1 + 8, noteAt);
        const TiffWalk walk = WalkTiff(w.Bytes());
        EXPECT_EQ(walk.result, 1);
        EXPECT_EQ(walk.end, w.Size());
    }
}

TEST(TiffWalk, BrokenChainsEndBoundedWithoutACrash)
{
    // Next directory pointing at itself, at an earlier page, below the header, beyond the source. A loop
    // ends where it meets a directory already walked: the file passes, and without the tolerance for
    // directories reached twice it fails there.
    for (uint32_t next : {0u, 1u, 4u, 0x7FFFFFF0u}) {
        TiffWriter w(false);
        const uint32_t first = w.AddDirectory(GreyDirectory(0));
        const uint32_t second = w.AddDirectory(GreyDirectory(0));
        w.SetNext(first, second);
        // 0: loop to the first directory; 1: loop to itself; else the offset as it is.
        w.SetNext(second, next == 0 ? first : next == 1 ? second : next);
        const bool loop = next <= 1;
        const TiffWalk walk = WalkTiff(w.Bytes());
        EXPECT_EQ(walk.result, loop ? 1 : 0) << next;
        EXPECT_EQ(walk.hasBad, !loop) << next;
        EXPECT_LE(walk.readEnd, w.Size()) << next;
        const TiffWalk strict = WalkTiff(w.Bytes(), StrictTagTable());
        EXPECT_EQ(strict.result, 0) << next;
        EXPECT_TRUE(strict.hasBad) << next;
    }
    // A strip that lies beyond the data: the end is measured but the last byte is missing. Of a Deflate
    // strip whose stream ends before the file does, no byte past the file's end is called good.
    for (const uint32_t compression : {1u, 8u}) {
        std::vector<uint8_t> file = GreyWith({Short(259, {compression})});
        file.resize(file.size() - 1);
        const TiffWalk walk = WalkTiff(file);
        EXPECT_EQ(walk.result, 0) << compression;
        EXPECT_EQ(walk.firstBad.position, file.size()) << compression;
        EXPECT_LE(walk.goodEnd, file.size()) << compression;
    }

    // A long chain of a thousand pages stays iterative.
    TiffWriter chain(false);
    uint32_t previous = 0;
    for (int i = 0; i < 1000; ++i) {
        const uint32_t dir = chain.AddDirectory({Long(256, {1}), Long(257, {1})});
        if (previous) chain.SetNext(previous, dir);
        previous = dir;
    }
    EXPECT_EQ(WalkTiff(chain.Bytes()).result, 1);
}

TEST(TiffWalk, RandomBytesBehindATiffSignatureNeverCrash)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::vector<uint8_t> file = RandomBytes(600 + seed * 7, seed);
        const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
        std::copy(header, header + 8, file.begin());
        file[8] = static_cast<uint8_t>(seed % 40);
        file[9] = 0;
        const TiffWalk walk = WalkTiff(file);
        EXPECT_TRUE(walk.result == 0 || walk.end <= file.size()) << seed;
        // Tolerant of meaning, strict on structure: random entries fail on their field types.
        EXPECT_EQ(walk.result, 0) << seed;
        EXPECT_FALSE(QuickTiff(file)) << seed;
    }
}

}  // namespace
}  // namespace kvt::test
