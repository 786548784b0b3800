// The PNG walk's table of what it accepts from real writers beyond the format, and of its limits: the one
// place CPNGWalker takes them from (a test hands it a table with an entry switched off).
#pragma once

#include <cstdint>

namespace kvt {

struct TPNGTolerances {
    // The longest chunk data a chunk may declare. Lengths are 31-bit numbers; a larger one is foreign data
    // (a fragment break), and reading that many bytes would make the rest of the disk part of the file.
    uint32_t maxChunkLength = 0x7FFFFFFFu;
    // An ancillary chunk of a type the walk does not know (first letter lower case) is passed once its CRC
    // checks: writers add chunks newer than the walk (eXIf of exiftool and ImageMagick, iDOT of Apple's screen
    // shots, acTL/fcTL/fdAT of animated PNG writers such as APNG Assembler and browsers' encoders).
    bool unknownAncillaryChunks = true;
    // A private chunk of an unknown type (second letter lower case, e.g. the mkBF and mkTS chunks of Fireworks
    // documents) is passed the same way, critical or not.
    bool unknownPrivateChunks = true;
};

inline constexpr TPNGTolerances kPNGTolerances{};

}  // namespace kvt
