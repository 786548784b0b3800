// Checks of compressed streams that several picture formats carry (the strips and tiles of a TIFF): each
// follows the stream's coding from its first byte without keeping the decoded picture, so that data that is
// not the stream (the clusters of another file where a fragmented one broke off) is noticed near where it
// begins, and a stream that decodes to its end is known to be whole.
//
// The checks pull their input through a function that delivers up to `count` bytes and returns how many came
// (0 at the end of the data they may read), so that they run over a walk's source and over a buffer alike.
#pragma once

#include <cstdint>
#include <functional>

namespace kvt {

using TStreamPull = std::function<uint32_t(uint8_t* buffer, uint32_t count)>;

struct TStreamCheck {
    enum EStatus {
        kEnd,        // the stream decoded to its end
        kFault,      // its coding breaks at `faultAt`
        kShort,      // the input ended inside the stream
        kUnchecked,  // a variant of the coding that the check does not follow
    };
    EStatus status = kFault;
    uint64_t faultAt = 0;   // input offset of the first byte the fault may lie in
    uint64_t faultEnd = 0;  // and just past the byte where it was noticed
    uint64_t consumed = 0;  // input bytes the stream took, for kEnd
    uint64_t produced = 0;  // bytes the stream decodes to (up to where the check stopped)
};

// A zlib stream (RFC 1950 around RFC 1951 Deflate): the header, every block's codes, every length and
// distance, and the Adler-32 of the decoded data at its end. Decoding to more than `maxOutput` bytes is a
// fault.
TStreamCheck CheckZlibStream(const TStreamPull& pull, uint64_t maxOutput);

// The LZW coding of TIFF (codes of 9 to 12 bits, most significant bit first, the code width growing one code
// early): every code must name a string of the table or the one being added. The old bit order of early
// writers is not followed (kUnchecked).
TStreamCheck CheckTiffLzwStream(const TStreamPull& pull, uint64_t maxOutput);

// `rows` PackBits rows of `rowBytes` bytes each, packed separately (TIFF): no run may cross a row's end.
TStreamCheck CheckPackBitsRows(const TStreamPull& pull, uint64_t rows, uint64_t rowBytes);

}  // namespace kvt
