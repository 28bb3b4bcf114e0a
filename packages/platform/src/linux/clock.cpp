#include "platform/clock.hpp"

#include <time.h>

namespace tovarine::platform {

// Nanoseconds since the Unix epoch by the real-time clock; seconds are widened before multiplying.
std::int64_t wall_clock_unix_nanos() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace tovarine::platform
