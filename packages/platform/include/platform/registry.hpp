#pragma once
// The current user's uninstall key, on Windows
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall. Linux has no registry:
// there a per-user, file-backed stand-in holds the same values, each as its registry type and raw
// data bytes (UTF-16LE for the text types), so the same decoding serves both.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tovarine::platform {

enum class RegType : std::uint32_t {
    none = 0,
    sz = 1,
    expand_sz = 2,
    binary = 3,
    dword = 4,
    dword_big_endian = 5,
    link = 6,
    multi_sz = 7,
    qword = 11,
};

struct RegValue {
    RegType type = RegType::none;
    std::vector<std::uint8_t> data;
};

// An open uninstall entry ("...\Uninstall\<entry>"), opened for reading (KEY_READ, no WOW64
// flag). Closed on destruction; a failure to close is ignored.
class UninstallKey {
  public:
    // None when the entry is missing or cannot be opened.
    static std::optional<UninstallKey> open(std::string_view entry);
    UninstallKey(UninstallKey&&) noexcept;
    UninstallKey& operator=(UninstallKey&&) noexcept;
    ~UninstallKey();

    // The value of any length, or none when it is missing or unreadable.
    std::optional<RegValue> value(std::string_view name) const;

  private:
    UninstallKey() = default;
    std::intptr_t handle_ = 0;  // HKEY on Windows
    std::string entry_;         // the entry's name on Linux
};

// Writes a value into the current user's uninstall entry, creating the entry when needed. Used by
// the demo installer and by tests; the program itself only reads.
Result<void> write_uninstall_value(std::string_view entry, std::string_view name,
                                   const RegValue& value);

// Removes an uninstall entry with all its values; a missing entry is fine.
Result<void> remove_uninstall_entry(std::string_view entry);

// The value as text when its type is REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ: UTF-16LE decoded with
// U+FFFD for unpaired surrogates (odd last byte dropped), every NUL at its end removed, and for
// REG_MULTI_SZ each remaining NUL turned into a line feed. None for every other type. Expandable
// references (%VAR%) are kept as written.
std::optional<std::string> reg_value_text(const RegValue& value);

// Shorthands for writers: a REG_SZ / REG_MULTI_SZ / REG_DWORD value.
RegValue reg_sz(std::string_view text);
RegValue reg_multi_sz(const std::vector<std::string>& texts);
RegValue reg_dword(std::uint32_t number);

// Linux: the folder holding the stand-in (documented in the README): the user's config folder
// (config_folder) joined with uninstall_store_name.
std::string uninstall_store_folder();

// Linux: the user's config folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config, with the account's home folder when HOME is unset or empty.
std::string config_folder();
inline constexpr std::string_view uninstall_store_name = "tovarine/uninstall";

}  // namespace tovarine::platform
