// The FAT boot sector as a file-system structure type: the sweep finds FAT volumes wherever they lie by
// testing every sector for a plausible boot sector, and stage 3 drops the FAT32 backup copies.
#pragma once

#include <cstdint>

#include "filetypes/framework/FileType.h"

namespace kvt {

class CFile;

class CFATBootSectorUtils1 : public CUtils {};
class CFATBootSectorUtils2 : public CFATBootSectorUtils1 {};

class CFATBootSectorFileType1 : public CFileType {
public:
    using CFileType::CFileType;

    // 0 when the 512 bytes at `offset` are a plausible FAT boot sector, 1 otherwise.
    int CheckStart(CFile& source, uint64_t offset) override;
    bool MayStartWith(const uint8_t* sector) const override
    {
        return sector[510] == 0x55 && sector[511] == 0xAA;  // the boot signature is required
    }

    // The acceptance test on a boot sector in memory (512 bytes).
    static bool IsAcceptableBootSector(const uint8_t* sector);

    // True when the sector at `candidate` is the FAT32 backup copy of the boot sector at `primary`.
    static bool IsBackupBootSector(uint64_t primary, uint64_t candidate, CFile& reader, uint32_t sectorSize);

    // Reads the 512-byte sector at `offset`: the seek must land there and all 512 bytes must arrive.
    static bool ReadBootSector(CFile& reader, uint64_t offset, uint8_t* sector);

    // Whether the first 8 bytes of an allocation table, `bytes`, are what FAT32 formatters write there:
    // entry 0 holds the media byte `media` under ones, entry 1 marks an end of chain (its two top bits are
    // the volume's clean and error flags, which may be clear).
    static bool IsFAT32TableStart(const uint8_t* bytes, uint8_t media);
    // Where the volume of the acceptable boot sector `sector`, read at `offset`, begins. A FAT32 volume keeps
    // a copy of its boot sector BPB_BkBootSec sectors in. When the sector that far before `offset` is no
    // acceptable boot sector (wiped or overwritten) and the tables lie where that start puts them, not where
    // `offset` would, `sector` is that copy and the volume begins there; otherwise at `offset`.
    static uint64_t VolumeStart(CFile& reader, uint64_t offset, const uint8_t* sector);

protected:
    CFATBootSectorUtils1 m_utils1;
};

class CFATBootSectorFileType2 : public CFATBootSectorFileType1 {
public:
    CFATBootSectorFileType2(CFileTypeManager* manager, CResManager* texts);

    // The content is judged by CheckStart and by the volume analyser, not by an analysis walk.
    int Analyse(CVirtualFile& file) override;
    int Identify(CVirtualFile& file) override;

    int m_nVariantBootSector = -1;

protected:
    CFATBootSectorUtils2 m_utils2;
};

}  // namespace kvt
