#include "scan/ReconstructRunMap.h"

#include <vector>

#include "base/Communicator.h"
#include "filetypes/framework/FileType.h"

namespace kvt {

uint64_t ReconstructRunMap(const CCommunicator& comm, CFileType& type, CFile& reader, uint64_t position,
                           CRunMap& runMap, TAnalysisResult& result, CFileAttributes& attributes,
                           uint32_t sectorSize, uint32_t sectorsPerCluster, CBitArray* analysed, uint64_t limit,
                           bool* verified)
{
    if (verified) *verified = false;
    // A size that a directory entry states bounds every analysis of the file.
    const uint64_t sizeLimit = result.uSizeLimit;
    CVirtualFile file;
    auto open = [&]() {
        if (!file.Open(&reader, position, &runMap, sectorSize, sectorsPerCluster, analysed, true)) return false;
        file.GetResult().uSizeLimit = sizeLimit;
        return true;
    };
    if (!open()) return 0;

    auto analyse = [&]() {
        const int ok = type.Analyse(file);
        result = file.GetResult();
        attributes = file.GetAttributes();
        return ok != 0;
    };
    bool ok = analyse();
    uint64_t best = file.GetTrustedSectors();
    const uint64_t all = file.GetSourceSectors();
    std::vector<uint64_t> candidates;

    for (;;) {
        comm.CheckStop(EM_SCAN_QUERY_STOP);
        if (ok || best >= all || best == 0) break;
        const uint64_t last = file.GetPhysicalSector(best - 1);
        if (last == kNoSector) break;
        runMap.erase(last);
        file.Reset();
        if (!open()) break;
        file.ExtendTo(best * sectorSize);
        candidates.clear();
        file.CollectCandidates(limit, best, candidates);
        file.Reset();

        bool accepted = false;
        bool finished = false;
        for (uint64_t candidate : candidates) {
            comm.CheckStop(EM_SCAN_QUERY_STOP);
            runMap[last] = candidate;
            if (!open()) {
                runMap.erase(last);
                finished = true;
                break;
            }
            ok = analyse();
            if (ok) {
                finished = true;
                break;
            }
            const uint64_t trusted = file.GetTrustedSectors();
            if (trusted != all && trusted > best) {
                best = trusted;
                accepted = true;
                break;
            }
            runMap.erase(last);
        }
        if (finished || !accepted) break;
    }
    if (verified) *verified = ok;
    return result.uLength;
}

}  // namespace kvt
