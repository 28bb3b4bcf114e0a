#pragma once
// The wizard page's commands: the quick ones answered on the main thread, the slow ones (the folder
// picker and the install) started as tasks on the engine's runtime.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/folders.hpp"
#include "engine/product.hpp"
#include "install_command.hpp"
#include "notices_file.hpp"
#include "webshell/invoke.hpp"

namespace tovarine::setup {

// Takes the call when its name is one of the wizard's commands (names are matched exactly) and
// answers it now or from a task; returns false for any other name so the shell answers "not found".
bool handle_command(webshell::Invocation& call);

// The same with another release source for installs (tests point it at a local service).
bool handle_command(webshell::Invocation& call, const ReleaseSourceMaker& make_source);

inline constexpr std::string_view not_installed_text = "Tovarine Brell is not installed.";
inline constexpr std::string_view open_failed_lead = "Could not open Tovarine Brell: ";
inline constexpr std::string_view https_only_text = "Only https links can be opened.";

// The places reply as compact JSON: the drives that are not removable (names and mount points as
// display text), LOCALAPPDATA's value (null when unset or not valid Unicode), the saved root and
// the product's folder (as display text).
std::string places_reply(const std::vector<engine::DriveRecord>& drives,
                         const std::optional<std::string>& default_dir,
                         const std::optional<std::string>& root,
                         const std::optional<std::string>& brell_dir);

// The brell_state reply as compact JSON: {"installed":bool,"version":text|null}.
std::string product_state(const std::optional<engine::InstalledProduct>& product);

// True when the link begins with "https://", exactly so written.
bool is_https_link(std::string_view link);

}  // namespace tovarine::setup
