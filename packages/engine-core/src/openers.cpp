#include "engine/openers.hpp"

#include <initializer_list>

#include "platform/process.hpp"

namespace tovarine::engine {
namespace {

// Starts the program found by its bare name, its command line beginning with that name, with
// the arguments quoted as the program's command-line parser undoes, and lets it run.
Result<void> open_with(std::string_view program_name,
                       std::initializer_list<std::string_view> args) {
    auto program = platform::find_program(program_name);
    if (!program) return fail(std::move(program.error()));
    platform::Command command(std::move(*program), std::string(program_name));
    for (auto a : args) command.arg(a);
    command.creation_flags(platform::create_unicode_environment);
    return platform::start_detached(command);
}

}  // namespace

#ifdef _WIN32

Result<void> open_in_browser(std::string_view link) {
    return open_with("rundll32", {"url.dll,FileProtocolHandler", link});
}

Result<void> open_in_notepad(std::string_view file_path) {
    return open_with("notepad", {file_path});
}

#else

Result<void> open_in_browser(std::string_view link) {
    return open_with("xdg-open", {link});
}

Result<void> open_in_notepad(std::string_view file_path) {
    return open_with("xdg-open", {file_path});
}

#endif

}  // namespace tovarine::engine
