// First analyses of the files found by content, made ahead on the other cores of the machine while the scan
// measures and reports the files before them in order. A worker reads the source through a reader of its own
// and analyses a file as if it lay on sectors in a row, bounded by the size an entry gives it; the scan takes
// such an analysis in place of its own only where its own would read exactly those sectors (see
// ReportContentFile), so the result is the one a scan on one core gives. While a worker is at the file the
// scan wants next, the scan's own thread analyses later files as a worker does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/FileAttributes.h"
#include "storage/ResumePoints.h"
#include "storage/VirtualFile.h"

namespace kvt {

class CFileEx;
class CFileType;

class CAnalysisAhead {
public:
    struct TJob {
        uint64_t position = 0;
        CFileType* type = nullptr;
        uint32_t sectorsPerCluster = 1;
        uint64_t sizeLimit = 0;  // the size an entry gives the file, 0 for none
    };
    // A whole file's first analysis (one that does not verify its file is not kept: the scan's rebuild needs
    // the analysis's own state, so it makes that one itself).
    struct TAnalysis {
        bool whole = false;
        uint32_t sectorsPerCluster = 1;  // the job's
        TAnalysisResult result;
        CFileAttributes attributes;
        // The decoder states the analysis saved, kept when it did not verify the file whole: the rebuild
        // that follows goes on from them.
        std::vector<TResumePoint> states;
    };

    // How many workers a scan of an image starts: one fewer than the processors (the scan's own thread is the
    // other), at most kMaxWorkers; the environment variable KVT_ANALYSIS_WORKERS sets another number (0: none).
    static unsigned WorkerCount();
    static constexpr unsigned kMaxWorkers = 8;
    // How far the workers may run ahead of the scan, in files: this bounds the memory of analyses kept.
    static constexpr size_t kWindow = 64;
    // Of the decoder states an analysis saved, those it keeps for the rebuild: the last ones, near where it
    // failed, which is where the file broke off (a few kilobytes per file in the window).
    static constexpr size_t kStatesKept = 64;
    // Analyses made ahead that scans of this process have taken in place of their own, so far.
    static uint64_t TakenSoFar();
    // Tests have the scan wait for the workers' analysis of every file, instead of making those the workers
    // have not begun itself, so that every analysis is made ahead whatever the timing.
    static void LeaveEveryFileToWorkers(bool leave);

    // Starts `workers` threads over `jobs` (in increasing position) of the image at `path`.
    CAnalysisAhead(const std::u16string& path, uint32_t sectorSize, std::vector<TJob> jobs, unsigned workers);
    // Stops the workers after the analyses they are at.
    ~CAnalysisAhead();
    CAnalysisAhead(const CAnalysisAhead&) = delete;
    CAnalysisAhead& operator=(const CAnalysisAhead&) = delete;

    // The scan is at the file at `position`: its analysis made ahead (waiting while a worker is at it), or
    // null when there is none (no job there, not reached by a worker, which then leaves it to the scan, or not
    // whole). The jobs before it are given up. The analysis stays valid until the next call.
    const TAnalysis* Take(uint64_t position);
    // The analysis handed out by the last Take replaced the scan's own.
    static void CountTaken();
    // The finished analysis of the file at `position` that the scan has not reached yet, without waiting, or
    // null (no job there, not finished, not whole). It stays valid until the next Take.
    const TAnalysis* Peek(uint64_t position);

private:
    enum : uint8_t { kOpen, kRunning, kDone, kTakenByScan };
    void Work();
    // Takes the next job that the scan has not passed, within the window, and analyses it with `reader`
    // (`opened`: whether it opened); false when there is none (with `wait`, once the workers are stopped or
    // every job is taken).
    bool RunNext(CFileEx& reader, bool opened, bool wait);
    // The index of the job at `position`, or the number of jobs.
    size_t Find(uint64_t position) const;

    const std::u16string m_path;
    const uint32_t m_nSectorSize;
    const std::vector<TJob> m_jobs;
    std::vector<uint8_t> m_states;                      // of each job (guarded by m_lock)
    std::vector<std::unique_ptr<TAnalysis>> m_results;  // filled by the worker that ran the job (guarded by m_lock)
    size_t m_next = 0;                                   // the next job to take (guarded by m_lock)
    size_t m_scanAt = 0;                                 // jobs before it are given up (guarded by m_lock)
    bool m_stop = false;                                 // guarded by m_lock
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::unique_ptr<TAnalysis> m_taken;  // the analysis handed out last
    std::unique_ptr<CFileEx> m_scanReader;  // the scan thread's, while it waits for a worker
    bool m_scanReaderOpened = false;
    std::vector<std::thread> m_workers;
};

}  // namespace kvt
