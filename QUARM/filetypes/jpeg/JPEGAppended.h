// Data that writers put after a JPEG's EOI and record, so that it can be measured without a file system:
// the video of a phone's motion photo (its length in the picture's XMP) and the trailers that phones and
// photo-management programs append (each with a signature and its own directory or size). Every part is
// checked before it counts; what does not check out is not part of the file. The routines read without
// marking anything: the walk marks what they verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvt {

class CAnalysisSource;
struct TJPEGTolerances;

// One media item of a motion photo's Container:Directory (Android's motion photo format): the first is the
// primary picture, the others follow its end in order, each after the padding of the one before it.
struct TJPEGContainerItem {
    std::string mime;
    std::string semantic;
    uint64_t length = 0;  // 0 when the item states none (the primary)
    uint64_t padding = 0;
};

// What an XMP packet says of media after the primary picture.
struct TJPEGMotionPhoto {
    // GCamera:MicroVideo = 1 with GCamera:MicroVideoOffset: the video is the file's last part, this many
    // bytes long (the offset counts from the file's end).
    bool microVideo = false;
    uint64_t microVideoOffset = 0;
    std::vector<TJPEGContainerItem> items;

    bool HasVideoOffset() const { return microVideo && microVideoOffset != 0; }
    bool HasDirectory() const { return items.size() > 1; }
};

class CJPEGAppended {
public:
    // The identifier that opens an XMP APP1 payload, with its terminating zero.
    static constexpr char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/";
    static constexpr size_t kXmpIdentifierSize = sizeof(kXmpIdentifier);

    // The motion-photo properties of an XMP packet (the text after the identifier). No file access.
    static TJPEGMotionPhoto ParseMotionPhotoXMP(const uint8_t* text, size_t size, const TJPEGTolerances& tol);

    // True when the bytes from `start` to `end` are an ISO base media file (MP4, QuickTime): a ftyp box
    // first, a moov box among them, and box sizes that step exactly to `end`.
    static bool IsMP4(CAnalysisSource& src, uint64_t start, uint64_t end, const TJPEGTolerances& tol);

    // The end of the trailer that begins at `start`, or 0 when none of the known ones begins there whole.
    // Its reads may go past the end it finds (a directory is looked for); the caller sets the read end.
    static uint64_t MeasureTrailer(CAnalysisSource& src, uint64_t start, const TJPEGTolerances& tol);
    // Samsung's trailer: data blocks (each: 0, a type, a name length, the name, the data), then the "SEFH"
    // directory of blocks by their distance back from it, its length and "SEFT". A motion photo's video
    // block (MotionPhoto_Data) must hold an MP4 to the block's end.
    static uint64_t MeasureSamsungTrailer(CAnalysisSource& src, uint64_t start, const TJPEGTolerances& tol);
    // The AXS File Concatenation Protocol: "AXS!" (big-endian) or "AXS*" (little-endian), version, entry
    // count and checksum; entries of tag, size and file offset; the values; an end record of the same
    // signature with the trailer's start offset and a checksum.
    static uint64_t MeasureAFCPTrailer(CAnalysisSource& src, uint64_t start, const TJPEGTolerances& tol);
    // Photo Mechanic: IPTC records (0x1C, record, dataset, length), zero padding, then the big-endian size
    // of records and padding and "cbipcbbl".
    static uint64_t MeasurePhotoMechanicTrailer(CAnalysisSource& src, uint64_t start, const TJPEGTolerances& tol);
};

}  // namespace kvt
