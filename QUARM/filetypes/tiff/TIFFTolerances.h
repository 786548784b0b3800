// The TIFF walk's table of what it accepts beyond TIFF 6.0 (Exif, camera raw files, private tags), and of
// its limits: the one place CTIFFWalker takes them from.
#pragma once

#include <cstdint>

namespace kvt {

struct TTIFFTolerances {
    // Out-of-line values of tags outside the walk's table may lie at odd offsets: TIFF 6.0 asks for word
    // alignment, but maker notes and private tags of cameras and editors often ignore it. Known tags keep it.
    bool oddOffsetsOfUnknownTags = true;
    // Tags outside the walk's table pass with any field type of the format (private and later tags: Exif,
    // GPS, DNG, vendor tags), so that a file is not cut at the first tag newer than the table.
    bool unknownTags = true;
    // Directories below SubIFDs and the Exif, GPS and interoperability pointers (camera raw data: CR2, NEF,
    // DNG, ARW) are walked for their extent only, with any field type, not against the baseline table.
    bool subDirectoriesByExtent = true;

    // The tag table judges what an entry means; the walk judges structure (offsets and counts inside the
    // file, known field types). One odd entry of a known tag never rejects a file:
    // - any Compression code: the file's end comes from its offsets and byte counts whatever the codec (old
    //   Deflate 32946, LZMA 34925, WebP, ThunderScan, SGILog, JBIG, vendor codes);
    bool anyCompression = true;
    // - values of enumerated tags outside their enumeration (photometrics of LogLuv and raw files,
    //   orientations, units, predictors, sample formats and extra samples of later writers);
    bool enumerationsOutOfRange = true;
    // - ASCII values of any length, DateTime included (writers leave out the NUL or pad the text);
    bool asciiAnyLength = true;
    // - a per-sample value (SampleFormat, sample ranges) given once for all samples, as tifffile writes it,
    //   or before SamplesPerPixel has said how many samples there are (its default is 1);
    bool valuesGivenOnce = true;
    // - any other entry that breaks its row (another field type, count or value rule, a value at an odd
    //   offset, a zero denominator) and tags below 254: they pass as entries of unknown tags do, without
    //   setting a version. Entries the measure needs (strip and tile offsets and byte counts, the embedded
    //   JPEG stream's offset and length) keep their rows: without them the file's end is unknown.
    bool oddEntries = true;
    // Entries of tag 0 (a writer's empty slots) are skipped whole, whatever their type.
    bool tagZeroEntries = true;
    // A directory reached twice (listed as a SubIFD and linked as the next directory, as tifffile writes
    // SubIFDs) is walked once; the second reference is no fault. The walk never loops either way.
    bool revisitedDirectories = true;

    // Directories visited in all; a chain longer than this is not a picture the walk can measure.
    uint32_t maxDirectories = 4096;
    // Sub-directories one entry may name.
    uint32_t maxSubDirectories = 256;
    // Elements of a strip or tile array.
    uint32_t maxArrayCount = 1u << 24;
    // Bytes of an out-of-line value whose contents the walk checks (rationals, sample ranges).
    uint32_t maxCheckedValueBytes = 1u << 20;
};

inline constexpr TTIFFTolerances kTIFFTolerances{};

}  // namespace kvt
