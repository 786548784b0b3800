// The FAT structure checks on arbitrary bytes: boot-sector acceptance, the directory-entry rules, the sector
// recogniser, short and long names, the first letter of deleted names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filesystems/fat/FATBootSector.h"
#include "filesystems/fat/FATDirEntry.h"

using namespace kvt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Whole sectors: the first one is also judged as a boot sector.
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize((size + 511) / 512 * 512 + (size == 0 ? 512 : 0), 0);
    (void)CFATBootSectorFileType1::IsAcceptableBootSector(bytes.data());

    // The code page the entries are judged in comes from the input too (a few pages of each kind).
    static const uint32_t kPages[] = {0, 1, 437, 850, 932, 936, 949, 950, 1250, 1251, 1252, 1255, 1258};
    const uint32_t codePage = kPages[size > 0 ? data[0] % (sizeof kPages / sizeof kPages[0]) : 0];
    CFATDirEntryFileType2 type(nullptr, nullptr);
    std::vector<TShortNameBytes> siblings;
    CLongNameGatherer gatherer;
    for (size_t offset = 0; offset + 512 <= bytes.size(); offset += 512) {
        const uint8_t* sector = bytes.data() + offset;
        (void)type.IsDirEntrySector(sector);
        for (size_t i = 0; i < 16; ++i) {
            const uint8_t* entry = sector + i * 32;
            const uint8_t* prev = i > 0 ? entry - 32 : nullptr;
            (void)IsValidDirEntry(prev, entry, prev != nullptr, codePage);
            CollectSiblingName(prev, entry, siblings);
            if (entry[11] == 0x0F) {
                gatherer.Add(entry, i == 0, prev && prev[11] == 0x0F);
                continue;
            }
            (void)gatherer.Take(prev ? prev : entry, prev && prev[11] == 0x0F, entry);
            gatherer.Clear();
            (void)GetShortName(entry, RecoverDeletedFirstByte(entry, prev, siblings));
        }
    }
    return 0;
}
