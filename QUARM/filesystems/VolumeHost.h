// What a volume analyser and a directory-sector parser may ask of the source they work on: report an item,
// the analysed-sector map, the found-file registry, the directory entries found by content, the options, the
// host's stop query and the structure types. The scan source implements it; file-system code sees nothing
// else of the source or the engine.
#pragma once

#include <cstdint>
#include <string>

#include "shared/EngineInterface.h"
#include "storage/VirtualFile.h"

namespace kvt {

class CBitArray;
class CCommunicator;
class CFile;
class CFileDirEntryInfo;
class CFileDirEntryInfoMap;
class CFileInfo;
class CFileInfoMap;
class CFileType;
class CScanOptions;

// The attribute data of a found-item record: attributes, size and the three 64-bit file times.
inline KVT_FILE_ATTRIBUTE_DATA MakeAttributeData(uint32_t attributes, uint64_t size, uint64_t creation,
                                                 uint64_t access, uint64_t write)
{
    KVT_FILE_ATTRIBUTE_DATA data{};
    data.dwFileAttributes = attributes;
    data.ftCreationTime = {static_cast<uint32_t>(creation), static_cast<uint32_t>(creation >> 32)};
    data.ftLastAccessTime = {static_cast<uint32_t>(access), static_cast<uint32_t>(access >> 32)};
    data.ftLastWriteTime = {static_cast<uint32_t>(write), static_cast<uint32_t>(write >> 32)};
    data.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    data.nFileSizeLow = static_cast<uint32_t>(size);
    return data;
}

class CVolumeHost {
public:
    virtual ~CVolumeHost() = default;

    // Sends EM_FILE_FOUND for one item of this source.
    virtual void ReportItem(const std::u16string& shortPath, const std::u16string& longPath, uint64_t position,
                            const KVT_FILE_ATTRIBUTE_DATA& data, bool deleted, uint32_t recoverableValue) = 0;
    virtual const CCommunicator& GetCommunicator() const = 0;
    virtual const CScanOptions& GetOptions() const = 0;
    // The source's sector size (512 for an image file).
    virtual uint32_t GetSectorSize() const = 0;
    // One bit per source sector; null before the source is open.
    virtual CBitArray* GetAnalysed() = 0;
    virtual CFileInfoMap& GetRegistry() = 0;
    // Directory entries found by content, by first cluster.
    virtual CFileDirEntryInfoMap& GetDirEntries() = 0;
    // The type of files that a volume lists but no recogniser knows; null when the engine has none.
    virtual CFileType* GetUnknownType() const = 0;
    // Finds the extent of a found file (its type, at its position) through the scan reader, trying other
    // continuations where its structure analysis stops early (the scan's fragment reconstruction); candidates
    // start at clusters of `sectorsPerCluster` source sectors. True when the analysis verified the file.
    virtual bool ReconstructRunMap(CFileInfo& file, uint32_t sectorsPerCluster) = 0;
    // Measures a found file that a directory entry names: its analysis bounded by the entry's size, with the
    // fragment reconstruction, and its length set. When the analysis verified the file to an end before the
    // entry's size, the rest of the entry's size is the file's too (a trailer, padding, data that no offset
    // of the format points to), as far as it lies in the sectors that follow and none of them shows other
    // data. True when the analysis verified the file.
    virtual bool MeasureEntryFile(CFileInfo& file, uint64_t entrySize, uint32_t sectorsPerCluster) = 0;
    // Lists the file that a directory entry names at `position`, where nothing was found yet: a picture
    // type that the entry's extension names must begin there (else the claim is given back and nothing is
    // listed) and is measured like a file found by content, bounded by the entry's size; any other file is
    // taken at the entry's size, when files of all other types are collected. `sectorsPerCluster` counts
    // source sectors. True when the file was reported; the entry is then marked used.
    virtual bool ReportEntryFile(CFileDirEntryInfo& entry, uint64_t position, uint32_t sectorsPerCluster,
                                 bool deleted) = 0;
};

}  // namespace kvt
