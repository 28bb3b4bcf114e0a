// The WebView2 loader: written out from the program, checked, loaded.

#include "loader.hpp"

#include <bcrypt.h>
#include <sddl.h>

#include <array>
#include <cstdio>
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

// Folders of earlier runs: their loader is removed unless a running copy still has it loaded.
void sweep(const std::filesystem::path& temp) {
    WIN32_FIND_DATAW found{};
    std::wstring pattern = (temp / (std::wstring(folder_prefix) + L"*")).native();
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        std::filesystem::path folder = temp / found.cFileName;
        DeleteFileW((folder / loader_name).c_str());
        RemoveDirectoryW(folder.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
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

Loader::~Loader() = default;  // a loaded DLL stays for the life of the process unless unloaded

tovarine::Result<void> Loader::load_embedded() {
    auto temp = temp_folder();
    if (!temp) return tovarine::fail("The temporary folder could not be found: " + os_error());
    sweep(*temp);

    UserOnlyDescriptor descriptor;
    if (!descriptor.get())
        return tovarine::fail("A folder for the WebView2 loader could not be protected: " +
                              os_error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    std::filesystem::path folder;
    bool made = false;
    for (unsigned attempt = 0; attempt < 16 && !made; ++attempt) {
        wchar_t name[96];
        std::swprintf(name, 96, L"%ls%lx-%llx-%x", folder_prefix, GetCurrentProcessId(),
                      static_cast<unsigned long long>(GetTickCount64()), attempt);
        folder = *temp / name;
        made = CreateDirectoryW(folder.c_str(), &attributes);
        if (!made && GetLastError() != ERROR_ALREADY_EXISTS)
            return tovarine::fail("The folder " + narrow(folder) +
                                  " for the WebView2 loader could not be made: " + os_error());
    }
    if (!made) return tovarine::fail("No new folder for the WebView2 loader could be made.");

    std::filesystem::path file = folder / loader_name;
    auto give_up = [&](std::string text) {
        DeleteFileW(file.c_str());
        RemoveDirectoryW(folder.c_str());
        return tovarine::fail(std::move(text));
    };
    {
        Handle out(CreateFileW(file.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out.valid() || !write_all(out.get(), embedded_loader()))
            return give_up("The WebView2 loader could not be written to " + narrow(file) + ": " +
                           os_error());
    }
    // Held open, with no one else allowed to write, rename or delete it, from the check until the
    // system has loaded it.
    Handle held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.valid()) return give_up("The WebView2 loader could not be opened: " + os_error());
    auto bytes = read_all(held.get());
    if (!bytes || sha256_hex(*bytes) != embedded_loader_sha256())
        return give_up("The WebView2 loader written to " + narrow(file) +
                       " is not the program's own copy.");
    module_ = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_) return give_up("The WebView2 loader could not be loaded: " + os_error());
    written_ = file;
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
        DeleteFileW(written_->c_str());
        RemoveDirectoryW(written_->parent_path().c_str());
        written_.reset();
    }
}

}  // namespace webshell::webview2
