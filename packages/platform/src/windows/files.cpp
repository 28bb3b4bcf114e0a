#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "folder_security.hpp"
#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/wide.hpp"
#include "replace_file.hpp"

namespace tovarine::platform {
namespace {

std::unexpected<ErrorText> last_error() {
    return fail(system_error_text(static_cast<int>(::GetLastError())));
}

HANDLE to_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

bool is_sep(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// How much of a path is its root: "C:\", "\\server\share\", "\\?\C:\", "\\.\device\", "\"...
std::size_t root_length(std::wstring_view p) {
    auto skip_component = [&](std::size_t i, bool verbatim) {
        while (i < p.size() && p[i] != L'\\' && (verbatim || p[i] != L'/')) ++i;
        return i < p.size() ? i + 1 : i;
    };
    if (p.starts_with(L"\\\\?\\")) {
        std::wstring_view rest = p.substr(4);
        if (rest.starts_with(L"UNC\\")) return skip_component(skip_component(8, true), true);
        return skip_component(4, true);
    }
    if (p.starts_with(L"\\\\.\\")) return skip_component(4, false);
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        return skip_component(skip_component(2, false), false);
    }
    if (p.size() >= 2 && p[1] == L':') return p.size() >= 3 && is_sep(p[2]) ? 3 : 2;
    if (!p.empty() && is_sep(p[0])) return 1;
    return 0;
}

// The folder holding `p`, or empty when `p` is a root or a single relative name.
std::wstring parent_of(std::wstring_view p) {
    const std::size_t root = root_length(p);
    while (p.size() > root && is_sep(p.back())) p.remove_suffix(1);
    if (p.size() <= root) return {};
    std::size_t i = p.size();
    while (i > root && !is_sep(p[i - 1])) --i;
    if (i == root) return std::wstring(p.substr(0, root));
    while (i > root && is_sep(p[i - 1])) --i;
    return std::wstring(p.substr(0, i));
}

// A path as the file functions take it. Beyond MAX_PATH the system takes only verbatim paths, so a
// long absolute path is made whole (GetFullPathNameW) and given the verbatim prefix: \\?\ before
// a drive, \\?\UNC\ in place of a share's leading backslashes.
std::wstring file_path(std::string_view path) {
    std::wstring wide = to_wide(path);
    // Folders must leave room for an 8.3 name inside them: CreateDirectoryW's limit is lower.
    if (wide.size() < MAX_PATH - 12) return wide;
    if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
    const bool drive = wide.size() >= 3 && wide[1] == L':' && is_sep(wide[2]);
    const bool unc = wide.size() >= 2 && is_sep(wide[0]) && is_sep(wide[1]);
    if (!drive && !unc) return wide;
    std::wstring full(wide.size() + 1, L'\0');
    for (;;) {
        const DWORD n =
            ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return wide;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    if (unc) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// File attributes with links (symbolic links and junctions) followed to their targets.
std::optional<DWORD> followed_attributes(const std::wstring& path) {
    HANDLE h =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A file that nobody may open (the page file, say) still has a directory entry.
        if (::GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
        WIN32_FIND_DATAW data{};
        HANDLE find = ::FindFirstFileW(path.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return std::nullopt;
        ::FindClose(find);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::nullopt;
        return data.dwFileAttributes;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!ok) return std::nullopt;
    return info.dwFileAttributes;
}

Result<void> create_folders_wide(const std::wstring& path) {
    if (path.empty()) return {};
    if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
    DWORD code = ::GetLastError();
    if (code != ERROR_PATH_NOT_FOUND) {
        auto attrs = followed_attributes(path);
        if (attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
        return fail(system_error_text(static_cast<int>(code)));
    }
    const std::wstring parent = parent_of(path);
    if (parent.empty() || parent == path) return fail(system_error_text(static_cast<int>(code)));
    if (auto made = create_folders_wide(parent); !made) return made;
    if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
    code = ::GetLastError();
    auto attrs = followed_attributes(path);
    if (attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return fail(system_error_text(static_cast<int>(code)));
}

}  // namespace

bool is_file(std::string_view path) {
    auto attrs = followed_attributes(file_path(path));
    return attrs && !(*attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_folder(std::string_view path) {
    auto attrs = followed_attributes(file_path(path));
    return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY);
}

Result<void> create_folders(std::string_view path) {
    // The system would take the path as ending at the NUL and make that folder instead.
    if (path.find('\0') != std::string_view::npos) {
        return fail(system_error_text(ERROR_INVALID_NAME));
    }
    return create_folders_wide(file_path(path));
}

Result<std::string> read_file(std::string_view path, std::size_t limit) {
    if (path.find('\0') != std::string_view::npos) {
        return fail(system_error_text(ERROR_INVALID_NAME));
    }
    // A link in the file's place is opened itself, not followed. Opening a pipe never waits: with
    // no instance free it fails at once; only reading one would wait, and that is refused below.
    HANDLE h =
        ::CreateFileW(file_path(path).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    const auto failed = [h](std::unexpected<ErrorText> error) {
        ::CloseHandle(h);
        return error;
    };
    // Only a file on a disk: not a pipe, a console, a device, a folder or a link.
    if (::GetFileType(h) != FILE_TYPE_DISK) return failed(fail(std::string(not_a_file_text)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return failed(last_error());
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        return failed(fail(std::string(not_a_file_text)));
    }
    std::string out;
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)) + 1);
    char buffer[16384];
    for (;;) {
        // One byte past the limit tells a file of exactly the limit from a longer one.
        const std::size_t room = limit - std::min(limit, out.size()) + 1;
        DWORD n = 0;
        if (!::ReadFile(h, buffer, static_cast<DWORD>(std::min(sizeof buffer, room)), &n,
                        nullptr)) {
            return failed(last_error());
        }
        if (n == 0) break;
        out.append(buffer, n);
        if (out.size() > limit) return failed(fail(std::string(file_too_large_text)));
    }
    ::CloseHandle(h);
    return out;
}

Result<void> rename_replace(std::string_view from, std::string_view to) {
    // Write-through: the rename is on the disk when this returns, as a replacement expects.
    if (!::MoveFileExW(file_path(from).c_str(), file_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    return {};
}

Result<void> detail::rename_into_place(std::string_view from, std::string_view to) {
    const std::wstring source = file_path(from);
    const std::wstring target = file_path(to);
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        const DWORD code = ::GetLastError();
        // Some 400 ms in all: far longer than another rename holds the file.
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 50) {
            return fail(system_error_text(static_cast<int>(code)));
        }
        ::Sleep(attempt < 10 ? 1 : 10);
    }
}

Result<void> remove_file(std::string_view path) {
    if (!::DeleteFileW(file_path(path).c_str())) return last_error();
    return {};
}

std::string temp_folder() {
    // GetTempPath2W (newer systems) keeps SYSTEM's temporary folder private; it is missing from
    // older systems and from Wine, so it is looked up rather than linked.
    using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    // A temporary folder may be longer than MAX_PATH: a call whose buffer is too small answers
    // the size it needs.
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = get_temp_path2 ? get_temp_path2(size, buffer.data())
                                       : ::GetTempPathW(size, buffer.data());
        if (n == 0) return {};
        if (n < size) {
            buffer.resize(n);
            return from_wide(buffer);
        }
        buffer.resize(n);
    }
}

Result<PrivateFolder> PrivateFolder::open(std::string_view name) {
    const std::string temp = temp_folder();
    // Never a relative path, which would put the files in the current folder.
    if (temp.empty()) return last_error();
    return open_in(temp, name);
}

Result<PrivateFolder> PrivateFolder::open_in(std::string_view base, std::string_view name) {
    if (!windows_path::is_absolute(base))
        return fail("The folder " + std::string(base) +
                    " is not a full path, so the program keeps none of its files in it.");
    if (auto made = create_folders(base); !made) return fail(std::move(made.error()));
    std::string folder = windows_path::join(base, name);

    // The temporary folder may be shared (TEMP set to one folder for everyone): the folder is made
    // for this user alone, and one found in place must be such a folder, or another account may
    // have made it to read or change what the program keeps there.
    const auto account = folder_security::current_account();
    if (!account) return last_error();
    const std::wstring path = platform::file_path(folder);
    const DWORD code = folder_security::create_user_only_folder(path, *account);
    if (code != ERROR_SUCCESS && code != ERROR_ALREADY_EXISTS)
        return fail(system_error_text(static_cast<int>(code)));
    const std::string refused_text =
        "The folder " + folder +
        " is not one that only this user can reach, so the program does not use it.";
    auto refused = [&] { return fail(refused_text); };
    // Held open without sharing deletion: while it is held no one can rename or remove the folder,
    // so its path leads to the folder checked here. A link in its place is opened as itself.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    PrivateFolder held(std::move(folder), reinterpret_cast<std::intptr_t>(h));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return last_error();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return refused();
    if (code == ERROR_ALREADY_EXISTS && !folder_security::is_users_own_folder(path, *account))
        return refused();
    return held;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(to_handle(handle_));
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

PrivateFolder::~PrivateFolder() {
    if (handle_ != -1) ::CloseHandle(to_handle(handle_));
}

std::string PrivateFolder::file_path(std::string_view name) const {
    return windows_path::join(path_, name);
}

// The folder is held: its path still leads to it.
Result<WriteFile> PrivateFolder::create_file(std::string_view name) const {
    return WriteFile::create(file_path(name));
}

Result<void> PrivateFolder::remove_file(std::string_view name) const {
    // A link in the file's place is removed itself.
    return platform::remove_file(file_path(name));
}

Result<std::string> private_folder(std::string_view name) {
    auto folder = PrivateFolder::open(name);
    if (!folder) return fail(std::move(folder.error()));
    return folder->path();
}

Result<WriteFile> WriteFile::create(std::string_view path) {
    HANDLE h = ::CreateFileW(file_path(path).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return WriteFile(reinterpret_cast<std::intptr_t>(h));
}

Result<std::pair<WriteFile, std::string>> WriteFile::create_beside(std::string_view path) {
    for (int attempt = 0;; ++attempt) {
        std::string name = detail::temporary_name_beside(path);
        // CREATE_NEW: made here or not at all, never an existing file or link.
        HANDLE h = ::CreateFileW(file_path(name).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return std::pair{WriteFile(reinterpret_cast<std::intptr_t>(h)), std::move(name)};
        const DWORD code = ::GetLastError();
        if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) ||
            attempt == detail::temporary_name_attempts) {
            return fail(system_error_text(static_cast<int>(code)));
        }
    }
}

WriteFile::WriteFile(WriteFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(to_handle(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

WriteFile::~WriteFile() {
    if (handle_ != -1) ::CloseHandle(to_handle(handle_));
}

Result<void> WriteFile::write(std::span<const std::uint8_t> bytes) {
    if (handle_ == -1) return fail(system_error_text(ERROR_INVALID_HANDLE));
    HANDLE h = to_handle(handle_);
    return write_all(bytes, [h](std::span<const std::uint8_t> part) -> Result<std::size_t> {
        const DWORD chunk = part.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(part.size());
        DWORD written = 0;
        if (!::WriteFile(h, part.data(), chunk, &written, nullptr)) return last_error();
        return static_cast<std::size_t>(written);
    });
}

std::expected<HeldProgram, HoldFailure> HeldProgram::hold(std::string path,
                                                          std::span<const std::uint8_t> bytes) {
    const auto refused = [] {
        return std::unexpected(HoldFailure{HoldFailure::Kind::system,
                                           system_error_text(static_cast<int>(::GetLastError()))});
    };
    const auto changed = [] {
        return std::unexpected(
            HoldFailure{HoldFailure::Kind::changed, std::string(program_changed_text)});
    };
    // Others may read the file while it is held, but not write, delete or rename it.
    HANDLE h = ::CreateFileW(file_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return refused();
    HeldProgram held(std::move(path), reinterpret_cast<std::intptr_t>(h));
    // Until it was opened here, another process could have changed it: it must hold the bytes.
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h, &size)) return refused();
    if (static_cast<std::uint64_t>(size.QuadPart) != bytes.size()) return changed();
    std::string chunk(std::size_t{1} << 20, '\0');
    std::size_t at = 0;
    while (at < bytes.size()) {
        const DWORD want = static_cast<DWORD>(std::min(chunk.size(), bytes.size() - at));
        DWORD n = 0;
        if (!::ReadFile(h, chunk.data(), want, &n, nullptr)) return refused();
        if (n == 0 || std::memcmp(chunk.data(), bytes.data() + at, n) != 0) return changed();
        at += n;
    }
    return held;
}

HeldProgram::HeldProgram(HeldProgram&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

HeldProgram& HeldProgram::operator=(HeldProgram&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(to_handle(handle_));
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

HeldProgram::~HeldProgram() {
    if (handle_ != -1) ::CloseHandle(to_handle(handle_));
}

Result<void> WriteFile::sync() {
    if (handle_ == -1) return fail(system_error_text(ERROR_INVALID_HANDLE));
    if (!::FlushFileBuffers(to_handle(handle_))) return last_error();
    return {};
}

Result<void> WriteFile::close() {
    if (handle_ == -1) return {};
    HANDLE h = to_handle(handle_);
    handle_ = -1;
    if (!::CloseHandle(h)) return last_error();
    return {};
}

}  // namespace tovarine::platform
