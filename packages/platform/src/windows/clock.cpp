/*
 * Reads the precise system time and converts it to nanoseconds since the Unix epoch.
 */
#include "platform/clock.hpp"

#include <windows.h>

namespace tovarine::platform {

std::int64_t wall_clock_unix_nanos() {
    FILETIME ft{};
    ::GetSystemTimePreciseAsFileTime(&ft);
    const std::int64_t ticks =
        (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts 100 ns steps from 1601-01-01.
    constexpr std::int64_t unix_epoch_ticks = 116'444'736'000'000'000;
    // Times before 1970 come out negative.
    return (ticks - unix_epoch_ticks) * 100;
}

}  // namespace tovarine::platform
