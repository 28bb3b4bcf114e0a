#include "startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "engine_executor.hpp"
#include "setup_hook.hpp"
#include "webshell/dialog.hpp"

namespace tovarine::setup {
namespace {

// The file's name without its folders: enough to find the place, and the same on every machine.
std::string_view file_name_of(const std::source_location& where) {
    std::string_view path = where.file_name();
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void report_thread_failure(std::string_view thread, std::string_view message,
                           const std::source_location& where) {
    const std::string report = "thread '" + std::string(thread) + "' failed at " +
                               std::string(file_name_of(where)) + ":" +
                               std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                               ":\n" + std::string(message) + "\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

void fail_startup(std::string_view message, const std::source_location& where) {
    report_thread_failure("main", message, where);
    std::exit(startup_failure_exit_code);
}

webshell::Application start_application(StartupOptions options) {
    webshell::Builder builder;
    builder.set_executor(engine_executor());
    builder.set_setup_hook(&setup_hook);
    builder.add_plugin(webshell::dialog::plugin());
    if (options.command_handler) builder.set_command_handler(std::move(options.command_handler));
    if (options.make_backend) builder.set_backend(options.make_backend());

    // The configuration thread: the page store goes in, the AppContext (or the failure) comes
    // back through the slot. The thread's copy of the slot is released before the wait ends.
    using Outcome = std::expected<AppContext, ConfigFailure>;
    auto slot = std::make_shared<std::optional<Outcome>>();
    auto body = [slot, store = options.make_page_store(),
                 build = std::move(options.build_context)]() mutable {
        Outcome outcome = build(std::move(store));
        if (!outcome)
            report_thread_failure(config_thread_name, outcome.error().message,
                                  outcome.error().where);
        *slot = std::move(outcome);
    };
    if (auto ran =
            options.run_thread(config_thread_name, config_thread_stack_bytes, std::move(body));
        !ran) {
        if (ran.error().step == ThreadFailure::Step::create)
            fail_startup("unable to create thread with 8MiB stack: " + ran.error().system_error);
        fail_startup(ran.error().system_error);
    }
    if (!*slot || !**slot) {
        // The configuration thread has reported why; this line says what it means for start-up.
        std::fputs("Tovarine Setup could not build its application context.\n", stderr);
        std::fflush(stderr);
        std::exit(startup_failure_exit_code);
    }
    AppContext context = std::move(**slot).value();
    slot.reset();

    auto app = builder.build(std::move(context).into_shell_context());
    if (!app) fail_startup("error while running Tovarine Setup: " + app.error());
    return std::move(*app);
}

}  // namespace tovarine::setup
