/*
 * Replaces the global operator new and delete so that a test can make chosen allocations fail. The
 * replaced new forms go through allocate or allocateNothrow, which ask shouldFail before they call
 * malloc. The armed flag and the countdown are atomics shared by the whole process, while the
 * scope classes only move counters of their own thread. failAllocation starts a countdown, and
 * stopFailingAllocations ends it.
 */
#include "alloc_failure.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define ZL_NEW_HOOK 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZL_NEW_HOOK 0
#endif
#endif
#ifndef ZL_NEW_HOOK
#define ZL_NEW_HOOK 1
#endif

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_until{0};  // allocations left before the first failure
std::atomic<long> g_spell{1};
std::atomic<long> g_failed{0};
// Depth counters rather than flags, so that scopes can nest on one thread. In shouldFail t_allowed
// wins over t_library_call.
thread_local int t_allowed = 0;
thread_local int t_library_call = 0;
thread_local long t_failed = 0;

#if ZL_NEW_HOOK
bool libraryThread() {
    if (t_library_call > 0) return true;
    char name[16] = {0};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return false;
    return strncmp(name, "zlumo", 5) == 0 || strncmp(name, "zqs", 3) == 0;
}

bool shouldFail() {
    // An allocation that does not qualify leaves here before the countdown moves, so nth counts
    // the library's allocations alone.
    if (!g_armed.load(std::memory_order_relaxed) || t_allowed > 0 || !libraryThread()) return false;
    // With nth 3 and spell 2 successive calls see n = 3, 2, 1, 0, -1: the first two pass, 1 and 0
    // fail, and from -1 on they pass again.
    const long n = g_until.fetch_sub(1, std::memory_order_relaxed);
    // n counts down through 1 (the nth call) to 2 - spell (the last of the spell).
    if (n > 1 || n <= 1 - g_spell.load(std::memory_order_relaxed)) return false;
    g_failed.fetch_add(1, std::memory_order_relaxed);
    ++t_failed;
    return true;
}

void* allocate(std::size_t size) {
    if (shouldFail()) throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory, so a zero size asks for
    // one byte.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* allocateNothrow(std::size_t size) noexcept {
    if (shouldFail()) return nullptr;
    return std::malloc(size ? size : 1);
}
#endif

}  // namespace

namespace zltest {

bool allocationFailuresAvailable() { return ZL_NEW_HOOK != 0; }

void failAllocation(long nth, long spell) {
    // Disarmed first, so that threads which see the flag down leave the countdown alone while it
    // is replaced. t_failed is reset for the calling thread only.
    g_armed = false;
    g_failed = 0;
    t_failed = 0;
    g_spell = spell > 0 ? spell : 1;
    g_until = nth > 0 ? nth : 1;
    g_armed = true;
}

void stopFailingAllocations() { g_armed = false; }

long failedAllocations() { return g_failed.load(); }
long failedAllocationsHere() { return t_failed; }

// The nth call takes g_until from 1 to 0, so zero or less means the failures have begun.
bool allocationFailureReached() { return g_armed.load() && g_until.load() <= 0; }

LibraryCall::LibraryCall() { ++t_library_call; }
LibraryCall::~LibraryCall() { --t_library_call; }

AllocationsAllowed::AllocationsAllowed() { ++t_allowed; }
AllocationsAllowed::~AllocationsAllowed() { --t_allowed; }

}  // namespace zltest

#if ZL_NEW_HOOK
// Every plain form is replaced, delete included, so memory always goes back to the allocator
// it came from (a sanitizer would report a mismatch otherwise). The aligned forms keep their
// own pair.
#define ZL_VISIBLE __attribute__((visibility("default")))
ZL_VISIBLE void* operator new(std::size_t size) { return allocate(size); }
ZL_VISIBLE void* operator new[](std::size_t size) { return allocate(size); }
ZL_VISIBLE void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateNothrow(size); }
ZL_VISIBLE void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateNothrow(size); }
ZL_VISIBLE void operator delete(void* p) noexcept { std::free(p); }
ZL_VISIBLE void operator delete[](void* p) noexcept { std::free(p); }
ZL_VISIBLE void operator delete(void* p, std::size_t) noexcept { std::free(p); }
ZL_VISIBLE void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
ZL_VISIBLE void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
ZL_VISIBLE void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
