#include "scan/ReconstructRunMap.h"

#include <vector>

#include "base/Communicator.h"
#include "filetypes/framework/FileType.h"
#include "findings/FileInfo.h"

namespace kvt {

bool ReconstructRunMap(const TReconstruction& how, CFileInfo& item)
{
    CFileType& type = *item.m_pType;
    CRunMap& runMap = item.m_runMap;
    TAnalysisResult& result = item.m_result;
    // A size that a directory entry states bounds every analysis of the file.
    const uint64_t sizeLimit = result.uSizeLimit;
    CVirtualFile file;
    auto open = [&]() {
        if (!file.Open(&how.reader, item.m_nPosition, &runMap, how.sectorSize, how.sectorsPerCluster, how.analysed,
                       true))
            return false;
        file.GetResult().uSizeLimit = sizeLimit;
        return true;
    };
    if (!open()) return false;

    auto analyse = [&]() {
        const int ok = type.Analyse(file);
        result = file.GetResult();
        item.m_attributes = file.GetAttributes();
        return ok != 0;
    };
    bool ok = analyse();
    uint64_t best = file.GetTrustedSectors();
    const uint64_t all = file.GetSourceSectors();
    std::vector<uint64_t> candidates;

    for (;;) {
        how.comm.CheckStop(EM_SCAN_QUERY_STOP);
        if (ok || best >= all || best == 0) break;
        const uint64_t last = file.GetPhysicalSector(best - 1);
        if (last == kNoSector) break;
        runMap.erase(last);
        file.Reset();
        if (!open()) break;
        file.ExtendTo(best * how.sectorSize);
        candidates.clear();
        file.CollectCandidates(how.limit, best, candidates);
        file.Reset();

        bool accepted = false;
        bool finished = false;
        for (uint64_t candidate : candidates) {
            how.comm.CheckStop(EM_SCAN_QUERY_STOP);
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
    return ok;
}

}  // namespace kvt
