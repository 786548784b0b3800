#include "filetypes/framework/TypeManagers.h"

#include "filesystems/fat/FATBootSector.h"
#include "filesystems/fat/FATDirEntry.h"
#include "filetypes/framework/PendingTypes.h"
#include "filetypes/bmp/BMPFileType.h"
#include "filetypes/gif/GIFFileType.h"
#include "filetypes/jpeg/JPEGFileType.h"
#include "filetypes/png/PNGFileType.h"
#include "interface/ResManager.h"

namespace kvt {

void CKVTFileTypeManager::RegisterTypes(CResManager* texts)
{
    m_arrTypes.clear();
    const CResManager& t = CResManager::OrEmpty(texts);
    // Index order is the order in which the sweep tries the types.
    Create<CJPEGFileType2>(this, texts);
    Create<CGIFFileType2>(this, texts);
    Create<CBMPFileType2>(this, texts);
    Create<CPNGFileType2>(this, texts);
    Create<CPendingFileType>(this, texts, false, t.m_strPSDName, t.m_strPSDDescription, u"PSD;", u".PSD",
                             kCategoryPictures, 0, std::initializer_list<uint16_t>{30, 31, 32}, 1);
    Create<CPendingFileType>(this, texts, false, t.m_strTIFFName, t.m_strTIFFDescription, u"TIF;TIFF;",
                             u".TIFF", kCategoryPictures, 0, std::initializer_list<uint16_t>{33, 34, 35}, 0);
    m_nFATBootSectorType = Create<CFATBootSectorFileType2>(this, texts)->m_nIndex;
    m_nExFATBootSectorType =
        Create<CPendingFileType>(this, texts, true, t.m_strEmptyName, t.m_strEmptyDescription, u"", u"",
                                 kCategorySystem, 0, std::initializer_list<uint16_t>{}, -1)
            ->m_nIndex;
}

void CKVTFileTypeManager1::RegisterTypes(CResManager* texts)
{
    m_arrTypes.clear();
    const CResManager& t = CResManager::OrEmpty(texts);
    m_pUnknownType = Create<CUnknownFileType>(this, texts);
    m_pFATDirEntryType = Create<CFATDirEntryFileType2>(this, texts);
    m_pExFATDirEntryType =
        Create<CPendingFileType>(this, texts, true, t.m_strEmptyName, t.m_strEmptyDescription, u"", u"",
                                 kCategorySystem, 0, std::initializer_list<uint16_t>{}, -1);
}

}  // namespace kvt
