#include "support/WriterFiles.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/JpegFixtures.h"
#include "support/RealTools.h"
#include "support/TempDir.h"

namespace kvt::test {

namespace {

void Must(const std::string& command)
{
    const ToolRun run = RunTool(command);
    if (run.status != 0)
        throw std::runtime_error(command + "\n" + run.output);
}

std::string Py(const std::string& program)
{
    return "/usr/bin/python3 -c " + ShellQuote(program);
}

void PutLe16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The JPEG stream of a DICOM file with encapsulated pixel data (little-endian explicit VR): the fragments
// after the basic offset table, joined.
std::vector<uint8_t> EncapsulatedStream(const std::vector<uint8_t>& dicom)
{
    static const uint8_t pixelData[] = {0xE0, 0x7F, 0x10, 0x00};
    const auto tag = std::find_end(dicom.begin(), dicom.end(), pixelData, pixelData + 4);
    if (tag == dicom.end())
        throw std::runtime_error("no pixel data in the DICOM file");
    size_t at = static_cast<size_t>(tag - dicom.begin()) + 12;  // tag, "OB", 2 reserved bytes, length
    std::vector<uint8_t> stream;
    for (int item = 0; at + 8 <= dicom.size(); ++item) {
        const uint32_t length = dicom[at + 4] | dicom[at + 5] << 8 | dicom[at + 6] << 16 | uint32_t{dicom[at + 7]} << 24;
        if (dicom[at] == 0xFE && dicom[at + 1] == 0xFF && dicom[at + 2] == 0xDD && dicom[at + 3] == 0xE0)
            break;  // sequence delimiter
        if (at + 8 + length > dicom.size())
            throw std::runtime_error("a fragment runs past the DICOM file");
        if (item > 0)
            stream.insert(stream.end(), dicom.begin() + static_cast<ptrdiff_t>(at + 8),
                          dicom.begin() + static_cast<ptrdiff_t>(at + 8 + length));
        at += 8 + length;
    }
    return stream;
}

// The file with `segment` inserted right before its EOI.
std::vector<uint8_t> BeforeEOI(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& segment)
{
    if (jpeg.size() < 4 || jpeg[jpeg.size() - 2] != 0xFF || jpeg.back() != 0xD9)
        throw std::runtime_error("the picture does not end with EOI");
    jpeg.insert(jpeg.end() - 2, segment.begin(), segment.end());
    return jpeg;
}

}  // namespace

std::vector<uint8_t> MakeMp4(const TempDir& dir, int seconds)
{
    const std::string path = dir.File("clip" + std::to_string(seconds) + ".mp4");
    Must("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x64:rate=10 -t " + std::to_string(seconds) +
         " " + ShellQuote(path));
    return ReadBytes(path);
}

std::vector<uint8_t> SamsungTrailer(const std::vector<std::tuple<uint16_t, std::string, std::vector<uint8_t>>>& blocks)
{
    std::vector<uint8_t> out;
    std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> placed;  // type, start, size
    for (const auto& [type, name, data] : blocks) {
        const uint32_t start = static_cast<uint32_t>(out.size());
        PutLe16(out, 0);
        PutLe16(out, type);
        PutLe32(out, static_cast<uint32_t>(name.size()));
        Append(out, Bytes(name));
        Append(out, data);
        placed.emplace_back(type, start, static_cast<uint32_t>(out.size()) - start);
    }
    const uint32_t directory = static_cast<uint32_t>(out.size());
    Append(out, Bytes("SEFH"));
    PutLe32(out, 106);  // version
    PutLe32(out, static_cast<uint32_t>(placed.size()));
    for (const auto& [type, start, size] : placed) {
        PutLe16(out, 0);
        PutLe16(out, type);
        PutLe32(out, directory - start);
        PutLe32(out, size);
    }
    PutLe32(out, static_cast<uint32_t>(out.size()) - directory);
    Append(out, Bytes("SEFT"));
    return out;
}

std::vector<uint8_t> AfcpTrailer(uint64_t start, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries)
{
    std::vector<uint8_t> out = Bytes("AXS!");
    out.push_back(1);  // version 1.0
    out.push_back(0);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(entries.size()));
    PutBe32(out, 0);  // checksum (none)
    uint64_t value = start + 12 + 12 * entries.size();
    for (const auto& [tag, data] : entries) {
        Append(out, Bytes(tag.substr(0, 4)));
        PutBe32(out, static_cast<uint32_t>(data.size()));
        PutBe32(out, static_cast<uint32_t>(value));
        value += data.size();
    }
    for (const auto& entry : entries)
        Append(out, entry.second);
    Append(out, Bytes("AXS!"));
    PutBe32(out, static_cast<uint32_t>(start));
    PutBe32(out, 0);
    return out;
}

std::vector<uint8_t> PhotoMechanicTrailer(const std::vector<uint8_t>& records)
{
    std::vector<uint8_t> out = records;
    PutBe32(out, static_cast<uint32_t>(records.size()));
    Append(out, Bytes("cbipcbbl"));
    return out;
}

std::string MotionPhotoXmp(uint64_t primaryPadding, const std::vector<std::pair<std::string, uint64_t>>& items)
{
    std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\"\n"
        "    xmlns:Container=\"http://ns.google.com/photos/1.0/container/\"\n"
        "    xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\"\n"
        "   GCamera:MotionPhoto=\"1\" GCamera:MotionPhotoVersion=\"1\">\n"
        "   <Container:Directory>\n    <rdf:Seq>\n"
        "     <rdf:li rdf:parseType=\"Resource\">\n"
        "      <Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" Item:Length=\"0\" Item:Padding=\"" +
        std::to_string(primaryPadding) + "\"/>\n     </rdf:li>\n";
    for (const auto& [mime, length] : items)
        xmp += "     <rdf:li rdf:parseType=\"Resource\">\n      <Container:Item Item:Mime=\"" + mime +
               "\" Item:Semantic=\"" + (mime == "image/jpeg" ? "GainMap" : "MotionPhoto") + "\" Item:Length=\"" +
               std::to_string(length) + "\"/>\n     </rdf:li>\n";
    xmp += "    </rdf:Seq>\n   </Container:Directory>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
    return xmp;
}

std::vector<WriterFile> MakeWriterJpegs(const TempDir& dir)
{
    std::vector<WriterFile> files;
    const auto path = [&](const std::string& name) { return ShellQuote(dir.File(name)); };
    const std::string exiftool = "/usr/bin/exiftool -q -overwrite_original ";

    // Pictures to start from: a photo-like noise picture, a thumbnail, a smaller picture.
    Must(Py("from PIL import Image\n"
            "n = Image.effect_noise((1200, 900), 60)\n"
            "g = Image.linear_gradient('L').resize((1200, 900))\n"
            "Image.merge('RGB', [n, g, n.transpose(Image.Transpose.FLIP_LEFT_RIGHT)]).save('" + dir.File("photo.jpg") +
            "', quality=92)\n"
            "Image.linear_gradient('L').resize((160, 120)).convert('RGB').save('" + dir.File("thumb.jpg") +
            "', quality=80)\n"
            "Image.merge('RGB', [n, g, n]).resize((400, 300)).save('" + dir.File("small.ppm") + "')\n"
            "Image.new('RGB', (2048, 1536)).save('" + dir.File("black.ppm") + "')\n"));

    // A phone's file: Exif first, its thumbnail at the very end of APP1, the main image's DQT right after
    // the thumbnail's EOI.
    Must("cp " + path("photo.jpg") + " " + path("phone.jpg") + " && " + exiftool +
         "-JFIF:all= -Make=Phone -Model=KVT '-ThumbnailImage<=" + dir.File("thumb.jpg") + "' " + path("phone.jpg"));
    files.push_back({"PHONE.JPG", "Exif thumbnail at the end of APP1", ReadBytes(dir.File("phone.jpg"))});

    // A messaging app's progressive file: one long last refinement scan, a 3-byte comment, EOI.
    Must("cjpeg -quality 90 " + path("small.ppm") + " > " + path("small.jpg"));
    WriteBytes(dir.File("scans.txt"), Bytes("0,1,2: 0 0 0 1;\n0: 1 5 0 2;\n2: 1 63 0 1;\n1: 1 63 0 1;\n"
                                            "0: 6 63 0 2;\n0: 1 63 2 1;\n0,1,2: 0 0 1 0;\n2: 1 63 1 0;\n"
                                            "1: 1 63 1 0;\n0: 1 63 1 0;\n"));
    Must("jpegtran -copy none -scans " + path("scans.txt") + " " + path("small.jpg") + " > " + path("prog.jpg"));
    files.push_back({"PROGCOM.JPG", "progressive, a comment before EOI",
                     BeforeEOI(ReadBytes(dir.File("prog.jpg")), {0xFF, 0xFE, 0x00, 0x03, 0x21})});

    // Motion photos: the video after the picture, its length in the XMP (exiftool writes the camera tags;
    // the container directory is our packet, which exiftool writes into the file).
    const std::vector<uint8_t> video = MakeMp4(dir);
    Must("cp " + path("small.jpg") + " " + path("mvimg.jpg") + " && " + exiftool +
         "-XMP-GCamera:MicroVideo=1 -XMP-GCamera:MicroVideoVersion=1 -XMP-GCamera:MicroVideoOffset=" +
         std::to_string(video.size()) + " " + path("mvimg.jpg"));
    std::vector<uint8_t> mvimg = ReadBytes(dir.File("mvimg.jpg"));
    Append(mvimg, video);
    files.push_back({"MVIMG.JPG", "motion photo (GCamera:MicroVideoOffset)", mvimg});
    WriteBytes(dir.File("motion.xmp"), Bytes(MotionPhotoXmp(16, {{"video/mp4", video.size()}})));
    Must("cp " + path("small.jpg") + " " + path("motion.jpg") + " && " + exiftool + "'-xmp<=" +
         dir.File("motion.xmp") + "' " + path("motion.jpg"));
    std::vector<uint8_t> motion = ReadBytes(dir.File("motion.jpg"));
    motion.insert(motion.end(), 16, 0);
    Append(motion, video);
    files.push_back({"MOTION.JPG", "motion photo (Container:Directory, padding)", motion});

    // Trailers of phones and photo-management programs.
    std::vector<uint8_t> samsung = ReadBytes(dir.File("small.jpg"));
    Append(samsung, SamsungTrailer({{0x0A01, "Image_UTC_Data", Bytes("1700000000000")},
                                    {0x0AA1, "MCC_Data", Bytes("262")},
                                    {0x0A30, "MotionPhoto_Data", video}}));
    files.push_back({"SAMSUNG.JPG", "Samsung trailer with a motion photo's video", samsung});
    std::vector<uint8_t> afcp = ReadBytes(dir.File("small.jpg"));
    const std::vector<uint8_t> iptc = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x02, 0x19, 0x00, 0x03, 'k', 'v', 't'};
    Append(afcp, AfcpTrailer(afcp.size(), {{"IPTC", iptc}, {"TEXT", Bytes("a note")}}));
    files.push_back({"AFCP.JPG", "AFCP trailer", afcp});
    // Photo Mechanic's soft-edit records (colour class and rating), which exiftool then rewrites the way
    // Photo Mechanic pads them.
    std::vector<uint8_t> pm = ReadBytes(dir.File("small.jpg"));
    Append(pm, PhotoMechanicTrailer({0x1C, 0x02, 0xDE, 0x00, 0x04, 0, 0, 0, 3, 0x1C, 0x02, 0xDF, 0x00, 0x04, 0, 0, 0, 4}));
    WriteBytes(dir.File("pm.jpg"), pm);
    Must(exiftool + "-PhotoMechanic:Rating=5 " + path("pm.jpg"));
    files.push_back({"PMECH.JPG", "Photo Mechanic trailer", ReadBytes(dir.File("pm.jpg"))});

    // A Multi-Picture file whose preview is gone: the index still names an image 1 MiB past the first one's
    // end, where nothing of it is left.
    const std::vector<uint8_t> first = ReadBytes(dir.File("small.jpg"));
    std::vector<uint8_t> mpf = AssembleMpf(first, 4 + Be16At(first, 4), {std::vector<uint8_t>(1 << 20, 0x5A)});
    mpf.resize(mpf.size() - (1 << 20));
    files.push_back({"MPFGONE.JPG", "Multi-Picture index naming an image that is gone", mpf});

    // An all-black picture, arithmetic-coded and progressive: a whole frame in a few hundred bytes.
    Must("cjpeg -arithmetic -progressive " + path("black.ppm") + " > " + path("black.jpg"));
    files.push_back({"BLACK.JPG", "all-black arithmetic progressive", ReadBytes(dir.File("black.jpg"))});
    // libjpeg at a low quality: entries above 255 in 16-bit quantisation tables of an 8-bit frame.
    Must("cjpeg -quality 8 " + path("small.ppm") + " > " + path("lowq.jpg"));
    files.push_back({"LOWQ.JPG", "8-bit frame with 16-bit quantisation tables", ReadBytes(dir.File("lowq.jpg"))});

    // 12-bit streams of DCMTK's encoder from a 12-bit greyscale DICOM image: extended sequential, progressive
    // and lossless, each with the fill byte DCMTK puts before EOI.
    // DCMTK puts a fill byte before EOI to give a stream of odd length an even one; the first picture of a
    // fixed series that gets one for its extended stream is taken.
    WriteBytes(dir.File("p12.dump"),
               Bytes("(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.3.4.5.6.7.8.9]\n"
                     "(0008,0060) CS [OT]\n(0020,000d) UI [1.2.3.4.5]\n(0020,000e) UI [1.2.3.4.6]\n"
                     "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 240\n(0028,0011) US 320\n"
                     "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n"
                     "(7fe0,0010) OW =" + dir.File("p12.raw") + "\n"));
    for (int k = 1;; ++k) {
        if (k > 32)
            throw std::runtime_error("DCMTK wrote no fill byte for any picture of the series");
        Must(Py("import struct\n"
                "w, h = 320, 240\n"
                "open('" + dir.File("p12.raw") + "', 'wb').write(b''.join(struct.pack('<H', (x * 13 + y * " +
                std::to_string(k) + " + (x * y) % 97) % 4096) for y in range(h) for x in range(w)))\n"));
        Must("dump2dcm " + path("p12.dump") + " " + path("p12.dcm") + " && dcmcjpeg +ee " + path("p12.dcm") + " " +
             path("p12j.dcm"));
        const std::vector<uint8_t> stream = EncapsulatedStream(ReadBytes(dir.File("p12j.dcm")));
        if (stream.size() > 3 && stream[stream.size() - 3] == 0xFF && stream[stream.size() - 2] == 0xFF)
            break;
    }
    for (const auto& [mode, name, what] : {std::tuple{"+ee", "DCM12E.JPG", "12-bit extended sequential (DCMTK)"},
                                           {"+ep", "DCM12P.JPG", "12-bit progressive (DCMTK)"},
                                           {"+el", "DCM12L.JPG", "12-bit lossless (DCMTK)"}}) {
        Must(std::string("dcmcjpeg ") + mode + " " + path("p12.dcm") + " " + path("p12j.dcm"));
        files.push_back({name, what, EncapsulatedStream(ReadBytes(dir.File("p12j.dcm")))});
    }
    return files;
}

}  // namespace kvt::test
