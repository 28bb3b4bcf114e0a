#pragma once
// The installed product, as the current user's uninstall entry tells it.

#include <optional>
#include <string>
#include <string_view>

namespace tovarine::engine {

// The product's display name (also its uninstall entry's name) and its program file.
inline constexpr std::string_view product_display_name = "Tovarine Brell";
inline constexpr std::string_view product_program_name = "tovarine-brell.exe";

struct InstalledProduct {
    std::string folder;        // "InstallLocation", trimmed of white space, then of double quotes
    std::string version;       // "DisplayVersion"; empty when missing or not text
    std::string program_file;  // folder joined with the program name

    bool operator==(const InstalledProduct&) const = default;
};

// The product when its uninstall entry names a folder holding its program file; none otherwise.
// Never fails, writes nothing, keeps nothing.
std::optional<InstalledProduct> find_installed(std::string_view display_name,
                                               std::string_view program_name);

}  // namespace tovarine::engine
