#pragma once
// What the runtime start-up does for the main thread before `main` runs its own steps. On Windows:
// DLLs are looked for in System32 alone from then on, the process becomes per-monitor DPI aware
// (before any thread measures the screen), the thread gets its name, a vectored exception handler
// reports a stack overflow on standard error, and the thread asks for a stack guarantee so that
// handler has room to run. On Linux: the process is closed to the user's other processes for the
// rest of its life (platform::protect_process).

#include <cstddef>

namespace tovarine::setup {

inline constexpr std::size_t main_thread_stack_guarantee = 0x5000;  // 20480 bytes

void prepare_main_thread();

}  // namespace tovarine::setup
