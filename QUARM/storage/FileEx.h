// The reader of disk image files and other ordinary files: sector-granular transfers straight from the file,
// behind a cache of two blocks. The 64 KiB block size serves image sources; 4096 serves the engine's own
// scratch file (the file-backed analysed-sector map).
#pragma once

#include <cstdint>
#include <string>

#include "storage/CachedReader.h"

namespace kvt {

class CFileEx : public CCachedReader {
public:
    static constexpr uint32_t kImageBlockSize = 0x10000;
    static constexpr uint32_t kScratchBlockSize = 4096;

    // `blockSize` is 0x10000 or 4096; 0 means 4096, and larger values are held to 0x10000.
    explicit CFileEx(uint32_t blockSize = kImageBlockSize);

    // Opens the file and learns its length (a block device given by its /dev path: the device's length)
    // and the sector size of the medium that holds it (512 when unknown), which only cuts transfers.
    bool Open(const std::u16string& path, uint32_t openFlags, CFileException* error = nullptr) override;

protected:
    // Places the handle at `position` and reads the part up to the next sector boundary, then whole sectors,
    // then the rest. A failed sector reads as zeros and counts as read; the end of the file ends the transfer.
    uint32_t Transfer(uint64_t position, uint32_t count, uint8_t* dest) override;
};

}  // namespace kvt
