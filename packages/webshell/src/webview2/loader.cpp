// The WebView2 loader: written out from the program, checked, loaded.

#include "loader.hpp"

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <array>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "platform/errors.hpp"
#include "platform/wide.hpp"

namespace webshell::webview2 {

namespace {

constexpr const wchar_t* folder_prefix = L"webshell-webview2-";
constexpr const wchar_t* loader_name = L"WebView2Loader.dll";
constexpr const char* entry_name = "CreateCoreWebView2EnvironmentWithOptions";

std::string os_error() {
    return tovarine::platform::system_error_text(tovarine::platform::last_os_error());
}

std::string narrow(const std::filesystem::path& path) {
    return tovarine::platform::from_wide(path.native());
}

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

// A security descriptor whose only entry gives the current user full access to the folder and
// everything in it; nothing is inherited from the folder above.
class UserOnlyDescriptor {
  public:
    UserOnlyDescriptor() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        Handle owned(token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (!size || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return;
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
            return;
        std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor_, nullptr);
    }
    ~UserOnlyDescriptor() {
        if (descriptor_) LocalFree(descriptor_);
    }
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

std::optional<std::filesystem::path> temp_folder() {
    std::array<wchar_t, MAX_PATH + 2> buffer{};
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0 || length >= buffer.size()) return std::nullopt;
    return std::filesystem::path(std::wstring(buffer.data(), length));
}

constexpr const wchar_t* lock_name = L"claimed.lock";

// The claim on a copy's folder: its lock file, opened with no sharing at all, so that one holder
// alone has it, and deleted when its handle closes, so that a run that ends, however it ends,
// leaves no claim behind. A run creates the lock of its new folder; a sweep opens or creates one.
HANDLE claim_folder(const std::filesystem::path& folder, DWORD disposition) {
    return CreateFileW((folder / lock_name).c_str(), GENERIC_READ | DELETE, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

bool write_all(HANDLE file, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

std::optional<std::vector<unsigned char>> read_all(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart > (64 << 20)) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got,
                      nullptr) ||
            got == 0)
            return std::nullopt;
        done += got;
    }
    return bytes;
}

// Where the system finds what the handle has open: its final path, as GetFinalPathNameByHandleW
// gives it with the drive letter.
std::optional<std::wstring> final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(handle, path.data(),
                                                  static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
        if (n == 0 || n > 32768) return std::nullopt;
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);  // room for the ending null, which some systems leave out of `n`
    }
}

bool same_path(const std::optional<std::wstring>& found, std::wstring_view expected) {
    return found &&
           CompareStringOrdinal(found->data(), static_cast<int>(found->size()), expected.data(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

// Whether the handle has a file or folder (as `kind` says: FILE_ATTRIBUTE_DIRECTORY or 0) open
// that is not a reparse point.
bool is_plain(HANDLE handle, DWORD kind) {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) return false;
    return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == kind &&
           !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether what the handle has open is owned by the current user, or by the owner the user's
// token gives what it makes (the Administrators group for an elevated administrator).
bool is_users_own(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool own = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        Handle owned(token);
        for (TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
            DWORD size = 0;
            GetTokenInformation(token, which, nullptr, 0, &size);
            std::vector<unsigned char> buffer(size);
            if (!size || !GetTokenInformation(token, which, buffer.data(), size, &size)) continue;
            PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                          : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
            own = own || EqualSid(owner, sid);
        }
    }
    LocalFree(descriptor);
    return own;
}

// Deletes the file `name` of a folder that the caller holds open (so that `folder_path`, its final
// path, leads to it) through a handle of the file's own: opened as itself, never through a link,
// and deleted only when it is a plain file that the system finds in that folder.
void delete_child(std::wstring_view folder_path, std::wstring_view name) {
    const std::wstring path = std::wstring(folder_path) + L"\\" + std::wstring(name);
    Handle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid() || !is_plain(file.get(), 0) || !same_path(final_path(file.get()), path))
        return;
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
}

}  // namespace

std::string sha256_hex(std::span<const unsigned char> bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return {};
    std::string hex;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
        std::array<unsigned char, 32> digest{};
        bool ok = true;
        while (ok && !bytes.empty()) {
            ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 20));
            ok = BCryptHashData(hash, const_cast<unsigned char*>(bytes.data()), chunk, 0) == 0;
            bytes = bytes.subspan(chunk);
        }
        if (ok && BCryptFinishHash(hash, digest.data(), digest.size(), 0) == 0) {
            char two[3];
            for (unsigned char b : digest) {
                std::snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
        }
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return hex;
}

void sweep_loader_copies(const std::filesystem::path& temp) {
    WIN32_FIND_DATAW found{};
    std::wstring pattern = (temp / (std::wstring(folder_prefix) + L"*")).native();
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        sweep_loader_copy(temp, found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

void sweep_loader_copy(const std::filesystem::path& temp, std::wstring_view name) {
    const std::filesystem::path folder = temp / name;
    // Where the system should find the folder: in the temporary folder as the system finds it.
    Handle listed(CreateFileW(temp.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const std::optional<std::wstring> temp_path =
        listed.valid() ? final_path(listed.get()) : std::nullopt;
    if (!temp_path) return;
    const std::wstring expected = *temp_path + L"\\" + std::wstring(name);
    // What the listing said may have changed since: the folder is opened as itself (a link or
    // junction in its place is opened as the link) and held without sharing deletion, so that
    // while the sweep works no one can rename or remove it or put anything in its place; then it
    // is checked through the handle: a folder of the user's own, not a reparse point, found by the
    // system where the listing named it (not through a link elsewhere).
    Handle held(CreateFileW(folder.c_str(),
                            FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | DELETE | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held.valid() || !is_plain(held.get(), FILE_ATTRIBUTE_DIRECTORY) ||
        !is_users_own(held.get()) || !same_path(final_path(held.get()), expected))
        return;
    {
        // Claimed by a run that is making, checking or using its copy: not ours to touch.
        // While the sweep holds the claim, no run can take the folder either.
        Handle claim(claim_folder(folder, OPEN_ALWAYS));
        if (!claim.valid()) return;
        delete_child(expected, loader_name);
    }
    // Empty once the lock has gone with its handle (no run claims a folder it did not make): the
    // folder goes when its handle closes. One that is not empty stays.
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(held.get(), FileDispositionInfo, &gone, sizeof gone);
}

tovarine::Result<LoaderCopy> LoaderCopy::claim_new(const std::filesystem::path& temp) {
    UserOnlyDescriptor descriptor;
    if (!descriptor.get())
        return tovarine::fail("A folder for the WebView2 loader could not be protected: " +
                              os_error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        wchar_t name[96];
        std::swprintf(name, 96, L"%ls%lx-%llx-%x", folder_prefix, GetCurrentProcessId(),
                      static_cast<unsigned long long>(GetTickCount64()), attempt);
        std::filesystem::path folder = temp / name;
        if (!CreateDirectoryW(folder.c_str(), &attributes)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return tovarine::fail("The folder " + narrow(folder) +
                                  " for the WebView2 loader could not be made: " + os_error());
        }
        // Another run's sweep may have taken the new, empty folder first: it removes it.
        HANDLE lock = claim_folder(folder, CREATE_NEW);
        if (lock != INVALID_HANDLE_VALUE) return LoaderCopy(std::move(folder), lock);
    }
    return tovarine::fail("No new folder for the WebView2 loader could be made.");
}

LoaderCopy::LoaderCopy(LoaderCopy&& other) noexcept
    : folder_(std::move(other.folder_)), lock_(std::exchange(other.lock_, INVALID_HANDLE_VALUE)) {}

std::filesystem::path LoaderCopy::file() const {
    return folder_ / loader_name;
}

tovarine::Result<void> LoaderCopy::write(std::span<const unsigned char> bytes) {
    // The file takes the folder's access list: the current user's alone.
    Handle out(CreateFileW(file().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid() || !write_all(out.get(), bytes))
        return tovarine::fail("The WebView2 loader could not be written to " + narrow(file()) +
                              ": " + os_error());
    return {};
}

tovarine::Result<HMODULE> LoaderCopy::load(std::string_view sha256) {
    // Held open, with no one else allowed to write, rename or delete it, from the check until the
    // system has loaded it.
    Handle held(CreateFileW(file().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.valid())
        return tovarine::fail("The WebView2 loader could not be opened: " + os_error());
    auto bytes = read_all(held.get());
    if (!bytes || sha256_hex(*bytes) != sha256)
        return tovarine::fail("The WebView2 loader written to " + narrow(file()) +
                              " is not the program's own copy.");
    // The DLLs it imports come from System32, never from the folder the program runs in.
    HMODULE module = LoadLibraryExW(
        file().c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return tovarine::fail("The WebView2 loader could not be loaded: " + os_error());
    return module;
}

void LoaderCopy::remove() {
    if (lock_ == INVALID_HANDLE_VALUE) return;
    DeleteFileW(file().c_str());
    CloseHandle(std::exchange(lock_, INVALID_HANDLE_VALUE));  // the lock file goes with it
    RemoveDirectoryW(folder_.c_str());
}

Loader::~Loader() = default;  // a loaded DLL stays for the life of the process unless unloaded

tovarine::Result<void> Loader::load_embedded() {
    auto temp = temp_folder();
    if (!temp) return tovarine::fail("The temporary folder could not be found: " + os_error());
    sweep_loader_copies(*temp);

    auto copy = LoaderCopy::claim_new(*temp);
    if (!copy) return tovarine::fail(std::move(copy.error()));
    auto give_up = [&](std::string text) {
        copy->remove();
        return tovarine::fail(std::move(text));
    };
    if (auto written = copy->write(embedded_loader()); !written)
        return give_up(std::move(written.error()));
    auto loaded = copy->load(embedded_loader_sha256());
    if (!loaded) return give_up(std::move(loaded.error()));
    module_ = *loaded;
    written_.emplace(std::move(*copy));
    return resolve();
}

tovarine::Result<void> Loader::load_file(const std::filesystem::path& path) {
    module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_)
        return tovarine::fail("The WebView2 loader " + narrow(path) +
                              " could not be loaded: " + os_error());
    return resolve();
}

tovarine::Result<void> Loader::resolve() {
    create_ = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, entry_name)));
    if (!create_) {
        unload();
        return tovarine::fail("The WebView2 loader has no entry function.");
    }
    return {};
}

void Loader::unload() {
    create_ = nullptr;
    if (module_) FreeLibrary(std::exchange(module_, nullptr));
    if (written_) {
        written_->remove();
        written_.reset();
    }
}

}  // namespace webshell::webview2
