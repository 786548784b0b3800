// JPEG files as phones, cameras, editors and other writers leave them, made at test time by the real tools
// (PIL, libjpeg's cjpeg and jpegtran, exiftool, ffmpeg, DCMTK) or with the pieces those tools cannot write
// (trailers, an XMP container directory) built here by their format notes and read back by exiftool: the
// files whose ends a check stricter than their writers used to cut.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace kvt::test {

class TempDir;

struct WriterFile {
    std::string name;  // an 8.3 name, for cards
    std::string what;
    std::vector<uint8_t> bytes;
};

// Every kind, made in `dir`. A tool that fails throws std::runtime_error with what it printed.
std::vector<WriterFile> MakeWriterJpegs(const TempDir& dir);

// A short MP4 written by ffmpeg (a test pattern, `seconds` long), as phones append to motion photos.
std::vector<uint8_t> MakeMp4(const TempDir& dir, int seconds = 1);

// Samsung's trailer: the blocks (type, name, data) one after the other, then the SEFH directory (version,
// count, per block: 0, type, distance back from the directory, size), its length and "SEFT".
std::vector<uint8_t> SamsungTrailer(const std::vector<std::tuple<uint16_t, std::string, std::vector<uint8_t>>>& blocks);
// An AFCP trailer (big-endian "AXS!") that starts at file offset `start`: entries (tag, value) with their
// offsets from the file's start, the values, and the end record.
std::vector<uint8_t> AfcpTrailer(uint64_t start, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries);
// A Photo Mechanic trailer: the IPTC records, then the size and "cbipcbbl" (no padding).
std::vector<uint8_t> PhotoMechanicTrailer(const std::vector<uint8_t>& records);
// An XMP packet of a motion photo with a Container:Directory: the primary picture (with `primaryPadding`
// bytes after it), then the items (mime, length).
std::string MotionPhotoXmp(uint64_t primaryPadding, const std::vector<std::pair<std::string, uint64_t>>& items);

}  // namespace kvt::test
