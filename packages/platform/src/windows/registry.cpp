/*
 * Reads, writes and removes one entry under the current user's Uninstall key in the registry.
 * UninstallKey::open opens an entry for reading and owns the handle, kept as an integer and closed
 * on destruction or move-assignment; a moved-from key holds 0, so value answers nothing for it.
 * write_uninstall_value creates the key where needed and sets one value, and
 * remove_uninstall_entry deletes the key with everything under it. Failures come back as the
 * system's error text.
 */
#include "platform/registry.hpp"

#include <windows.h>

#include "platform/errors.hpp"
#include "platform/wide.hpp"

namespace tovarine::platform {
namespace {

std::wstring entry_key_path(std::string_view entry) {
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + to_wide(entry);
}

HKEY to_key(std::intptr_t handle) {
    return reinterpret_cast<HKEY>(handle);
}

}  // namespace

// Answers nothing where the entry is missing or cannot be opened for reading.
std::optional<UninstallKey> UninstallKey::open(std::string_view entry) {
    HKEY key = nullptr;
    // KEY_READ alone: the per-user hive has no 32/64-bit views to choose from.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, entry_key_path(entry).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    UninstallKey result;
    result.handle_ = reinterpret_cast<std::intptr_t>(key);
    result.entry_ = std::string(entry);
    return result;
}

UninstallKey::UninstallKey(UninstallKey&& other) noexcept
    : handle_(other.handle_), entry_(std::move(other.entry_)) {
    // Zeroing the source's handle keeps its destructor from closing the key this object now owns.
    other.handle_ = 0;
}

UninstallKey& UninstallKey::operator=(UninstallKey&& other) noexcept {
    if (this != &other) {
        // The key held before is closed before the other's is taken, so it is not left open.
        if (handle_ != 0) (void)::RegCloseKey(to_key(handle_));
        handle_ = other.handle_;
        entry_ = std::move(other.entry_);
        other.handle_ = 0;
    }
    return *this;
}

UninstallKey::~UninstallKey() {
    if (handle_ != 0) (void)::RegCloseKey(to_key(handle_));
}

// Starts with a 512-byte buffer and asks again on ERROR_MORE_DATA: a 1200-byte value reports 1200,
// the buffer grows to 1200 and the next call fits; a reported size no larger doubles the buffer
// instead.
std::optional<RegValue> UninstallKey::value(std::string_view name) const {
    if (handle_ == 0) return std::nullopt;
    const std::wstring wide_name = to_wide(name);
    std::vector<std::uint8_t> data(512);
    for (;;) {
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status = ::RegQueryValueExW(to_key(handle_), wide_name.c_str(), nullptr,
                                                  &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // The value may grow between two calls; ask again with the size it reported.
            data.resize(size > data.size() ? size : data.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        // Cuts the buffer to the bytes actually returned, so a 10-byte value leaves 10 bytes, not
        // 512.
        data.resize(size);
        return RegValue{static_cast<RegType>(type), std::move(data)};
    }
}

Result<void> write_uninstall_value(std::string_view entry, std::string_view name,
                                   const RegValue& value) {
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, entry_key_path(entry).c_str(), 0, nullptr,
                                       0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return fail(system_error_text(static_cast<int>(status)));
    status = ::RegSetValueExW(key, to_wide(name).c_str(), 0, static_cast<DWORD>(value.type),
                              value.data.data(), static_cast<DWORD>(value.data.size()));
    (void)::RegCloseKey(key);
    // The key is closed before the status is checked, so a failed write still releases it.
    if (status != ERROR_SUCCESS) return fail(system_error_text(static_cast<int>(status)));
    return {};
}

Result<void> remove_uninstall_entry(std::string_view entry) {
    const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, entry_key_path(entry).c_str());
    // A missing entry counts as removed, so removing it twice succeeds.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return fail(system_error_text(static_cast<int>(status)));
    }
    return {};
}

std::string uninstall_store_folder() {
    // The registry itself holds the entries on Windows: there is no folder.
    return {};
}

std::string config_folder() {
    return {};
}

}  // namespace tovarine::platform
