#include "scan/TypeManagers.h"

#include <cstring>

#include "scan/Registration.h"

namespace kvt {

namespace {

// The row of a named kind, or -1.
int RowOf(const char* name)
{
    const auto& rows = VolumeKindRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (std::strcmp(rows[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace

void CKVTFileTypeManager::RegisterTypes(CResManager* texts)
{
    m_arrTypes.clear();
    // Index order is the order in which the sweep tries the types: the pictures, then the boot sectors.
    for (TTypeFactory make : ContentTypeRows()) make(*this, texts);
    m_arrBootSectorTypes.clear();
    for (const TVolumeKindRow& row : VolumeKindRows()) m_arrBootSectorTypes.push_back(row.bootSectorType(*this, texts)->m_nIndex);
    const int fat = RowOf("FAT"), exfat = RowOf("exFAT");
    m_nFATBootSectorType = fat < 0 ? -1 : m_arrBootSectorTypes[static_cast<size_t>(fat)];
    m_nExFATBootSectorType = exfat < 0 ? -1 : m_arrBootSectorTypes[static_cast<size_t>(exfat)];
}

void CKVTFileTypeManager1::RegisterTypes(CResManager* texts)
{
    m_arrTypes.clear();
    m_pUnknownType = Create<CUnknownFileType>(this, texts);
    m_arrDirEntryTypes.clear();
    for (const TVolumeKindRow& row : VolumeKindRows()) m_arrDirEntryTypes.push_back(row.dirEntryType(*this, texts));
    const int fat = RowOf("FAT"), exfat = RowOf("exFAT");
    m_pFATDirEntryType = fat < 0 ? nullptr : m_arrDirEntryTypes[static_cast<size_t>(fat)];
    m_pExFATDirEntryType = exfat < 0 ? nullptr : m_arrDirEntryTypes[static_cast<size_t>(exfat)];
}

}  // namespace kvt
