/*
 * Counts down thread starts while armed: those inside the chosen window get EAGAIN, the rest go on
 * to the real pthread_create.
 */
#include "thread_start_failure.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> g_armed{false};
std::atomic<long> g_until{0};
std::atomic<long> g_count{1};
std::atomic<long> g_failed{0};
}  // namespace

namespace zltest {

void failThreadStart(long nth, long count) {
    g_armed = false;
    g_failed = 0;
    g_count = count > 0 ? count : 1;
    g_until = nth > 0 ? nth : 1;
    g_armed = true;
}

void stopFailingThreadStarts() { g_armed = false; }

long failedThreadStarts() { return g_failed.load(); }

}  // namespace zltest

extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (g_armed.load()) {
        const long n = g_until.fetch_sub(1);
        // With nth 2 and count 2, n runs 2, 1, 0, -1. Only 1 and 0 pass both tests, so the second
        // and third starts fail.
        if (n <= 1 && n > 1 - g_count.load()) {
            g_failed.fetch_add(1);
            return EAGAIN;
        }
    }
    return __real_pthread_create(thread, attr, start, arg);
}
