// Pictures converted for previews by the helper program kvt-preview: real PSD and TIFF files made at test time
// by ImageMagick, PIL and libtiff come back as PNGs with their own pixels; hostile files, and helpers that
// hang, flood or crash, fail the conversion without leaving a file and without harming this process.
#include <QImage>
#include <QProcess>

#include <thread>
#include <vector>

#include <sys/stat.h>

#include "AppTestSupport.h"
#include "app/thumbnails/PreviewConverter.h"

using namespace apptest;

namespace {

const QString kHelper = QStringLiteral(KVT_PROGRAM_DIR "/kvt-preview");

// The test picture's pixel at (x, y): smooth in red and green, busy in blue, so that a wrong row, column or
// channel order shows.
QRgb Expected(int x, int y, int w, int h)
{
    return qRgb(x * 255 / (w - 1), y * 255 / (h - 1), (x * 7 + y * 13) & 255);
}

QByteArray Ppm(int w, int h)
{
    QByteArray ppm = QByteArray("P6\n") + QByteArray::number(w) + ' ' + QByteArray::number(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = Expected(x, y, w, h);
            ppm += char(qRed(c));
            ppm += char(qGreen(c));
            ppm += char(qBlue(c));
        }
    return ppm;
}

// The largest difference of any channel of any pixel between `image` and the test picture; 256 when the
// sizes differ.
int LargestDifference(const QImage& image, int w, int h)
{
    if (image.size() != QSize(w, h)) return 256;
    int largest = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb a = image.pixel(x, y), b = Expected(x, y, w, h);
            largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b))});
        }
    return largest;
}

// A PNG read back by content, whatever the file's name says.
QImage ReadPng(const QString& path)
{
    QImage image;
    image.load(path, "png");
    return image;
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        RequireTool("/usr/bin/convert");
        ASSERT_TRUE(QFileInfo(kHelper).isExecutable()) << "kvt-preview was not built (libmagick++-dev missing?)";
    }
    QString Path(const QString& name) const { return FDir.filePath(name); }
    QString Path(const char* name) const { return Path(QString::fromLatin1(name)); }
    std::string Shell(const char* name) const { return Q(Path(name)); }
    // A script that stands in for the helper.
    QString Script(const char* name, const char* body)
    {
        const QString path = Path(name);
        WriteFile(path, QByteArray("#!/bin/sh\n") + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QTemporaryDir FDir;
};

// A PSD whose header claims `side` x `side` RGB pixels, with valid RLE rows of zeros: a few megabytes that
// decode to gigabytes.
QByteArray RlePsdBomb(int side)
{
    QByteArray psd("8BPS\x00\x01", 6);
    psd += QByteArray(6, '\0');
    const auto be16 = [&psd](int v) {
        psd += char((v >> 8) & 255);
        psd += char(v & 255);
    };
    const auto be32 = [&be16](uint32_t v) {
        be16(int(v >> 16));
        be16(int(v & 0xffff));
    };
    be16(3);               // channels
    be32(uint32_t(side));  // height
    be32(uint32_t(side));  // width
    be16(8);               // bits per channel
    be16(3);               // RGB
    for (int section = 0; section < 3; ++section) be32(0);  // colour mode data, resources, layers: none
    be16(1);               // RLE rows
    QByteArray row;
    for (int left = side; left > 0; left -= 128) {
        const int run = std::min(left, 128);
        row += char(1 - run);  // repeat the next byte `run` times
        row += '\0';
    }
    for (int i = 0; i < 3 * side; ++i) be16(int(row.size()));
    for (int i = 0; i < 3 * side; ++i) psd += row;
    return psd;
}

// A little-endian TIFF of one strip whose header claims 100000 x 100000 grey pixels.
QByteArray HugeTiff()
{
    QByteArray t("II\x2a\x00\x08\x00\x00\x00", 8);
    const auto le16 = [&t](int v) {
        t += char(v & 255);
        t += char((v >> 8) & 255);
    };
    const auto le32 = [&le16](uint32_t v) {
        le16(int(v & 0xffff));
        le16(int(v >> 16));
    };
    const struct {
        int tag, type;
        uint32_t value;
    } entries[] = {{256, 4, 100000}, {257, 4, 100000}, {258, 3, 8},       {259, 3, 1}, {262, 3, 1},
                   {273, 4, 200},    {277, 3, 1},      {278, 4, 100000}, {279, 4, 0xffffffffu}};
    le16(int(std::size(entries)));
    for (const auto& e : entries) {
        le16(e.tag);
        le16(e.type);
        le32(1);
        le32(e.value);
    }
    le32(0);
    t += QByteArray(200 - t.size() + 4096, '\x55');
    return t;
}

// Whether process `pid` still runs a few seconds on (a killed process ends soon, not at once). A zombie
// that nobody in this container reaps counts as ended.
bool StillRunning(qint64 pid)
{
    for (int tries = 0; tries < 100; ++tries) {
        const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype paren = stat.lastIndexOf(')');
        if (stat.isEmpty() || (paren > 0 && stat.mid(paren + 2, 1) == "Z")) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

TEST_F(PreviewTest, PsdAndTiffFromThreeWritersComeBackWithTheirPixels)
{
    RequireTool("/usr/bin/python3");
    RequireTool("/usr/bin/tiffcp");
    TPreviewConverter converter;  // kvt-preview beside this test program, as beside KVTApp
    ASSERT_TRUE(converter.IsAvailable()) << converter.ErrorString().toStdString();
    const int w = 123, h = 77;
    WriteFile(Path("source.ppm"), Ppm(w, h));
    const std::string ppm = Shell("source.ppm");
    const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                            "Image.open(sys.argv[1]).save(sys.argv[2], compression=sys.argv[3])\" ";
    const struct {
        const char* name;
        std::string make;
    } cases[] = {
        {"raw.psd", "/usr/bin/convert " + ppm + " -compress None " + Shell("raw.psd")},
        {"rle.PSD", "/usr/bin/convert " + ppm + " -compress RLE " + Shell("rle.PSD")},
        {"lzw.tif", pil + ppm + " " + Shell("lzw.tif") + " tiff_lzw"},
        {"deflate.tiff", pil + ppm + " " + Shell("deflate.tiff") + " tiff_adobe_deflate"},
        // libtiff rewrites PIL's file as 16 x 16 tiles, compressed with zip and a predictor.
        {"tiled.tif", pil + ppm + " " + Shell("strips.tif") + " raw && /usr/bin/tiffcp -t -w 16 -l 16 -c zip:2 " +
                          Shell("strips.tif") + " " + Shell("tiled.tif")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunTool(c.make);
        const QString out = Path(c.name) + QStringLiteral(".png");
        ASSERT_TRUE(converter.Convert(Path(c.name), out)) << converter.LastFailure().toStdString();
        EXPECT_LE(LargestDifference(ReadPng(out), w, h), 1);
    }

    // A layered PSD shows its merged picture; a 16-bit CMYK TIFF its size (the colours go through a profile).
    RunTool("/usr/bin/convert -size 90x60 xc:white -size 40x30 xc:red " + Shell("layers.psd"));
    RunTool("/usr/bin/convert -size 64x48 gradient:green-yellow -colorspace CMYK -depth 16 " + Shell("cmyk16.tiff"));
    ASSERT_TRUE(converter.Convert(Path("layers.psd"), Path("layers.png")));
    const QImage layers = ReadPng(Path("layers.png"));
    EXPECT_EQ(layers.size(), QSize(90, 60));
    EXPECT_EQ(layers.pixel(45, 30), qRgb(255, 255, 255));
    ASSERT_TRUE(converter.Convert(Path("cmyk16.tiff"), Path("cmyk16.png")));
    EXPECT_EQ(ReadPng(Path("cmyk16.png")).size(), QSize(64, 48));

    // A camera-sized picture (24 million pixels, 183 MiB of ImageMagick's pixel memory) fits the helper's
    // memory limit only when it is scaled down without a second picture of comparable size.
    RunTool("/usr/bin/convert -size 6000x4000 xc:orange -fill red -draw 'rectangle 0,0 2999,1999' -compress RLE " +
            Shell("camera.psd"));
    ASSERT_TRUE(converter.Convert(Path("camera.psd"), Path("camera.png"))) << converter.LastFailure().toStdString();
    const QImage camera = ReadPng(Path("camera.png"));
    EXPECT_EQ(camera.size(), QSize(2048, 1365));
    EXPECT_EQ(camera.pixel(500, 300), qRgb(255, 0, 0));
    EXPECT_EQ(camera.pixel(1500, 1000), qRgb(255, 165, 0));

    // Larger than a preview needs: scaled to fit the longest side, or kept whole when asked.
    RunTool("/usr/bin/convert -size 4100x1025 xc:orange " + Shell("big.tif"));
    ASSERT_TRUE(converter.Convert(Path("big.tif"), Path("big.png")));
    EXPECT_EQ(ReadPng(Path("big.png")).size(), QSize(2048, 512));
    converter.SetMaxSide(100);
    ASSERT_TRUE(converter.Convert(Path("big.tif"), Path("big.png")));
    EXPECT_EQ(ReadPng(Path("big.png")).size(), QSize(100, 25));
    converter.SetMaxSide(0);
    ASSERT_TRUE(converter.Convert(Path("big.tif"), Path("big.png")));
    EXPECT_EQ(ReadPng(Path("big.png")).size(), QSize(4100, 1025));
}

TEST_F(PreviewTest, HostileAndWrongInputsFailByTheHelpersOwnLimitsAndLeaveNoFile)
{
    TPreviewConverter converter(kHelper);
    ASSERT_TRUE(converter.IsAvailable());
    RunTool("/usr/bin/convert -size 200x100 gradient:red-blue " + Shell("whole.psd"));
    const QByteArray whole = ReadFile(Path("whole.psd"));
    ASSERT_GT(whole.size(), 400);
    QByteArray hugePsd("8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03", 14);
    hugePsd += QByteArray("\x00\x01\x86\xA0\x00\x01\x86\xA0\x00\x08\x00\x03", 12);
    hugePsd += QByteArray(12, '\0') + QByteArray("\x00\x00", 2) + QByteArray(4096, '\x7f');
    QByteArray noise(300000, '\0');
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919) ^ (i >> 3));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"noise.psd", noise},
        {"noise.tif", noise},
        {"cut.psd", whole.left(whole.size() / 3)},
        {"empty.tiff", {}},
        {"huge.psd", hugePsd},
        {"huge.tif", HugeTiff()},
        // Within the width and height limits, but 10000 x 10000 pixels need more memory than the helper
        // may use; with the disk cache off that fails at once instead of filling a temporary file.
        {"bomb.psd", RlePsdBomb(10000)},
        // Read as a PSD (the type comes from the name), never as the drawing script it is.
        {"script.psd", "push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 0,0 '/etc/passwd'\n"},
        {"notes.txt", "text:/etc/passwd"},
        {"noextension", whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(c.name), c.bytes);
        const QString out = Path(c.name) + QStringLiteral(".png");
        WriteFile(out, "an older preview");  // a failed conversion leaves no destination at all
        EXPECT_FALSE(converter.Convert(Path(c.name), out));
        EXPECT_FALSE(QFile::exists(out));
        // Refused by the helper (or before it), not stopped by the wall-clock limit.
        const QString failure = converter.LastFailure();
        EXPECT_FALSE(failure.contains(QStringLiteral("time limit"))) << failure.toStdString();
    }
    EXPECT_FALSE(converter.Convert(Path("missing.psd"), Path("missing.png")));
    QDir().mkpath(Path("folder.psd"));
    EXPECT_FALSE(converter.Convert(Path("folder.psd"), Path("folder.png")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("pipe.psd")).constData(), 0600), 0);  // no writer ever comes
    EXPECT_FALSE(converter.Convert(Path("pipe.psd"), Path("pipe.png")));
    EXPECT_FALSE(converter.Convert(Path("whole.psd"), Path("whole.psd")));
    EXPECT_EQ(ReadFile(Path("whole.psd")), whole);
    // Larger than any source taken (a sparse file): refused before the helper starts.
    {
        QFile big(Path("large.psd"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(TPreviewConverter::kMaxSourceBytes + 1));
    }
    EXPECT_FALSE(converter.Convert(Path("large.psd"), Path("large.png")));
    EXPECT_FALSE(QFile::exists(Path("large.png")));

    TPreviewConverter missing(Path("nowhere/kvt-preview"));
    EXPECT_FALSE(missing.IsAvailable());
    EXPECT_FALSE(missing.ErrorString().isEmpty());
    EXPECT_FALSE(missing.Convert(Path("whole.psd"), Path("whole.png")));
    EXPECT_FALSE(QFile::exists(Path("whole.png")));
}

TEST_F(PreviewTest, HelpersThatHangFloodOrCrashAreStoppedAndReaped)
{
    // More than a socket buffer holds, so that feeding a helper that never reads blocks too.
    QByteArray bytes(3 << 20, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + (i >> 9));
    WriteFile(Path("picture.psd"), bytes);
    const QString pidFile = Path("grandchild.pid");
    const struct {
        const char* name;
        const char* body;
        int limitMs;
        const char* failure;  // in LastFailure
    } cases[] = {
        // Sleeps forever, and so does a process it started, holding the pipes open.
        {"hang.sh", "sleep 600 & echo $! > \"$(dirname \"$0\")/grandchild.pid\"\nwait\n", 1000, "time limit"},
        {"flood.sh", "exec cat /dev/zero\n", 60000, "more than 64 MiB"},
        {"crash.sh", "kill -SEGV $$\n", 60000, "signal 11"},
        {"text.sh", "cat > /dev/null; echo not a picture\n", 60000, "no PNG"},
        {"refuses.sh", "exit 4\n", 60000, "exit status 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPreviewConverter converter(Script(c.name, c.body));
        ASSERT_TRUE(converter.IsAvailable());
        converter.SetTimeLimit(std::chrono::milliseconds(c.limitMs));
        EXPECT_FALSE(converter.Convert(Path("picture.psd"), Path("picture.png")));
        EXPECT_FALSE(QFile::exists(Path("picture.png")));
        const QString failure = converter.LastFailure();
        EXPECT_TRUE(failure.contains(QLatin1String(c.failure))) << failure.toStdString();
    }
    const qint64 grandchild = ReadFile(pidFile).trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(StillRunning(grandchild)) << "the hanging helper's own child survived";
}

TEST_F(PreviewTest, ManyThreadsConvertAtOnce)
{
    TPreviewConverter converter;
    ASSERT_TRUE(converter.IsAvailable());
    constexpr int kThreads = 4, kEach = 5;
    const auto name = [](int t, int i) { return QStringLiteral("p%1_%2.%3").arg(t).arg(i).arg(i % 2 ? "psd" : "tif"); };
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            RunTool("/usr/bin/convert -size " + std::to_string(40 + t) + "x" + std::to_string(30 + i) +
                    " plasma:fractal " + Q(FDir.filePath(name(t, i))));
    std::vector<std::vector<QSize>> sizes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const QString source = Path(name(t, i)), png = source + QStringLiteral(".png");
                sizes[t].push_back(converter.Convert(source, png) ? ReadPng(png).size() : QSize());
            }
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(sizes[t][i], QSize(40 + t, 30 + i)) << t << " " << i;
}

TEST_F(PreviewTest, HelperTakesItsTypeFromArgumentsAndWritesNoFiles)
{
    RunTool("/usr/bin/convert -size 120x80 gradient:red-blue " + Shell("p.psd"));
    const QByteArray psd = ReadFile(Path("p.psd"));
    const struct {
        const char* args;  // split at spaces
        QByteArray input;
        int exitCode;
        QSize size;  // of the PNG written, when it exits with 0
    } cases[] = {
        {"--type psd", psd, 0, {120, 80}},
        {"--type Picture.PSD --max-side 30", psd, 0, {30, 20}},  // the type from a file name, never opened
        {"", psd, 2, {}},
        {"--type mvg", psd, 2, {}},
        {"--type psd --max-side 0", psd, 2, {}},
        {"--type psd --input", psd, 2, {}},
        {"--type psd", {}, 3, {}},
        {"--type tif", psd, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        QProcess helper;
        helper.start(kHelper, QString::fromLatin1(c.args).split(u' ', Qt::SkipEmptyParts));
        ASSERT_TRUE(helper.waitForStarted());
        helper.write(c.input);
        helper.closeWriteChannel();
        ASSERT_TRUE(helper.waitForFinished(60000));
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(helper.exitCode(), c.exitCode) << helper.readAllStandardError().toStdString();
        const QByteArray out = helper.readAllStandardOutput();
        if (c.exitCode == 0) EXPECT_EQ(QImage::fromData(out, "png").size(), c.size);
        else EXPECT_TRUE(out.isEmpty());
    }
    // The helper may write no file: a PNG sent to a regular file instead of a pipe is refused.
    QProcess helper;
    helper.setStandardInputFile(Path("p.psd"));
    helper.setStandardOutputFile(Path("out.png"));
    helper.start(kHelper, {QStringLiteral("--type"), QStringLiteral("psd")});
    ASSERT_TRUE(helper.waitForFinished(60000));
    EXPECT_EQ(helper.exitCode(), 5);
    EXPECT_EQ(QFileInfo(Path("out.png")).size(), 0);
}
