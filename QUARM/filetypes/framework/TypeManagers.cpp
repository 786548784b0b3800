#include "filetypes/framework/TypeManagers.h"

#include "filesystems/exfat/ExFATBootSector.h"
#include "filesystems/exfat/ExFATDirEntry.h"
#include "filesystems/fat/FATBootSector.h"
#include "filesystems/fat/FATDirEntry.h"
#include "filetypes/framework/PendingTypes.h"
#include "filetypes/jpeg/JPEGFileType.h"
#include "filetypes/psd/PSDFileType.h"
#include "filetypes/tiff/TIFFFileType.h"
#include "interface/ResManager.h"

namespace kvt {

void CKVTFileTypeManager::RegisterTypes(CResManager* texts)
{
    m_arrTypes.clear();
    const CResManager& t = CResManager::OrEmpty(texts);
    // Index order is the order in which the sweep tries the types.
    Create<CJPEGFileType2>(this, texts);
    Create<CPendingFileType>(this, texts, false, t.m_strGIFName, t.m_strGIFDescription, u"GIF;", u".GIF",
                             kCategoryPictures, 0, std::initializer_list<uint16_t>{125, 126}, 1);
    Create<CPendingFileType>(this, texts, false, t.m_strBMPName, t.m_strBMPDescription, u"BMP;DIB;", u".BMP",
                             kCategoryPictures, 0,
                             std::initializer_list<uint16_t>{116, 117, 118, 119, 120, 121, 122, 123, 124}, 2);
    Create<CPendingFileType>(this, texts, false, t.m_strPNGName, t.m_strPNGDescription, u"PNG;", u".PNG",
                             kCategoryPictures, 0, std::initializer_list<uint16_t>{25, 26, 27}, 2);
    Create<CPSDFileType2>(this, texts);
    Create<CTIFFFileType2>(this, texts);
    m_nFATBootSectorType = Create<CFATBootSectorFileType2>(this, texts)->m_nIndex;
    m_nExFATBootSectorType = Create<CExFATBootSectorFileType2>(this, texts)->m_nIndex;
}

void CKVTFileTypeManager1::RegisterTypes(CResManager* texts)
{
    m_arrTypes.clear();
    m_pUnknownType = Create<CUnknownFileType>(this, texts);
    m_pFATDirEntryType = Create<CFATDirEntryFileType2>(this, texts);
    m_pExFATDirEntryType = Create<CExFATDirEntryFileType2>(this, texts);
}

}  // namespace kvt
