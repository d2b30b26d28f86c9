// Bursts of 1000 tasks through a serial dispatch queue or through a boost::asio strand, the
// same task body as dispatch_bench.cpp, for counting instructions (times on a loaded machine
// vary, counts hardly do):
//   valgrind --tool=callgrind ./count_speech_runtime_dispatch queue|asio BURSTS
// Run it with 0 bursts as well and subtract: the difference over BURSTS * 1000 is the cost
// of one task, posting included.
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/utility/Threads/DispatchQueue.h"
#include "done_counter.h"
#include "thread_test_support.h"

namespace {

constexpr long kBurst = 1000;

using zqsbench::Done;

template <typename Post>
void bursts(long count, Post post) {
    Done done;
    long work = 0;
    for (long b = 0; b < count; ++b) {
        for (long i = 0; i < kBurst; ++i) {
            post([&] {
                ++work;
                done.add();
            });
        }
        done.waitFor((b + 1) * kBurst);
    }
    std::printf("%ld tasks\n", work);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s queue|asio BURSTS\n", argv[0]);
        return 2;
    }
    const long count = std::atol(argv[2]);
    if (std::strcmp(argv[1], "queue") == 0) {
        auto queue = zqs::Threads::DispatchQueue::alloc(1);
        bursts(count, [&](std::function<void()> body) {
            zqs::Threads::ASRDispatchTaskBase* task = new zqstest::LambdaTask(std::move(body));
            if (!queue->runTaskAsync(task)) delete task;
        });
        queue->stopQueue_sync();
    } else {
        boost::asio::thread_pool pool(3);
        auto strand = boost::asio::make_strand(pool);
        bursts(count, [&](std::function<void()> body) { boost::asio::post(strand, std::move(body)); });
        pool.join();
    }
    return 0;
}
