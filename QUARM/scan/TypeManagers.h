// The two type managers: the types the sweep tries at every sector or cluster (pictures and boot sectors),
// and the structure types (the unknown type and the directory-entry types). Both are filled from the
// registration table (scan/Registration.h).
#pragma once

#include <vector>

#include "filetypes/framework/FileType.h"

namespace kvt {

class CKVTFileTypeManager : public CFileTypeManager {
public:
    void RegisterTypes(CResManager* texts) override;

    // The index of each volume kind's boot-sector type, in the table's order.
    std::vector<int> m_arrBootSectorTypes;
    // The same for the FAT and the exFAT kind.
    int m_nFATBootSectorType = -1;
    int m_nExFATBootSectorType = -1;
};

class CKVTFileTypeManager1 : public CFileTypeManager {
public:
    void RegisterTypes(CResManager* texts) override;

    CFileType* m_pUnknownType = nullptr;
    // Each volume kind's directory-entry type, in the table's order.
    std::vector<CFileType*> m_arrDirEntryTypes;
    // The same for the FAT and the exFAT kind.
    CFileType* m_pFATDirEntryType = nullptr;
    CFileType* m_pExFATDirEntryType = nullptr;
};

}  // namespace kvt
