// Where the files already reported lie on the source. A picture found by content whose first byte lies
// inside one of them (the Exif thumbnail of a camera JPEG, the preview of a raw file) is a part of that file,
// its holder, and not a file of its own: the content stage asks this index before it measures and names a
// content file.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "storage/VirtualFile.h"

namespace kvt {

class CFileInfo;

class CHolderIndex {
public:
    struct THolder {
        CFileInfo* info = nullptr;
        uint64_t length = 0;    // the holder's bytes that are recorded (its trusted part)
        uint64_t embedded = 0;  // pictures reported as embedded in it so far
    };

    // Records the physical bytes of the first `length` bytes of `info`, which starts at its position and
    // continues by its run map (sectors of `sectorSize` bytes; a source of `sourceSectors` sectors). A file
    // of length 0 records nothing.
    void Add(CFileInfo& info, uint64_t length, uint32_t sectorSize, uint64_t sourceSectors);

    // The holder one of whose recorded bytes, other than its first, is at physical byte `position`, and the
    // logical offset of that byte inside it; null when none is.
    THolder* Find(uint64_t position, uint64_t& offset);

    size_t GetCount() const { return m_holders.size(); }

private:
    struct TRange {
        uint64_t end;      // physical byte after the range
        uint64_t logical;  // the holder's offset of the range's first byte
        size_t holder;     // index in m_holders
    };
    // Ranges by their first physical byte; two holders may share bytes (cross-linked chains).
    std::multimap<uint64_t, TRange> m_ranges;
    std::vector<THolder> m_holders;
};

}  // namespace kvt
