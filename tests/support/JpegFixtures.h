// JPEG fixtures: files written by libjpeg (baseline, optimised, progressive, arithmetic-coded, restart
// intervals, greyscale, camera-style Exif), and a small hand encoder for the modes libjpeg does not write
// (lossless, 12-bit, hierarchical, frames whose height comes in a DNL marker). The hand encoder writes
// syntactically valid streams with chosen value categories; it computes no transform, since the analysis
// checks syntax only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvt::test {

// ---------------------------------------------------------------------------------------------------------
// libjpeg

struct JpegOptions {
    int width = 64;
    int height = 48;
    int components = 3;  // 1 (greyscale) or 3 (YCbCr)
    int quality = 85;
    bool progressive = false;
    bool optimize = false;    // optimised Huffman tables
    bool arithmetic = false;  // arithmetic coding
    int restartInterval = 0;  // in MCUs
    bool jfif = true;         // write the JFIF APP0
    int lumaH = 2, lumaV = 2; // sampling of the first component of a colour picture
    std::vector<std::vector<uint8_t>> app1;  // APP1 payloads written right after SOI (or the JFIF APP0)
    std::vector<std::vector<uint8_t>> app2;  // APP2 payloads after them
    std::string comment;      // a COM segment when not empty
    uint32_t seed = 1;        // picture contents
};

// A JPEG written by libjpeg; empty when libjpeg refused the options.
std::vector<uint8_t> MakeJpeg(const JpegOptions& options);

// The payload of a minimal Exif APP1 ("Exif", two zeros, a little-endian TIFF header with an empty IFD).
std::vector<uint8_t> ExifPayload();
// The payload of a FlashPix extension APP2 ("FPXR", 0, version, type, some contents).
std::vector<uint8_t> FpxrPayload(uint8_t version = 0, uint8_t type = 1);

// ---------------------------------------------------------------------------------------------------------
// Byte helpers

// FF, the code byte, the 2-byte length (payload + 2) and the payload.
std::vector<uint8_t> Segment(uint8_t code, const std::vector<uint8_t>& payload);
// The JFIF APP0 segment (version 1.01, no thumbnail).
std::vector<uint8_t> JfifSegment();
// Offset of the first FF `code` at or after `from` (a plain byte search), or npos.
size_t FindMarker(const std::vector<uint8_t>& data, uint8_t code, size_t from = 0);
// Offset of the last FF `code` in the data, or npos.
size_t FindLastMarker(const std::vector<uint8_t>& data, uint8_t code);
inline uint16_t Be16At(const std::vector<uint8_t>& d, size_t at)
{
    return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

// ---------------------------------------------------------------------------------------------------------
// Hand encoder

// The tables the hand encoder uses: a DC (and lossless) table of the 17 categories 0-16, every code 5 bits
// long, code = category; an AC table of end-of-block 00, run-of-16 F0 and every run/size R0..RE (sizes 1 to
// 14), every code 8 bits long in that order.
std::vector<uint8_t> FlatDCTablePayload(uint8_t tcth);
std::vector<uint8_t> FlatACTablePayload(uint8_t tcth);
// A DQT payload of one table: 64 entries of `value` (16-bit entries when `wide`).
std::vector<uint8_t> DqtPayload(uint8_t table, uint16_t value = 1, bool wide = false);

// Writes entropy-coded bits with byte stuffing; Flush pads with 1-bits.
class BitWriter {
public:
    void Put(uint32_t bits, int count);
    void Flush();
    // Flushes, then writes the marker FF code directly.
    void Marker(uint8_t code);
    std::vector<uint8_t>& Bytes() { return m_out; }

private:
    void Emit(uint8_t byte);
    std::vector<uint8_t> m_out;
    uint32_t m_acc = 0;
    int m_count = 0;
};

// One block for the flat tables: a DC category (with its bits all ones) and the AC coefficients as
// (run, size) pairs, ended by end-of-block unless the last one reaches coefficient 63.
struct HandBlock {
    int dcCategory = 0;
    std::vector<std::pair<int, int>> ac;  // (run of zeros, size category)
};
void PutHandBlock(BitWriter& w, const HandBlock& block);
// Pseudo-random blocks with DC categories up to maxDC and AC sizes up to maxAC.
HandBlock RandomHandBlock(uint32_t& state, int maxDC, int maxAC);

struct HandComponent {
    uint8_t id;
    uint8_t h, v;
    uint8_t tq;
};

// A sequential Huffman file (SOF0 or SOF1, 8 or 12 bits) with the flat tables, one interleaved scan.
// With `dnl` the frame header gives 0 lines and a DNL segment with the height follows the scan; with
// `separateScans` every component gets a scan of its own (and the DNL follows the first).
struct HandSequential {
    uint8_t sof = 0xC0;
    uint8_t precision = 8;
    uint16_t width = 32, height = 16;
    std::vector<HandComponent> components = {{1, 1, 1, 0}};
    bool dnl = false;
    bool separateScans = false;
    uint16_t restartInterval = 0;
    int maxDC = 8, maxAC = 6;
    uint32_t seed = 7;
};
std::vector<uint8_t> MakeHandSequential(const HandSequential& params);

// A lossless Huffman file (SOF3) with the flat DC table, one interleaved scan, predictor 1.
struct HandLossless {
    uint8_t precision = 8;
    uint16_t width = 24, height = 10;
    std::vector<HandComponent> components = {{1, 1, 1, 0}};
    uint16_t restartInterval = 0;
    int maxCategory = 16;
    uint32_t seed = 11;
};
std::vector<uint8_t> MakeHandLossless(const HandLossless& params);

// A lossless arithmetic file (SOF11, one DAC entry per table) coded with the statistical model of the
// lossless arithmetic procedure, one interleaved scan, predictor 1.
struct HandArithLossless {
    uint8_t precision = 8;
    uint16_t width = 24, height = 10;
    std::vector<HandComponent> components = {{1, 1, 1, 0}};
    uint16_t restartInterval = 0;
    uint8_t dacL = 0, dacU = 1;
    int maxCategory = 10;
    uint32_t seed = 13;
};
std::vector<uint8_t> MakeHandArithLossless(const HandArithLossless& params);

// A sequential arithmetic greyscale file (SOF9) whose blocks are all zero (DC difference 0, then end of
// block). With `dnl` the frame gives 0 lines and a DNL segment follows the scan.
struct HandArithSequential {
    uint16_t width = 64, height = 24;
    bool dnl = false;
    uint16_t restartInterval = 0;
};
std::vector<uint8_t> MakeHandArithSequential(const HandArithSequential& params);

// SOI, JFIF APP0, a DHP segment, a frame, then an EXP segment and a differential frame, EOI: a hierarchical
// file.
std::vector<uint8_t> MakeHierarchical();

// SOI, a SPIFF header (APP8), the end-of-directory entry that holds the SOI of the JPEG stream, then a
// libjpeg stream to its EOI.
std::vector<uint8_t> MakeSpiff();

// The payload of a Multi-Picture index APP2 ("MPF" 0, a little-endian header, one directory with the
// version, the number of images and the image list). Each image is (size, offset from the byte after
// "MPF" 0 in the first image; 0 for the first image itself).
std::vector<uint8_t> MpfIndexPayload(const std::vector<std::pair<uint32_t, uint32_t>>& images);
// The payload of the Multi-Picture APP2 that a further image carries (version only, no image list).
std::vector<uint8_t> MpfAttributePayload();
// A first image with an index APP2 inserted after its first segment (at `insertAt`), followed by the
// further images; the index lists them all with their true sizes and offsets.
std::vector<uint8_t> AssembleMpf(const std::vector<uint8_t>& first, size_t insertAt,
                                 const std::vector<std::vector<uint8_t>>& further);

// Camera maker notes that place a preview image after the main image's EOI, each in its maker's layout.
enum class MakerNoteKind {
    kPentax,   // "AOC" 0, big-endian directory, preview length (tag 3) and start (tag 4) from the TIFF header
    kOlympus,  // "OLYMPUS" 0 "II", camera-settings sub-directory with start/length counted from the note
    kNikon,    // "Nikon" 0 with a TIFF header of its own; preview directory counted from that header
    kSony,     // no header; the preview as an out-of-line block (tag 0x2001) from the TIFF header
    kMinolta,  // no header; preview start (tag 0x0088) and length (0x0089) from the TIFF header
};
// The payload of an Exif APP1 ("Exif" 0 0 and little-endian TIFF data: IFD0, the Exif IFD, the maker
// note) whose maker note records a preview of `previewSize` bytes at file position `previewAt`, the APP1
// standing right after the file's SOI. Its size does not depend on the two values.
std::vector<uint8_t> MakerNoteExifPayload(MakerNoteKind kind, uint32_t previewAt, uint32_t previewSize);
// SOI, that APP1, the rest of `main` after its SOI, then `preview`: a camera file with a trailing preview.
std::vector<uint8_t> AssembleMakerNotePreview(MakerNoteKind kind, const std::vector<uint8_t>& main,
                                              const std::vector<uint8_t>& preview);

}  // namespace kvt::test
