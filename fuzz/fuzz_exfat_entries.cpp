// The exFAT entry-set walk on hostile folders: the input becomes the root folder and the first clusters of a
// small exFAT volume (FolderImages.h), which is scanned whole: the volume walk from the root (entry sets,
// deleted sets, folders met twice, chains that loop, the allocation bitmap), the sector recogniser and
// parser over the same sectors, and the rebuild of the folders they make up. Each 512-byte sector of the
// input is also judged and read into entry sets directly, so that the entry rules see every sector, also
// those that the scan sets aside.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FolderImages.h"
#include "filesystems/exfat/ExFATDirEntry.h"
#include "filesystems/exfat/ExFATDirEntrySector.h"
#include "findings/FileInfo.h"

using namespace kvt;

namespace {

void JudgeSectors(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize((size + 511) / 512 * 512, 0);
    for (size_t offset = 0; offset < bytes.size(); offset += 512) {
        const uint8_t* sector = bytes.data() + offset;
        (void)CExFATDirEntryFileType1::IsDirEntrySector(sector);
        for (size_t i = 0; i < 16; ++i) {
            const uint8_t* entry = sector + i * 32;
            (void)IsValidExFATEntry(entry);
            // A set as the parser reads it: the entry and as many after it as it claims, within the sector.
            CExFATEntrySet set;
            const size_t count = std::min<size_t>(1 + entry[1], 16 - i);
            for (size_t k = 0; k < count; ++k) {
                EXFAT_DIR_ENTRY slot;
                std::memcpy(slot.bytes, entry + k * 32, 32);
                set.push_back(slot);
            }
            const std::u16string component = GetExFATComponent(set, (entry[4] & 0x10) != 0);
            // A component is one name: never empty, never split into folders.
            if (component.empty() || component.find(u'\\') != std::u16string::npos) std::abort();
            (void)GetExFATName(set);
            (void)GetExFATCreationTime(entry), (void)GetExFATAccessTime(entry), (void)GetExFATWriteTime(entry);
            (void)MakeExFATRecord(set, offset + i * 32);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using kvt::fuzz::ExFATEntriesLayout;
    if (size > ExFATEntriesLayout::kHeader + ExFATEntriesLayout::kMaxChunks * 512) return 0;
    const uint8_t flags = size > 0 ? data[0] : 0;
    if (size > ExFATEntriesLayout::kHeader)
        JudgeSectors(data + ExFATEntriesLayout::kHeader, size - ExFATEntriesLayout::kHeader);
    kvt::fuzz::ScanFolderImage(kvt::fuzz::MakeExFATEntriesImage(data, size), (flags & 1) != 0, (flags & 8) == 0,
                               true);
    return 0;
}
