/*
 * Tests conversion of PSD and TIFF files for previews. TMagickLibrary, loaded from the built
 * libIM.so, converts files to BMP. TPreviewConverter does the conversion through the kvt-preview
 * helper. PreparePreviewFile chooses between showing a file as is, converting it, or giving no
 * preview. Inputs are made with ImageMagick's convert tool in a QTemporaryDir for each test, and
 * BitmapSize reads the result back to check its dimensions. The last test also checks which
 * extensions count as previewable and which are shown directly.
 */
#include <QImage>
#include <QImageReader>

#include "AppTestSupport.h"
#include "app/thumbnails/ImageMagick.h"
#include "app/thumbnails/PreviewConverter.h"

using namespace apptest;

namespace {

// KVT_PROGRAM_DIR is supplied at build time; the library lies in the lib folder beside the program
// folder.
const QString kLibrary = QStringLiteral(KVT_PROGRAM_DIR "/../lib/libIM.so");

class MagickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        RequireTool("/usr/bin/convert");
        // A missing library fails SetUp, which names the likely missing build dependency.
        ASSERT_TRUE(QFile::exists(kLibrary)) << "libIM.so was not built (libmagick++-dev missing?)";
    }
    QString Path(const char* name) const { return FDir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir FDir;
};

// Forces the BMP reader and turns off content detection, so the output must really be a BMP. An
// unreadable file gives an empty QSize, which never equals an expected size.
QSize BitmapSize(const QString& path)
{
    QImageReader reader(path, "bmp");
    reader.setDecideFormatFromContent(false);
    const QImage image = reader.read();
    return image.isNull() ? QSize() : image.size();
}

}  // namespace

// Each case is generated, converted to a .bmp beside it, and its bitmap size checked.
TEST_F(MagickTest, PsdAndTiffFromImageMagickBecomeBitmapsTheProgramReads)
{
    TMagickLibrary magick(kLibrary);
    ASSERT_TRUE(magick.IsAvailable()) << magick.ErrorString().toStdString();
    const std::string d = FDir.path().toStdString();
    struct Case {
        const char* name;
        const char* make;  // ImageMagick arguments that write the file
        QSize size;
    } cases[] = {
        {"flat.psd", "-size 120x80 gradient:red-blue", {120, 80}},
        // A merged picture with a layer (ImageMagick writes the first image as the merged one).
        {"layers.psd", "-size 90x60 xc:white -size 40x30 xc:red", {90, 60}},
        {"rgb.tif", "-size 100x70 plasma:fractal -seed 3", {100, 70}},
        {"cmyk16.tiff", "-size 64x48 gradient:green-yellow -colorspace CMYK -depth 16", {64, 48}},
        {"zip.tif", "-size 50x40 gradient:white-black -compress zip", {50, 40}},
        // Larger than any preview needs: scaled to fit 2048 on its long side.
        {"big.tif", "-size 4100x1025 xc:orange", {2048, 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The make arguments are inserted unquoted. In layers.psd the two -size sections produce
        // two images.
        RunTool(std::string("/usr/bin/convert ") + c.make + " " + d + "/" + c.name);
        const QString out = Path(c.name) + QStringLiteral(".bmp");
        ASSERT_TRUE(magick.Convert(Path(c.name), out));
        // For big.tif the long side 4100 becomes 2048, a factor of about 0.4995, so 1025 becomes
        // 512.
        EXPECT_EQ(BitmapSize(out), c.size);
    }
}

// Every bad input must make Convert return false and leave no output file behind.
TEST_F(MagickTest, GarbageCutAndOversizedFilesFailWithoutWritingAnything)
{
    TMagickLibrary magick(kLibrary);
    ASSERT_TRUE(magick.IsAvailable());
    RunTool("/usr/bin/convert -size 200x100 gradient:red-blue " + FDir.path().toStdString() + "/whole.psd");
    const QByteArray whole = ReadFile(Path("whole.psd"));
    ASSERT_GT(whole.size(), 400);
    // A header that claims 100000 x 100000 pixels, 3 channels of 8 bits, raw data: refused by the limits.
    QByteArray huge("8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03", 14);
    huge += QByteArray("\x00\x01\x86\xA0\x00\x01\x86\xA0\x00\x08\x00\x03", 12);
    huge += QByteArray(12, '\0') + QByteArray("\x00\x00", 2) + QByteArray(4096, '\x7f');
    QByteArray noise(70000, '\0');
    // A fixed byte pattern, the same on every run, that is neither a valid PSD nor a valid TIFF.
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919) ^ (i >> 3));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"noise.psd", noise},
        {"noise.tif", noise},
        {"cut.psd", whole.left(whole.size() / 3)},
        {"empty.tiff", {}},
        {"huge.psd", huge},
        {"script.psd", "push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 0,0 '/etc/passwd'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(c.name), c.bytes);
        const QString out = Path(c.name) + QStringLiteral(".bmp");
        EXPECT_FALSE(magick.Convert(Path(c.name), out));
        EXPECT_FALSE(QFile::exists(out));
    }
    // A source whose type the converter does not take, and a missing file.
    WriteFile(Path("notes.txt"), "text:/etc/passwd");
    // A .txt source is not taken even though it holds text, and a file that does not exist also
    // fails.
    EXPECT_FALSE(magick.Convert(Path("notes.txt"), Path("notes.bmp")));
    EXPECT_FALSE(magick.Convert(Path("missing.psd"), Path("missing.bmp")));
}

TEST_F(MagickTest, PreviewsAreShownDirectlyConvertedOrRefusedWithoutTheLibrary)
{
    // Through the helper process, as the program converts.
    TPreviewConverter magick(QStringLiteral(KVT_PROGRAM_DIR "/kvt-preview"));
    ASSERT_TRUE(magick.IsAvailable()) << magick.ErrorString().toStdString();
    // With a helper path that does not exist, IsAvailable is false and Convert fails without a
    // helper.
    TPreviewConverter missing(Path("nowhere/kvt-preview"));
    EXPECT_FALSE(missing.IsAvailable());
    EXPECT_FALSE(missing.Convert(Path("a.psd"), Path("a.png")));

    const std::string d = FDir.path().toStdString();
    RunTool("/usr/bin/convert -size 30x20 xc:red " + d + "/p1.psd");
    RunTool("/usr/bin/convert -size 30x20 xc:red " + d + "/p2.TIF");
    RunTool("/usr/bin/convert -size 30x20 xc:red " + d + "/p3.jpg");
    // Directly shown: unchanged.
    EXPECT_EQ(PreparePreviewFile(Path("p3.jpg"), nullptr), Path("p3.jpg"));
    // Converted beside the extracted file, which goes.
    const QString converted = PreparePreviewFile(Path("p1.psd"), &magick);
    // The converted file is named with _c.png beside the source, and the extracted source is
    // deleted.
    EXPECT_EQ(converted, Path("p1_c.png"));
    EXPECT_EQ(QImage(converted).size(), QSize(30, 20));
    EXPECT_FALSE(QFile::exists(Path("p1.psd")));
    // Without the library: no preview, nothing left behind.
    EXPECT_TRUE(PreparePreviewFile(Path("p2.TIF"), &missing).isEmpty());
    EXPECT_TRUE(PreparePreviewFile(Path("p2.TIF"), nullptr).isEmpty());
    EXPECT_FALSE(QFile::exists(Path("p2.TIF")));
    EXPECT_FALSE(QFile::exists(Path("p2_c.png")));

    const struct {
        const char* name;
        bool preview, direct;
    } types[] = {{"A.JPG", true, true},   {"b.jfif", true, true}, {"c.Tif", true, false}, {"d.tiff", true, false},
                 {"e.psd", true, false},  {"f.png", true, true},  {"g.txt", false, false}, {"jpg", false, false},
                 {"h.", false, false},    {"dir.psd/x", false, false}};
    // Extensions match regardless of letter case. A name without a dot, an empty extension, or a
    // dot only in a folder part matches neither list. TIFF and PSD are previewable but not shown
    // directly.
    for (const auto& t : types) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(IsFileExtInList(QString::fromLatin1(t.name), kPreviewExtensions), t.preview);
        EXPECT_EQ(IsFileExtInList(QString::fromLatin1(t.name), kDirectExtensions), t.direct);
    }
}
