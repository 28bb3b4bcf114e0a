#pragma once
// Clocks.

#include <chrono>
#include <cstdint>

namespace tovarine::platform {

// The precise wall clock (GetSystemTimePreciseAsFileTime on Windows), in nanoseconds since the Unix
// epoch.
std::int64_t wall_clock_unix_nanos();

// The monotonic clock.
using MonotonicClock = std::chrono::steady_clock;

}  // namespace tovarine::platform
