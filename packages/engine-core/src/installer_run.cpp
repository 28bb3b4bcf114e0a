#include "engine/installer_run.hpp"

#include "platform/text.hpp"

namespace tovarine::engine {

void push_folder_argument(platform::Command& command, std::string_view folder) {
    command.raw_arg("/D=" + platform::display_text(folder));
}

Result<std::uint32_t> run_installer(std::string installer_path, std::optional<std::string> folder) {
    // The download is written as a plain file; on Linux it needs the right to run. A failure here
    // shows as the start's own error.
    (void)platform::allow_running(installer_path);
    platform::Command command(std::move(installer_path));
    command.arg("/S");
    if (folder) push_folder_argument(command, *folder);
    command.creation_flags(platform::create_no_window);
    return platform::run_and_wait(command);
}

}  // namespace tovarine::engine
