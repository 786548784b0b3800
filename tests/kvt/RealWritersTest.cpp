// Pictures as real writers leave them, which a check that judged taste instead of structure would cut or
// refuse: bitmaps whose file size counts a pad or is 0, a bitmap holding a JPEG stream, a GIF87a with a
// comment, TIFF files of the LZMA codec and of tifffile's SubIFDs, a PSD with 112 bytes of colour-mode data,
// and files of these types under the extensions they carry (.MPO, .apng, camera raw). Put on a card made by
// mkfs.fat and mtools (the folder deleted, then the card quick-formatted) and into a raw image, then recovered
// with `kvt`: every picture comes back byte for byte, once, and a name keeps an extension its type carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/RawImage.h"
#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Picture {
    std::string name;
    Bytes bytes;
    std::string recoveredExtension;  // the extension its name has after recovery from the live folder
};

void Set32(Bytes& b, size_t at, uint32_t v, bool bigEndian = false)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i));
}

class KvtRealWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"convert", "gifsicle", "tiffcp", "mkfs.fat", "mcopy"})
            ASSERT_EQ(RunTool(std::string("command -v ") + tool).status, 0) << tool << " (scripts/install-deps)";
    }

    Bytes Make(const std::string& name, const std::string& command)
    {
        const ToolRun run = RunTool("cd " + ShellQuote(m_dir.Path()) + " && " + command);
        EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
        return ReadBytes(m_dir.File(name));
    }

    std::vector<Picture> Pictures()
    {
        std::vector<Picture> out;
        const std::string im = "convert -seed 8 -size 61x37 plasma:fractal ";
        Bytes padded = Make("b.bmp", im + "-define bmp:format=bmp3 b.bmp");
        padded.insert(padded.end(), {0, 0});
        Set32(padded, 2, static_cast<uint32_t>(padded.size()));
        out.push_back({"PADDED.BMP", padded, ".BMP"});
        Bytes zero = Make("z.bmp", "convert -seed 9 -size 70x30 plasma:fractal -define bmp:format=bmp3 z.bmp");
        Set32(zero, 2, 0);
        out.push_back({"ZEROSIZE.BMP", zero, ".BMP"});
        const Bytes jpeg = Make("s.jpg", "convert -seed 10 -size 64x48 plasma:fractal s.jpg");
        Bytes holder = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 64, 0, 0, 0, 48, 0, 0, 0, 1, 0,
                        0, 0, 4, 0, 0, 0};
        holder.resize(54, 0);
        Set32(holder, 2, static_cast<uint32_t>(54 + jpeg.size()));
        Set32(holder, 34, static_cast<uint32_t>(jpeg.size()));
        holder.insert(holder.end(), jpeg.begin(), jpeg.end());
        out.push_back({"HOLDSJPG.BMP", holder, ".BMP"});
        Bytes gif = Make("g.gif", "convert -seed 11 -size 50x40 plasma:fractal f.gif && gifsicle -O2 f.gif > g.gif");
        const size_t afterTable = 13 + ((gif[10] & 0x80) ? 3u * (2u << (gif[10] & 7)) : 0u);
        const Bytes comment = {0x21, 0xFE, 4, 'k', 'v', 't', '!', 0};
        gif.insert(gif.begin() + static_cast<std::ptrdiff_t>(afterTable), comment.begin(), comment.end());
        out.push_back({"COMMENT.GIF", gif, ".GIF"});
        out.push_back({"LZMA.TIF", Make("l.tif", "convert -size 90x60 gradient:navy-orange -compress none p.tif && "
                                                 "tiffcp -c lzma p.tif l.tif"), ".TIF"});
        out.push_back({"TIFFFILE.TIF", Make("t.tif", "/usr/bin/python3 -c \"import numpy, tifffile; "
            "rgb = numpy.random.RandomState(3).randint(0, 255, (40, 60, 3)).astype('uint8'); "
            "t = tifffile.TiffWriter('t.tif'); t.write(rgb, photometric='rgb', subifds=2); "
            "t.write(rgb[::2, ::2], photometric='rgb', subfiletype=1); "
            "t.write(rgb[::4, ::4], photometric='rgb', subfiletype=1); t.close()\""), ".TIF"});
        Bytes psd = Make("d.psd", "convert -size 40x30 gradient:red-blue -depth 8 -compress RLE d.psd");
        Bytes modeData(112, 0);
        modeData[3] = 1;
        psd.insert(psd.begin() + 30, modeData.begin(), modeData.end());
        Set32(psd, 26, 112, true);
        out.push_back({"DEEP.PSD", psd, ".PSD"});
        // Names: files of these types keep the extensions they carry; a TIFF named as Sigma's X3F does not.
        out.push_back({"DSCF0001.MPO", Make("m.jpg", "convert -seed 12 -size 80x60 plasma:fractal m.jpg"), ".MPO"});
        out.push_back({"SPIN.APNG", Make("a.png", "convert -seed 13 -size 30x30 plasma:fractal a.png"), ".APNG"});
        out.push_back({"IMGP0001.PEF", Make("r.tif", "tiffcp -c zip p.tif r.tif"), ".PEF"});
        out.push_back({"SDIM0001.X3F", Make("x.tif", "tiffcp -c packbits p.tif x.tif"), ".TIFF"});
        return out;
    }

    // `kvt recover` of the image: every file below the output folder by its bytes.
    std::multimap<Bytes, std::string> Recover(const std::string& image)
    {
        const std::string out = m_dir.File("out");
        fs::remove_all(out);
        const ToolRun run = RunTool("LD_LIBRARY_PATH=" + ShellQuote(KVT_LIBRARY_DIR) + " " +
                                    ShellQuote(std::string(KVT_PROGRAM_DIR) + "/kvt") + " recover " +
                                    ShellQuote(image) + " " + ShellQuote(out) + " --quiet --no-fast-scan");
        EXPECT_EQ(run.status, 0) << run.output;
        std::multimap<Bytes, std::string> files;
        if (!fs::exists(out)) return files;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            if (entry.is_regular_file())
                files.emplace(ReadBytes(entry.path().string()), fs::relative(entry.path(), out).string());
        return files;
    }

    TempDir m_dir;
};

TEST_F(KvtRealWriters, CarvedFromACardAndARawImageByteExact)
{
    const std::vector<Picture> pictures = Pictures();
    for (const Picture& p : pictures) ASSERT_GT(p.bytes.size(), 60u) << p.name;

    // The folder live: each file under its name, with the extension its type keeps or gives.
    const std::string image = m_dir.File("card.img");
    {
        FatCard card(image, 300 * 1024, "-F 32 -s 8");
        card.MakeFolder("DCIM/100TEST");
        for (const Picture& p : pictures) card.Put("DCIM/100TEST/" + p.name, p.bytes);
    }
    auto files = Recover(image);
    for (const Picture& p : pictures) {
        const auto [from, to] = files.equal_range(p.bytes);
        ASSERT_EQ(std::distance(from, to), 1) << p.name << " is not recovered whole, once";
        const std::string stem = p.name.substr(0, p.name.rfind('.'));
        EXPECT_EQ(from->second, "DCIM/100TEST/" + stem + p.recoveredExtension) << p.name;
    }

    // The folder deleted and the card quick-formatted: every file found by its content alone.
    {
        FatCard card(image, 300 * 1024, "-F 32 -s 8");
        card.MakeFolder("DCIM/100TEST");
        for (const Picture& p : pictures) card.Put("DCIM/100TEST/" + p.name, p.bytes);
        card.DeleteTree("DCIM/100TEST");
        card.QuickFormat("-F 32 -s 8");
    }
    files = Recover(image);
    for (const Picture& p : pictures)
        EXPECT_EQ(files.count(p.bytes), 1u) << p.name << " is not recovered whole, once from the formatted card";

    // A raw image: the pictures at 64 KiB steps among random bytes.
    RawImageBuilder raw(4 * 1024 * 1024, 31);
    for (size_t i = 0; i < pictures.size(); ++i) raw.Place((1 + 2 * i) * 64 * 1024, pictures[i].bytes);
    raw.Write(m_dir.File("raw.img"));
    files = Recover(m_dir.File("raw.img"));
    for (const Picture& p : pictures)
        EXPECT_EQ(files.count(p.bytes), 1u) << p.name << " is not recovered whole, once from the raw image";
}

}  // namespace
}  // namespace kvt::test
