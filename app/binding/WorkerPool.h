// Threads that run queued jobs, and a guard that lets jobs call back into an object which may go first.
// Every worker thread of the program is one of these pools, owned by TWorkers; nothing else starts a
// thread.
#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class TWorkerPool {
public:
    using Job = std::function<void()>;

    // `threads` run the jobs, started on the first one posted.
    TWorkerPool(int threads, QThread::Priority priority);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Queues a job; `urgent` ones go before every queued job. Ignored once stopped.
    void Post(Job job, bool urgent = false);
    // Returns when nothing is queued or running.
    void WaitIdle();
    // Drops what is queued, waits for the running jobs and ends the threads; posting is ignored after.
    void Stop();

    int ThreadCount() const { return FThreadCount; }
    // Threads started and not yet ended.
    int RunningThreads() const { return FRunning.load(); }

private:
    void Loop();

    const int FThreadCount;
    const QThread::Priority FPriority;
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::deque<Job> FJobs;
    int FBusy = 0;
    bool FStopped = false;
    std::atomic<int> FRunning{0};
    std::vector<std::unique_ptr<QThread>> FThreads;
};

// Jobs wrapped by a guard run only while it is open; closing it waits for the wrapped jobs that run, so the
// object they call into may be destroyed right after. Wrapped jobs may run side by side.
class TJobGuard {
public:
    TJobGuard() = default;
    ~TJobGuard() { Close(); }
    TJobGuard(const TJobGuard&) = delete;
    TJobGuard& operator=(const TJobGuard&) = delete;

    template <typename F>
    TWorkerPool::Job Wrap(F f) const
    {
        return [state = FState, f = std::move(f)]() mutable {
            std::shared_lock lock(state->Lock);
            if (state->Open) f();
        };
    }
    void Close()
    {
        std::unique_lock lock(FState->Lock);
        FState->Open = false;
    }

private:
    struct TState {
        std::shared_mutex Lock;
        bool Open = true;
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};
