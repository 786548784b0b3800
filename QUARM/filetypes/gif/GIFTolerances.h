// The GIF walk's table of what it accepts from real encoders beyond GIF87a and GIF89a: the one place
// CGIFWalker takes them from (a test hands it a table with an entry switched off).
#pragma once

#include <cstdint>

namespace kvt {

struct TGIFTolerances {
    // Image data whose sub-blocks end (the zero count) before an end-of-information code passes without
    // its pixel count: some encoders close the data with the block terminator alone, and decoders show
    // such images whole.
    bool dataWithoutEndCode = true;
    // LZW minimum code sizes 0 and 1 besides the 2 to 8 the format asks for (it wants 2 for one-bit images):
    // decoders take them, so a one-bit image written with size 1 is not lost.
    bool smallMinimumCodeSizes = true;
    // A colour index (transparent colour, text colours) where the file has no colour table at all refers to
    // the decoder's default palette and is not judged: GIF87a writers without a global table rely on that.
    bool indicesWithoutTable = true;
    // Application identifiers may hold the bytes 8 to 10 (backspace, tab, line feed) besides printable
    // ASCII: identifiers are free text to decoders, which skip unknown application blocks whole.
    bool identifierControlBytes = true;
    // GIF87a streams may hold extension blocks (comments, application blocks, graphic controls): the 87a
    // document already defines the extension introducer for decoders to skip, and real encoders write their
    // comments into 87a files. They are walked as in GIF89a.
    bool extensionsInGIF87a = true;
};

inline constexpr TGIFTolerances kGIFTolerances{};

}  // namespace kvt
