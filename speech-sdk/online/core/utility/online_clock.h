#pragma once
// The monotonic clock of the online services' expiry rules (access token, server address
// cache), in microseconds; tests put their own in its place.
#include <cstdint>

namespace zqs {

typedef uint64_t (*OnlineClock)();
uint64_t online_monotonic_time();
// Null restores the runtime's monotonic clock.
void set_online_clock_for_testing(OnlineClock clock);

}  // namespace zqs
