#include "platform/install_lock.hpp"

#include <shlobj.h>
#include <windows.h>

#include <string>
#include <utility>

#include "installer_record.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/wide.hpp"

namespace tovarine::platform {
namespace {

std::unexpected<ErrorText> last_error() {
    return fail(system_error_text(static_cast<int>(::GetLastError())));
}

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

// Up to `size` bytes read at `offset`: fewer at the file's end.
Result<DWORD> read_at(HANDLE h, char* buffer, DWORD size, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!::ReadFile(h, buffer, size, &read, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return DWORD{0};
        return last_error();
    }
    return read;
}

// The installer the lock file names, read from its start: at most the record's limit and one
// byte more (a longer file names none).
std::optional<ProcessIdentity> recorded_installer(HANDLE h) {
    std::string bytes;
    char buffer[detail::installer_record_limit + 1];
    while (bytes.size() < sizeof buffer) {
        auto read =
            read_at(h, buffer, static_cast<DWORD>(sizeof buffer - bytes.size()), bytes.size());
        if (!read || *read == 0) break;
        bytes.append(buffer, *read);
    }
    return detail::read_installer_record(bytes);
}

Result<void> clear(HANDLE h) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h))
        return last_error();
    return {};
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
    InstallLock lock(reinterpret_cast<std::intptr_t>(h));
    // The holder before ended, but the installer it started may run on. Whatever else the file
    // holds names no installer that runs, and goes.
    if (const auto installer = recorded_installer(h); installer && is_running(*installer))
        return std::optional<InstallLock>();
    if (auto cleared = clear(h); !cleared) return fail(std::move(cleared.error()));
    return std::optional<InstallLock>(std::move(lock));
}

Result<void> InstallLock::record_installer(const ProcessIdentity& installer) {
    if (handle_ == -1) return fail(system_error_text(ERROR_INVALID_HANDLE));
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    installer_ = installer;
    // Cut to nothing first: a write that ends halfway leaves a line without its end, which names
    // no installer.
    if (auto cleared = clear(h); !cleared) return cleared;
    const std::string record = detail::installer_record(installer);
    return write_all(
        {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()},
        [h](std::span<const std::uint8_t> part) -> Result<std::size_t> {
            DWORD written = 0;
            if (!::WriteFile(h, part.data(), static_cast<DWORD>(part.size()), &written, nullptr))
                return last_error();
            return static_cast<std::size_t>(written);
        });
}

void InstallLock::let_go() {
    if (handle_ == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    // The next holder need not look the installer up: it has ended. One that still runs (its wait
    // failed) stays recorded, and goes on holding the lock.
    if (installer_ && !is_running(*installer_)) (void)clear(h);
    installer_.reset();
    ::CloseHandle(h);
}

InstallLock::InstallLock(InstallLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), installer_(std::move(other.installer_)) {
    other.installer_.reset();
}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        let_go();
        handle_ = std::exchange(other.handle_, -1);
        installer_ = std::move(other.installer_);
        other.installer_.reset();
    }
    return *this;
}

InstallLock::~InstallLock() {
    let_go();
}

}  // namespace tovarine::platform
