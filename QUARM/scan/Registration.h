// The one table of what a scan knows: the content types the sweep tries, in the order it tries them, and the
// kinds of volume with their boot-sector and directory-entry types. A new file type or volume kind is its own
// folder plus one row here; the managers, the engine and the stages take everything else from these rows.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kvt {

class CFileType;
class CFileTypeManager;
class CResManager;
class CScanOptions;
class CVolumeKind;

// Makes a type of a manager (the type registers itself with it); the manager owns it.
using TTypeFactory = CFileType* (*)(CFileTypeManager& manager, CResManager* texts);

struct TVolumeKindRow {
    const char* name;
    TTypeFactory bootSectorType;  // into the picture-type manager, after the content types
    TTypeFactory dirEntryType;    // into the structure-type manager, after the unknown type
    // The kind, given the engine's options and its directory-entry type.
    std::unique_ptr<CVolumeKind> (*createKind)(const CScanOptions& options, CFileType* dirEntryType);
};

// The content types, in sweep order.
const std::vector<TTypeFactory>& ContentTypeRows();
// The volume kinds, in the order in which the stages take them.
const std::vector<TVolumeKindRow>& VolumeKindRows();

}  // namespace kvt
