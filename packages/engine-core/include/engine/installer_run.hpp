#pragma once
// The silent run of the downloaded product installer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "platform/result.hpp"

namespace tovarine::engine {

// Appends "/D=" and the folder's display text as one raw argument: verbatim after a blank, never
// quoted or escaped, even with blanks in the folder. The installer takes everything after "/D="
// to the end of its command line as the folder, so this must be the last argument.
void push_folder_argument(platform::Command& command, std::string_view folder);

// Runs the held installer (named by its path on its command line) with "/S" (and "/D=<folder>"
// when a folder is given), without a console window, waits for it to end without a time limit and
// answers its exit code, all 32 bits of it. A failure to start it or to wait for it answers the
// system error text. Blocks the calling thread for the installer's whole run. Once the
// installer has started, and before it is waited for, `started` (when given) is told its
// identity, on the calling thread.
Result<std::uint32_t> run_installer(const platform::HeldProgram& installer,
                                    std::optional<std::string> folder,
                                    const platform::ProcessStarted& started = {});

}  // namespace tovarine::engine
