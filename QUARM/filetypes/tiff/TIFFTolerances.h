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
