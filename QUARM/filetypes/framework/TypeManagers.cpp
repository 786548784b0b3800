#include "filetypes/framework/TypeManagers.h"

#include "filesystems/exfat/ExFATBootSector.h"
#include "filesystems/exfat/ExFATDirEntry.h"
#include "filesystems/fat/FATBootSector.h"
#include "filesystems/fat/FATDirEntry.h"
#include "filetypes/bmp/BMPFileType.h"
#include "filetypes/gif/GIFFileType.h"
#include "filetypes/jpeg/JPEGFileType.h"
#include "filetypes/png/PNGFileType.h"
#include "filetypes/psd/PSDFileType.h"
#include "filetypes/tiff/TIFFFileType.h"
#include "interface/ResManager.h"

namespace kvt {

void CKVTFileTypeManager::RegisterTypes(CResManager* texts)
{
    m_arrTypes.clear();
    // Index order is the order in which the sweep tries the types.
    Create<CJPEGFileType2>(this, texts);
    Create<CGIFFileType2>(this, texts);
    Create<CBMPFileType2>(this, texts);
    Create<CPNGFileType2>(this, texts);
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
