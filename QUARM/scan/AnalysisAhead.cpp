/*
 * Runs first analyses of found files on worker threads ahead of the scan, each worker reading the
 * image through its own reader. The job list, the per-job states and results, the take cursor and
 * the scan's position are shared under one mutex, and a condition variable wakes whichever side
 * waits. Workers may take only jobs from the scan's position up to kWindow jobs past it. The scan
 * calls Take or Peek in increasing position; Take gives up the earlier jobs, moves the window and
 * either claims an unstarted job for itself or waits, helping with later jobs, until the running
 * one finishes.
 */
#include "scan/AnalysisAhead.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "filetypes/framework/FileType.h"
#include "storage/FileEx.h"

namespace kvt {

namespace {
// Process-wide count shared by every instance; only CountTaken adds to it.
std::atomic<uint64_t> g_taken{0};
// When set, Take never claims an open job for the scan and so always waits for a worker's
// analysis.
std::atomic<bool> g_leaveEveryFile{false};
}  // namespace

void CAnalysisAhead::LeaveEveryFileToWorkers(bool leave)
{
    g_leaveEveryFile.store(leave);
}

uint64_t CAnalysisAhead::TakenSoFar()
{
    return g_taken.load();
}

void CAnalysisAhead::CountTaken()
{
    g_taken.fetch_add(1);
}

unsigned CAnalysisAhead::WorkerCount()
{
    if (const char* text = std::getenv("KVT_ANALYSIS_WORKERS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        // The setting counts only when the whole string is digits, clamped to kMaxWorkers: "12"
        // gives 8, while "3x" falls through to the processor count.
        if (end != nullptr && *end == '\0') return static_cast<unsigned>(std::min<unsigned long>(value, kMaxWorkers));
    }
    const unsigned processors = std::thread::hardware_concurrency();
    // Example: 4 processors give 3 workers; 1, or 0 when the count is unknown, gives none.
    return processors > 1 ? std::min(processors - 1, kMaxWorkers) : 0;
}

CAnalysisAhead::CAnalysisAhead(const std::u16string& path, uint32_t sectorSize, std::vector<TJob> jobs,
                               unsigned workers)
    : m_path(path),
      m_nSectorSize(sectorSize),
      m_jobs(std::move(jobs)),
      m_states(m_jobs.size(), kOpen),
      m_results(m_jobs.size())
{
    // Threads start at once, so every member they use is already constructed here.
    for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { Work(); });
}

CAnalysisAhead::~CAnalysisAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Setting the flag under the lock keeps a worker between its predicate check and its wait
        // from missing the notify below.
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

void CAnalysisAhead::Work()
{
    // A worker whose reader does not open still goes through its jobs, leaving each to the scan.
    CFileEx reader(0x10000);
    const bool opened = reader.Open(m_path, CFile::modeRead | CFile::typeBinary | CFile::shareDenyWrite);
    while (RunNext(reader, opened, true)) {
    }
}

bool CAnalysisAhead::RunNext(CFileEx& reader, bool opened, bool wait)
{
    size_t index = 0;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Example: with m_scanAt 10 and kWindow 64, jobs 10 to 73 may be taken.
        const auto inWindow = [&] { return std::max(m_next, m_scanAt) < m_scanAt + kWindow; };
        if (wait) m_changed.wait(lock, [&] { return m_stop || m_next >= m_jobs.size() || inWindow(); });
        // Checked again because a call without waiting reaches here directly.
        if (m_stop || std::max(m_next, m_scanAt) >= m_jobs.size() || !inWindow()) return false;
        index = std::max(m_next, m_scanAt);  // the jobs the scan has passed are not wanted
        m_next = index + 1;
        // True lets the caller go on to the next job, as this one needs no work.
        if (m_states[index] != kOpen) return true;  // the scan took it
        m_states[index] = kRunning;
    }
    const TJob& job = m_jobs[index];
    auto analysis = std::make_unique<TAnalysis>();
    analysis->sectorsPerCluster = job.sectorsPerCluster;
    try {
        CVirtualFile file;
        CRunMap runMap;
        if (opened && file.Open(&reader, job.position, &runMap, m_nSectorSize, job.sectorsPerCluster, nullptr, false)) {
            file.GetResult().uSizeLimit = job.sizeLimit;
            CResumePoints points;
            points.SetLargeStates(false);  // kept with the analysis while it waits for the scan
            file.SetResumePoints(&points);
            analysis->whole = job.type->Analyse(file) != 0;
            file.SetResumePoints(nullptr);
            analysis->result = file.GetResult();
            analysis->attributes = file.GetAttributes();
            // States are kept only for a file that did not verify whole, and only the last
            // kStatesKept of them.
            if (!analysis->whole) analysis->states = points.TakeStates(kStatesKept);
        }
    } catch (...) {
        // A read that failed: the scan analyses the file itself and meets the failure there.
        analysis->whole = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_results[index] = std::move(analysis);
        m_states[index] = kDone;
    }
    // Wakes a Take waiting on this job and workers waiting for the window to move.
    m_changed.notify_all();
    return true;
}

size_t CAnalysisAhead::Find(uint64_t position) const
{
    // The binary search relies on jobs being sorted by position.
    const auto at = std::lower_bound(m_jobs.begin(), m_jobs.end(), position,
                                     [](const TJob& job, uint64_t p) { return job.position < p; });
    return at != m_jobs.end() && at->position == position ? static_cast<size_t>(at - m_jobs.begin()) : m_jobs.size();
}

const CAnalysisAhead::TAnalysis* CAnalysisAhead::Peek(uint64_t position)
{
    const size_t index = Find(position);
    if (index == m_jobs.size()) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    // Jobs behind the scan have had their results dropped by Take.
    if (index < m_scanAt || m_states[index] != kDone) return nullptr;
    const TAnalysis* analysis = m_results[index].get();
    return analysis != nullptr && analysis->whole ? analysis : nullptr;
}

const CAnalysisAhead::TAnalysis* CAnalysisAhead::Take(uint64_t position)
{
    // Frees the last handed-out analysis, ending its pointer's validity.
    m_taken.reset();
    const size_t index = Find(position);
    if (index == m_jobs.size()) return nullptr;
    std::unique_lock<std::mutex> lock(m_lock);
    // The analyses of the jobs passed over are not wanted any more.
    for (size_t i = m_scanAt; i < index; ++i) m_results[i].reset();
    m_scanAt = std::max(m_scanAt, index);
    m_changed.notify_all();
    // An unstarted job is claimed for the scan, so no worker starts it afterwards.
    if (m_states[index] == kOpen && !g_leaveEveryFile.load()) m_states[index] = kTakenByScan;
    if (m_states[index] == kTakenByScan) return nullptr;
    // While a worker is at it, this thread analyses the files after it as a worker does.
    while (m_states[index] != kDone) {
        lock.unlock();
        if (!m_scanReader) {
            m_scanReader = std::make_unique<CFileEx>(0x10000);
            m_scanReaderOpened =
                m_scanReader->Open(m_path, CFile::modeRead | CFile::typeBinary | CFile::shareDenyWrite);
        }
        const bool ran = RunNext(*m_scanReader, m_scanReaderOpened, false);
        lock.lock();
        // With no job left to run in the window, the thread sleeps until the worker marks this one
        // done.
        if (!ran) m_changed.wait(lock, [&] { return m_states[index] == kDone; });
    }
    m_taken = std::move(m_results[index]);
    return m_taken && m_taken->whole ? m_taken.get() : nullptr;
}

}  // namespace kvt
