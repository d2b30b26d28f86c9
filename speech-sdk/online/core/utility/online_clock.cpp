/*
 * Reads the time through an atomic function pointer, so a test can swap the clock while other
 * threads read it.
 */
#include "core/utility/online_clock.h"

#include <atomic>

#include "core/utility/utilities.h"

namespace zqs {

namespace {
std::atomic<OnlineClock> g_clock{&get_monotonic_time};
}

uint64_t online_monotonic_time() { return g_clock.load()(); }

void set_online_clock_for_testing(OnlineClock clock) { g_clock = clock ? clock : &get_monotonic_time; }

}  // namespace zqs
