/*
 * Runs posted jobs on a fixed number of threads that share one locked deque. Post queues a job and
 * starts all threads on its first call. Each thread loops taking jobs until stopped, and the busy
 * count plus an empty queue tell WaitIdle when all work is done. Stop clears the queue and joins
 * the threads.
 */
#include "app/binding/WorkerPool.h"

// A count below one still gets one thread.
TWorkerPool::TWorkerPool(int threads, QThread::Priority priority) : FThreadCount(threads < 1 ? 1 : threads), FPriority(priority)
{
}

TWorkerPool::~TWorkerPool()
{
    Stop();
}

void TWorkerPool::Post(Job job, bool urgent)
{
    std::unique_lock lock(FLock);
    if (FStopped) return;
    if (urgent)
        FJobs.push_front(std::move(job));
    else
        FJobs.push_back(std::move(job));
    // Threads are created only once; Stop sets FStopped, so a later Post returns before this
    // point.
    if (FThreads.empty()) {
        for (int i = 0; i < FThreadCount; ++i) {
            ++FRunning;
            FThreads.push_back(std::unique_ptr<QThread>(QThread::create([this] {
                Loop();
                --FRunning;
            })));
            FThreads.back()->start(FPriority);
        }
    }
    FWake.notify_one();
}

void TWorkerPool::Loop()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FStopped || !FJobs.empty(); });
        // Stop clears the queue, so waking to an empty queue means the pool has stopped.
        if (FJobs.empty()) return;  // stopped
        Job job = std::move(FJobs.front());
        FJobs.pop_front();
        ++FBusy;
        lock.unlock();
        job();
        // Destroying the job before FBusy drops means that when WaitIdle returns, every capture of
        // a finished job has been released.
        job = nullptr;  // what the job holds goes on this thread, before it counts as done
        lock.lock();
        --FBusy;
        if (FBusy == 0 && FJobs.empty()) FIdle.notify_all();
    }
}

void TWorkerPool::WaitIdle()
{
    std::unique_lock lock(FLock);
    FIdle.wait(lock, [this] { return FBusy == 0 && FJobs.empty(); });
}

void TWorkerPool::Stop()
{
    {
        std::unique_lock lock(FLock);
        FStopped = true;
        FJobs.clear();
        FWake.notify_all();
    }
    for (auto& thread : FThreads) thread->wait();
    FThreads.clear();
}
