// Tasks through a serial dispatch queue on the global pool, beside a strand on
// boost::asio::thread_pool doing the same work: post-to-run latency and throughput.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <vector>

#include "core/utility/Threads/DispatchQueue.h"
#include "core/utility/Threads/ThreadPool.h"
#include "done_counter.h"
#include "thread_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

using zqstest::LambdaTask;

using zqsbench::Done;

// Sorts the caller's vector in place and publishes two order statistics. With no samples it
// returns before indexing, so no counters appear.
void reportLatency(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    // Both percentiles are plain index picks without interpolation: 1000 samples give indices 500
    // and 990, and a single sample gives index 0 for both.
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// One task at a time: the time from post to the start of the task.
template <typename Post>
void measureLatency(benchmark::State& state, Post post) {
    std::vector<double> samples;
    Done done;
    long posted = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        // start is captured by value, the rest by reference. The references hold because waitFor
        // below keeps this frame in place until the task has counted itself.
        post([&, start] {
            // samples has no lock of its own. Only one task is in flight at a time, and the mutex
            // inside done orders this push before the next post and before the final sort.
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            done.add();
        });
        // The count is never reset here, so the wait is for the running total: 1 after the first
        // post, 2 after the second.
        done.waitFor(++posted);
    }
    reportLatency(state, samples);
}

constexpr long kBurst = 1000;

// Each iteration posts a burst of kBurst tasks and waits for the last of them, so the time covers
// posting, queueing and running together.
template <typename Post>
void measureThroughput(benchmark::State& state, Post post) {
    Done done;
    // Relaxed increments are enough because work orders nothing; completion is signalled through
    // done.
    std::atomic<long> work{0};
    for (auto _ : state) {
        // The reset has to come before the first post. Done later, it could wipe out tasks that
        // had already finished, and waitFor(kBurst) would never be satisfied.
        done.reset();
        for (long i = 0; i < kBurst; ++i) {
            post([&] {
                work.fetch_add(1, std::memory_order_relaxed);
                done.add();
            });
        }
        done.waitFor(kBurst);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

// Wraps the body in a heap task. If runTaskAsync returns false the task still belongs to this
// function, which deletes it.
void postToQueue(zqs::Threads::DispatchQueue& queue, std::function<void()> body) {
    zqs::Threads::ASRDispatchTaskBase* task = new LambdaTask(std::move(body));
    if (!queue.runTaskAsync(task)) delete task;
}

}  // namespace

static void BM_DispatchQueueLatency(benchmark::State& state) {
    auto queue = zqs::Threads::DispatchQueue::alloc(1);
    measureLatency(state, [&](std::function<void()> body) { postToQueue(*queue, std::move(body)); });
    queue->stopQueue_sync();
}
// The tasks run on other threads, so wall time is what counts; the CPU time of the posting thread
// would leave most of the wait out.
BENCHMARK(BM_DispatchQueueLatency)->UseRealTime();

static void BM_AsioStrandLatency(benchmark::State& state) {
    // The pool has three threads, but the strand never runs two handlers at once, which keeps the
    // bodies serial.
    boost::asio::thread_pool pool(3);
    auto strand = boost::asio::make_strand(pool);
    measureLatency(state, [&](std::function<void()> body) { boost::asio::post(strand, std::move(body)); });
    pool.join();
}
BENCHMARK(BM_AsioStrandLatency)->UseRealTime();

static void BM_DispatchQueueThroughput(benchmark::State& state) {
    auto queue = zqs::Threads::DispatchQueue::alloc(1);
    measureThroughput(state, [&](std::function<void()> body) { postToQueue(*queue, std::move(body)); });
    queue->stopQueue_sync();
}
BENCHMARK(BM_DispatchQueueThroughput)->UseRealTime();

static void BM_AsioStrandThroughput(benchmark::State& state) {
    boost::asio::thread_pool pool(3);
    auto strand = boost::asio::make_strand(pool);
    measureThroughput(state, [&](std::function<void()> body) { boost::asio::post(strand, std::move(body)); });
    pool.join();
}
BENCHMARK(BM_AsioStrandThroughput)->UseRealTime();
