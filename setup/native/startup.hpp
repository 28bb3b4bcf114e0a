#pragma once
// The program's start: the application builder with the start-up hook, the dialog plugin and the
// command handler; the AppContext built on the configuration thread; the application built on the
// main thread. Every start-up failure ends the process with exit code 101, before any window.

#include <functional>
#include <memory>
#include <source_location>
#include <string_view>

#include "app_context.hpp"
#include "config_thread.hpp"
#include "webshell/app.hpp"
#include "webshell/backend.hpp"

namespace tovarine::setup {

// The shell's exit code of a failed start-up: the program's start fails the same way.
using webshell::startup_failure_exit_code;

// The seams of start-up. The defaults are the real program's; tests replace the system's thread
// creation, the configuration build or the shell's backend.
struct StartupOptions {
    ThreadRunner run_thread = run_on_new_thread;
    std::function<AssetStore()> make_page_store = compiled_page_store;
    std::function<std::expected<AppContext, ConfigFailure>(AssetStore)> build_context =
        build_app_context;
    // Empty: the builder's default handler, which answers every call with the shell's
    // not-found text.
    webshell::CommandHandler command_handler;
    // Empty: the platform's own backend.
    std::function<std::unique_ptr<webshell::Backend>()> make_backend;
};

// Runs start-up up to the built application. Ends the process on a start-up failure.
webshell::Application start_application(StartupOptions options = {});

// The runtime's report of an unhandled failure on a thread, on standard error:
// "thread '<name>' failed at <file>:<line>:<column>:\n<message>\n".
void report_thread_failure(std::string_view thread, std::string_view message,
                           const std::source_location& where);

// Reports the failure on the main thread and ends the process with exit code 101.
[[noreturn]] void fail_startup(std::string_view message,
                               const std::source_location& where = std::source_location::current());

}  // namespace tovarine::setup
