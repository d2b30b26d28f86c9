#include "thread_start_refusal.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> g_refuse{false};
}

namespace zqstest {
void refuseNewThreads(bool refuse) { g_refuse = refuse; }
}  // namespace zqstest

extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (g_refuse) return EAGAIN;
    return __real_pthread_create(thread, attr, start, arg);
}
