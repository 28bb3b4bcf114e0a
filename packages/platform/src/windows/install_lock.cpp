#include "platform/install_lock.hpp"

#include <shlobj.h>
#include <windows.h>

#include <string>
#include <utility>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/wide.hpp"

namespace tovarine::platform {
namespace {

// The user's local application data folder, as the system knows it: the same in every session of
// the user's, whatever TMP and TEMP say. Empty when the system does not tell it.
std::string local_app_data() {
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path)) &&
        path)
        folder = from_wide(path);
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace

Result<std::optional<InstallLock>> InstallLock::try_take() {
    // Not the temporary folder, which TMP and TEMP choose (each Remote Desktop session has its
    // own): every window of the user finds the same lock here.
    const std::string base = local_app_data();
    if (base.empty()) return fail(system_error_text(ERROR_PATH_NOT_FOUND));
    auto folder = PrivateFolder::open_in(base, install_lock_folder);
    if (!folder) return fail(std::move(folder.error()));
    // No sharing at all: while one handle has the file, every other open of it fails. A handle
    // belongs to no thread, and the system closes it when its process ends. Not inheritable (no
    // security attributes), and left out of the list of handles a started program inherits (see
    // run_and_wait): the installer never holds it.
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
