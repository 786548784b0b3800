/*
 * Tests TWorkerPool and TJobGuard. A one-thread lane runs one job at a time, and a job posted with
 * true runs before jobs already waiting. After Stop, posts are ignored and no threads remain.
 * Closing a guard waits for its running wrapped job, and jobs it wraps afterwards do nothing. Gate
 * holds a job until the test opens it.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/binding/WorkerPool.h"

namespace {

// Holds a job until released.
struct Gate {
    std::promise<void> Open;
    // Shared, so any number of jobs can wait on the same opening.
    std::shared_future<void> Opened = Open.get_future().share();
};

}  // namespace

TEST(Workers, TheEngineLaneRunsOneJobAtATimeARecoveryBeforeQueuedExtractions)
{
    TWorkerPool lane(1, QThread::NormalPriority);
    std::mutex lock;
    std::vector<char> order;
    std::atomic<int> running{0}, most{0};
    auto job = [&](char name) {
        return [&, name] {
            // running counts the jobs that overlap, and most keeps the highest count seen. A
            // maximum of 1 shows the jobs ran one at a time.
            const int now = ++running;
            most = std::max(most.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            {
                std::lock_guard<std::mutex> l(lock);
                order.push_back(name);
            }
            --running;
        };
    };
    Gate gate;
    std::promise<void> started;
    // This job signals started and then blocks on the gate, so the next three posts wait in the
    // queue behind it.
    lane.Post([&] {
        started.set_value();
        gate.Opened.wait();
    });
    started.get_future().wait();  // an extraction is under way
    lane.Post(job('a'));
    lane.Post(job('b'));
    // Posted last but with priority, R runs before a and b.
    lane.Post(job('R'), true);  // the recovery, asked for meanwhile
    gate.Open.set_value();
    lane.WaitIdle();
    EXPECT_EQ(order, (std::vector<char>{'R', 'a', 'b'}));
    EXPECT_EQ(most.load(), 1);

    lane.Stop();
    lane.Post(job('x'));  // ignored once stopped
    lane.WaitIdle();
    EXPECT_EQ(order.size(), 3u);
    EXPECT_EQ(lane.RunningThreads(), 0);
}

TEST(Workers, ClosingAGuardWaitsForItsRunningJobAndLaterJobsDoNothing)
{
    // Two threads, so the late job could run at once and is not stuck behind the blocked one.
    TWorkerPool pool(2, QThread::LowPriority);
    auto guard = std::make_unique<TJobGuard>();
    Gate gate;
    std::promise<void> started;
    std::atomic<bool> finished{false};
    std::atomic<int> late{0};
    pool.Post(guard->Wrap([&] {
        started.set_value();
        gate.Opened.wait();
        finished = true;
    }));
    started.get_future().wait();
    // Close blocks, so it runs on another thread. A 100 ms timeout shows it is still waiting for
    // the gated job.
    auto closing = std::async(std::launch::async, [&] { guard->Close(); });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "Close returned under a running job";
    gate.Open.set_value();
    closing.get();
    EXPECT_TRUE(finished.load());
    // Wrapped after Close, this job may still run, but it must not call its body.
    pool.Post(guard->Wrap([&] { ++late; }));
    guard.reset();  // the object the job would call into is gone
    pool.WaitIdle();
    EXPECT_EQ(late.load(), 0);
}
