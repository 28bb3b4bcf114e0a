#include "platform/install_lock.hpp"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/wide.hpp"

namespace tovarine::platform {

Result<std::optional<InstallLock>> InstallLock::try_take() {
    auto folder = PrivateFolder::open(install_lock_folder);
    if (!folder) return fail(std::move(folder.error()));
    // No sharing at all: while one handle has the file, every other open of it fails. A handle
    // belongs to no thread, and the system closes it when its process ends.
    HANDLE h = ::CreateFileW(to_wide(folder->file_path(install_lock_file)).c_str(),
                             GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_SHARING_VIOLATION) return std::optional<InstallLock>();
        return fail(system_error_text(static_cast<int>(code)));
    }
    return std::optional<InstallLock>(InstallLock(reinterpret_cast<std::intptr_t>(h)));
}

InstallLock::InstallLock(InstallLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

InstallLock::~InstallLock() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace tovarine::platform
