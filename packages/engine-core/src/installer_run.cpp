/*
 * Runs a downloaded installer silently: the command gets "/S", then "/D=<folder>" when a folder is
 * given, starts with no console window, and run_and_wait starts it, reports the start through
 * `started` and answers its result.
 */
#include "engine/installer_run.hpp"

#include "platform/text.hpp"

namespace tovarine::engine {

void push_folder_argument(platform::Command& command, std::string_view folder) {
    // The folder goes in through raw_arg with no quoting: its display text follows "/D=" as it
    // stands, blanks included.
    command.raw_arg("/D=" + platform::display_text(folder));
}

Result<std::uint32_t> run_installer(const platform::HeldProgram& installer,
                                    std::optional<std::string> folder,
                                    const platform::ProcessStarted& started) {
    platform::Command command(installer.path());
    command.arg("/S");
    if (folder) push_folder_argument(command, *folder);
    command.creation_flags(platform::create_no_window);
    return platform::run_and_wait(command, installer, started);
}

}  // namespace tovarine::engine
