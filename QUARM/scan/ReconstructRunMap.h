// Fragment reconstruction: the extent of a file that begins at a known position, with other continuations
// tried where its structure analysis stops early.
#pragma once

#include <cstdint>

#include "storage/VirtualFile.h"

namespace kvt {

class CBitArray;
class CCommunicator;
class CFile;
class CFileAttributes;
class CFileType;

// Finds the extent of a file of type `type` beginning at `position`, repairing fragmentation by trying
// other continuations where the structure analysis stops early. Every pass and candidate first asks the
// host's stop query. Returns the first value of `result`; `verified`, when given, tells whether the last
// analysis verified the file to its format's end.
uint64_t ReconstructRunMap(const CCommunicator& comm, CFileType& type, CFile& reader, uint64_t position,
                           CRunMap& runMap, TAnalysisResult& result, CFileAttributes& attributes,
                           uint32_t sectorSize, uint32_t sectorsPerCluster, CBitArray* analysed, uint64_t limit,
                           bool* verified = nullptr);

}  // namespace kvt
