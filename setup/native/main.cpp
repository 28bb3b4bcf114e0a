// tovarine-setup: the program's entry. Assembles the application, builds its configuration on a
// thread of its own, then hands the main thread to the shell's event loop for good.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "commands.hpp"
#include "startup.hpp"

namespace {

// Running out of memory ends the process at once, abnormally, with one line that says so;
// nothing tries to carry on with half-built state.
[[noreturn]] void allocation_failed(std::size_t size) {
    const std::string line = "memory allocation of " + std::to_string(size) + " bytes failed\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::abort();
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (size == 0) size = 1;
    void* p = alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (!p) allocation_failed(size);
    return p;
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

void* operator new(std::size_t size) {
    return allocate(size, 0);
}
void* operator new[](std::size_t size) {
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al) {
    return allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
    return allocate(size, static_cast<std::size_t>(al));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

int main() {
    std::set_terminate(&on_terminate);
    tovarine::setup::StartupOptions options;
    // The wizard's commands; every other call goes to the shell's own commands and plugins.
    options.command_handler = [](webshell::Invocation& call) {
        return tovarine::setup::handle_command(call);
    };
    auto app = tovarine::setup::start_application(std::move(options));
    app.run();
}
