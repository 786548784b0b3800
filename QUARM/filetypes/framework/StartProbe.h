// The first bytes at a sweep offset for a quick recogniser: the sweep asks every type at every sector, so
// this stays a seek and one small read into the caller's stack buffer (no allocation, no type query).
#pragma once

#include <cstdint>

#include "storage/File.h"

namespace kvt {

// Copies up to `count` bytes at `offset` of `source` into `out`; returns how many arrived.
inline uint32_t ProbeStartBytes(CFile& source, uint64_t offset, uint8_t* out, uint32_t count)
{
    if (source.Seek(static_cast<int64_t>(offset), CFile::begin) != offset)
        return 0;
    return source.Read(out, count);
}

}  // namespace kvt
