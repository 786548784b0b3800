/*
 * Builds two tables, each built once on first call and returned by reference: the content-type
 * factories in sweep order, and one row per volume kind. Each row holds a name, a boot-sector type
 * factory, a directory-entry type factory and the function that creates the kind. Every factory is
 * an instance of Make. Make builds its type from the manager and texts, gives it to the manager's
 * Adopt, and returns what Adopt returns.
 */
#include "scan/Registration.h"

#include "filesystems/exfat/ExFATBootSector.h"
#include "filesystems/exfat/ExFATDirEntry.h"
#include "filesystems/exfat/ExFATVolumeKind.h"
#include "filesystems/fat/FATBootSector.h"
#include "filesystems/fat/FATDirEntry.h"
#include "filesystems/fat/FATVolumeKind.h"
#include "filetypes/bmp/BMPFileType.h"
#include "filetypes/gif/GIFFileType.h"
#include "filetypes/jpeg/JPEGFileType.h"
#include "filetypes/png/PNGFileType.h"
#include "filetypes/psd/PSDFileType.h"
#include "filetypes/tiff/TIFFFileType.h"

namespace kvt {

namespace {

template <typename T>
CFileType* Make(CFileTypeManager& manager, CResManager* texts)
{
    // The unique_ptr passes to Adopt, so the manager holds the object and the factory returns only
    // a raw pointer.
    return manager.Adopt(std::make_unique<T>(&manager, texts));
}

}  // namespace

const std::vector<TTypeFactory>& ContentTypeRows()
{
    // The position in this list is the order in which the sweep tries the types: an earlier type
    // that matches a sector stops the later ones being probed there.
    static const std::vector<TTypeFactory> rows = {
        &Make<CJPEGFileType2>, &Make<CGIFFileType2>, &Make<CBMPFileType2>,
        &Make<CPNGFileType2>,  &Make<CPSDFileType2>, &Make<CTIFFFileType2>,
    };
    return rows;
}

const std::vector<TVolumeKindRow>& VolumeKindRows()
{
    static const std::vector<TVolumeKindRow> rows = {
        {"FAT", &Make<CFATBootSectorFileType2>, &Make<CFATDirEntryFileType2>, &CreateFATVolumeKind},
        {"exFAT", &Make<CExFATBootSectorFileType2>, &Make<CExFATDirEntryFileType2>, &CreateExFATVolumeKind},
    };
    return rows;
}

}  // namespace kvt
