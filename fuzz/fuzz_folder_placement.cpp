// The folder-tree rebuild on hostile sets of directory entries: the input is decoded into folders and files
// (their folders, first clusters, names, deletions; see FolderImages.h), written as the directory sectors of
// a small FAT12 or exFAT image, with or without a boot sector and with live or freed folder clusters, and
// the image is scanned whole. Entries that name their own folder's cluster, folders that name each other,
// clusters named by several entries and folders that nothing names all reach the placement of both kinds
// through the directory-sector stage of a real scan.
#include <cstddef>
#include <cstdint>

#include "FolderImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 + 96 * 6) return 0;
    const uint8_t flags = size > 0 ? data[0] : 0;
    kvt::fuzz::ScanFolderImage(kvt::fuzz::MakePlacementImage(data, size), (flags & 8) != 0, true, false);
    return 0;
}
