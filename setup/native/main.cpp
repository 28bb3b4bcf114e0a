// tovarine-setup: the program's entry. Assembles the application, builds its configuration on a
// thread of its own, then hands the main thread to the shell's event loop for good.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "commands.hpp"
#include "main_thread.hpp"
#include "startup.hpp"

namespace {

// Running out of memory ends the process at once, abnormally, with one line that says so;
// nothing tries to carry on with half-built state. (The allocator itself stays the standard one,
// so every form of new and delete keeps matching.)
[[noreturn]] void allocation_failed() {
    static constexpr char line[] = "memory allocation failed\n";
    std::fwrite(line, 1, sizeof line - 1, stderr);
    std::abort();
}

// A failure that escapes everything else ends the program like any other start-up failure.
[[noreturn]] void on_terminate() {
    std::string message = "unhandled failure";
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    const std::string line = "thread 'main' failed: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::_Exit(tovarine::setup::startup_failure_exit_code);
}

}  // namespace

int main() {
    tovarine::setup::prepare_main_thread();
    std::set_terminate(&on_terminate);
    std::set_new_handler(&allocation_failed);
    tovarine::setup::StartupOptions options;
    // The wizard's commands; every other call goes to the shell's own commands and plugins.
    options.command_handler = [](webshell::Invocation& call) {
        return tovarine::setup::handle_command(call);
    };
    auto app = tovarine::setup::start_application(std::move(options));
    app.run();
}
