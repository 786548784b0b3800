// Fragment reconstruction: the extent of a file that begins at a known position, with other continuations
// tried where its structure analysis stops early.
#pragma once

#include <cstdint>
#include <functional>

#include "scan/AnalysisAhead.h"

namespace kvt {

class CBitArray;
class CCommunicator;
class CFile;
class CFileInfo;
class CFileInfoMap;

// How a reconstruction reads the source: the reader, its sector size, the clusters that candidates start
// at, the sectors other files took (skipped) and how many other continuations are tried where a file breaks
// off, and the files found so far (none of whose first sectors continues another file, nor any cluster of
// one that verifies whole). Every pass and candidate first asks the host's stop query.
struct TReconstruction {
    const CCommunicator& comm;
    CFile& reader;
    uint32_t sectorSize;
    uint32_t sectorsPerCluster;
    CBitArray* analysed;
    uint64_t limit;
    const CFileInfoMap* found = nullptr;
    // The length of the found file at a byte position when it verifies whole there on sectors in a row, else
    // 0 (may be empty).
    std::function<uint64_t(uint64_t position)> wholeLength;
    // A first analysis made beforehand that verified the file whole on its sectors in a row, taken in place of
    // the reconstruction's own (whose caller has made sure that it would read the same sectors); may be null.
    const CAnalysisAhead::TAnalysis* first = nullptr;
};

// Finds the extent of `file`, a file of its type beginning at its position, repairing fragmentation by trying
// other continuations where the structure analysis stops early. A size limit already in its result record
// bounds every analysis. Its run map keeps every accepted jump; its result record and attributes hold the
// last analysis made. True when that analysis verified the file to its format's end.
bool ReconstructRunMap(const TReconstruction& how, CFileInfo& file);

}  // namespace kvt
