// The installed product, from the current user's uninstall entry.

#include "engine/product.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"
#include "platform/text.hpp"

namespace tovarine::engine {

std::optional<InstalledProduct> find_installed(std::string_view display_name,
                                               std::string_view program_name) {
    const auto key = platform::UninstallKey::open(display_name);
    if (!key) return std::nullopt;

    const auto location_value = key->value("InstallLocation");
    if (!location_value) return std::nullopt;
    const auto location = platform::reg_value_text(*location_value);
    if (!location) return std::nullopt;

    std::string version;
    if (const auto version_value = key->value("DisplayVersion")) {
        version = platform::reg_value_text(*version_value).value_or(std::string());
    }

    // Installers often write the folder in quotes; white space goes first, so blanks inside the
    // quotes stay.
    std::string_view folder = platform::trim_unicode_white_space(*location);
    while (!folder.empty() && folder.front() == '"') folder.remove_prefix(1);
    while (!folder.empty() && folder.back() == '"') folder.remove_suffix(1);

    std::string program_file = platform::native_path::join(folder, program_name);
    if (!platform::is_file(program_file)) return std::nullopt;
    return InstalledProduct{std::string(folder), std::move(version), std::move(program_file)};
}

}  // namespace tovarine::engine
