// The Photoshop document walk's table of what it accepts from real writers (Photoshop, ImageMagick) beyond
// the format, and of its limits: the one place CPSDWalker takes them from.
#pragma once

#include <cstdint>

namespace kvt {

struct TPSDTolerances {
    // Blend-mode keys of layer records stored byte-reversed ("mron" for "norm"): ImageMagick 6 writes the key
    // of a layer placed at an offset that way.
    bool reversedBlendKeys = true;
    // A layer information length that counts a pad byte to an even length which is not written (ImageMagick
    // 6): accepted when the global mask length that must follow only fits the section without that byte.
    bool unwrittenLayerInfoPad = true;
    // Tagged blocks at the end of a section whose zero padding to 4 bytes is cut by the section's end: the
    // padding is only read where the section has room for it, for writers that end a section right after a
    // block's data.
    bool paddingCutBySection = true;
    // Merged image data stored ZIP-compressed (compression 2 or 3) states no length, so the walk cannot
    // measure it: the document is accepted once its compression field is read.
    bool unmeasuredZipImage = true;
    // Colour-mode data of any length in every colour mode, not only the indexed table (768 bytes) and the
    // private duotone data: 32-bit documents carry 112 bytes of it in RGB mode. The section is length-prefixed
    // and skipped whole whatever it holds.
    bool anyColourModeDataLength = true;
    // Image resource blocks signed "8B64", "MeSa", "AgHg", "PHUT" or "DCSR" besides "8BIM": large documents,
    // ImageReady, Photoshop's own tools and other writers sign their resources so; the block's layout is the
    // same.
    bool otherResourceSignatures = true;

    // Channels of the document and of one layer (Photoshop's limit).
    uint16_t maxChannels = 56;
    // Width and height of a document (Photoshop's limit for large documents; version 1 keeps 30000).
    uint32_t maxDimension = 300000;
    // No PackBits encoding of a row needs more than a flag byte per data byte (writers of 16-bit rows pack
    // each row in more than one run of segments): a larger row count is foreign data.
    uint32_t maxPackedRowFactor = 2;
};

inline constexpr TPSDTolerances kPSDTolerances{};

}  // namespace kvt
