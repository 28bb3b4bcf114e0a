#pragma once
// The configuration thread: start-up builds the application context on a thread of its own with a
// large stack and waits for it. The system part (thread creation, the wait) sits behind
// `ThreadRunner` so start-up can be tested with a system that refuses the thread.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tovarine::setup {

// 8 MiB, passed to the system as a reservation: address space reserved, pages committed as used.
inline constexpr std::size_t config_thread_stack_bytes = 8 * 1024 * 1024;
// Short enough for every system's thread-name limit (15 bytes on Linux).
inline constexpr std::string_view config_thread_name = "app-context";

struct ThreadFailure {
    enum class Step { create, wait };
    Step step;
    std::string system_error;  // "<message> (os error <code>)"
};

// Runs `body` on a new thread with the given name and stack reservation, then waits for it
// without a time limit. The body has ended when this answers success.
using ThreadRunner = std::function<std::expected<void, ThreadFailure>(
    std::string_view name, std::size_t stack_bytes, std::function<void()> body)>;

// The system's runner: CreateThread with STACK_SIZE_PARAM_IS_A_RESERVATION and
// WaitForSingleObject on Windows, a pthread with that stack size and pthread_join elsewhere.
std::expected<void, ThreadFailure> run_on_new_thread(std::string_view name, std::size_t stack_bytes,
                                                     std::function<void()> body);

}  // namespace tovarine::setup
