// The exFAT boot sector as a file-system structure type: the sweep finds exFAT volumes wherever they lie by
// testing every sector for a plausible main boot sector, and stage 3 drops the backup copies.
#pragma once

#include <cstdint>

#include "filetypes/framework/FileType.h"

namespace kvt {

class CFile;

class CExFATBootSectorUtils1 : public CUtils {};
class CExFATBootSectorUtils2 : public CExFATBootSectorUtils1 {};

class CExFATBootSectorFileType1 : public CFileType {
public:
    using CFileType::CFileType;

    // 0 when the 512 bytes at `offset` are a plausible exFAT boot sector, 1 otherwise.
    int CheckStart(CFile& source, uint64_t offset) override;
    bool MayStartWith(const uint8_t* sector) const override
    {
        return sector[510] == 0x55 && sector[511] == 0xAA;  // the boot signature is required
    }

    // The acceptance test on a boot sector in memory (512 bytes).
    static bool IsAcceptableBootSector(const uint8_t* sector);
    // Whether two boot sectors are copies of one another: every byte equal except the volume flags and the
    // percentage in use, which the system rewrites in the main boot sector only while the volume is used.
    static bool AreSameBootSector(const uint8_t* a, const uint8_t* b);
    // True when the sector at `candidate` (at least one sector after `primary`) is a copy of the boot sector
    // at `primary`.
    static bool IsExFATBackupBootSector(CFile& reader, uint64_t primary, uint64_t candidate);
    // Whether the first 8 bytes of an allocation table, `bytes`, are what every exFAT formatter writes there:
    // entry 0 the media byte 0xF8 under ones, entry 1 an end of chain.
    static bool IsTableStart(const uint8_t* bytes);
    // Where the volume of the acceptable boot sector `sector`, read at `offset`, begins. The backup boot
    // region begins 12 sectors in. When the sector that far before `offset` is no acceptable boot sector
    // (wiped or overwritten) and the tables lie where that start puts them, not where `offset` would,
    // `sector` is the backup and the volume begins there; otherwise at `offset`.
    static uint64_t VolumeStart(CFile& reader, uint64_t offset, const uint8_t* sector);

protected:
    CExFATBootSectorUtils1 m_utils1;
};

class CExFATBootSectorFileType2 : public CExFATBootSectorFileType1 {
public:
    CExFATBootSectorFileType2(CFileTypeManager* manager, CResManager* texts);

    // The content is judged by CheckStart and by the volume analyser, not by an analysis walk.
    int Analyse(CVirtualFile& file) override;
    int Identify(CVirtualFile& file) override;

protected:
    CExFATBootSectorUtils2 m_utils2;
};

}  // namespace kvt
