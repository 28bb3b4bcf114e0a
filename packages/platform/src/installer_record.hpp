#pragma once
// The install lock's record of the installer its holder started (see InstallLock), the same on
// every system: one line, "installer <id> <start> <boot>\n", with "-" for an empty boot. Anything
// else, a line cut short, garbage or a longer file, names no installer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace tovarine::platform::detail {

// More than any record takes; the lock file is read no further than this.
inline constexpr std::size_t installer_record_limit = 256;

std::string installer_record(const ProcessIdentity& installer);

// The installer the bytes name, or none.
std::optional<ProcessIdentity> read_installer_record(std::string_view bytes);

}  // namespace tovarine::platform::detail
