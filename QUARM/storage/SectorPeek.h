// A look at the bytes of a sector that a recogniser judges. The sweep calls the recognisers at every sector
// of a source, and a sector that the reader's cache already holds need not be copied out of it first.
#pragma once

#include <cstdint>

namespace kvt {

class CFile;

// The `count` bytes at `offset` of `source`, as seeking there (the seek must land) and reading `count`
// bytes (all must arrive) would deliver them; null when either fails. When one block of the reader's cache
// holds all of them, the result points into that block (valid until the reader is used again) and the
// reader is left exactly as the read would leave it; otherwise they are read into `buffer`.
const uint8_t* PeekBytes(CFile& source, uint64_t offset, uint8_t* buffer, uint32_t count);
// The same, and `available` says how many bytes from `offset` on the result holds: the rest of the cache
// block when the result points into one (at least `count`), else `count` (0 on failure). The bytes stay valid
// until the reader is used again, so a sweep can judge the following sectors in place.
const uint8_t* PeekBytes(CFile& source, uint64_t offset, uint8_t* buffer, uint32_t count, uint64_t& available);

}  // namespace kvt
