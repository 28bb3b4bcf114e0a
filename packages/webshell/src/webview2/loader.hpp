#pragma once
// Finding the WebView2 loader's entry function: the compiled-in loader written to a private folder
// and checked before it is loaded, or a DLL named by the caller.

#include <WebView2.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace webshell::webview2 {

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// The SDK's loader DLL as compiled into the program, and its SHA-256 (lower-case hex).
std::span<const unsigned char> embedded_loader();
std::string_view embedded_loader_sha256();

// SHA-256 of bytes, lower-case hex; empty when the system cannot hash.
std::string sha256_hex(std::span<const unsigned char> bytes);

// One run's copy of the compiled-in loader: WebView2Loader.dll in a new folder of the temporary
// folder that only the current user can reach. The folder is claimed by a lock file that no one
// else may open and that goes when its handle closes; the claim holds from the folder's making
// until remove(), or until the process ends, so another run's sweep never removes a copy that is
// being written, checked or loaded.
class LoaderCopy {
  public:
    // Makes the folder in `temp` and claims it.
    static tovarine::Result<LoaderCopy> claim_new(const std::filesystem::path& temp);
    LoaderCopy(LoaderCopy&& other) noexcept;
    LoaderCopy& operator=(LoaderCopy&&) = delete;
    LoaderCopy(const LoaderCopy&) = delete;
    LoaderCopy& operator=(const LoaderCopy&) = delete;
    // The claim is not given up here: the copy may still be loaded.
    ~LoaderCopy() = default;

    // Writes the bytes as the folder's WebView2Loader.dll.
    tovarine::Result<void> write(std::span<const unsigned char> bytes);
    // Holds the written copy open so that no one may change, rename or remove it, checks that it
    // has this SHA-256 and loads it (its own imports from System32 alone).
    tovarine::Result<HMODULE> load(std::string_view sha256);
    // Removes the copy, then gives up the claim and removes the folder. Only once the copy is no
    // longer loaded.
    void remove();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file() const;

  private:
    LoaderCopy(std::filesystem::path folder, HANDLE lock)
        : folder_(std::move(folder)), lock_(lock) {}
    std::filesystem::path folder_;
    HANDLE lock_ = INVALID_HANDLE_VALUE;
};

// Removes the loader copies of earlier runs from `temp`: those whose folder no run claims. A copy
// that an earlier run still has loaded stays (the system refuses to delete it). Each folder and
// file is removed through a handle of its own, checked first: nothing is removed through a link,
// a junction or a folder put in place of the one listed.
void sweep_loader_copies(const std::filesystem::path& temp);

// The sweep's work on one folder that its listing found, `name` in `temp`, whatever the listing
// said of it: removed, through handles, when it is an unclaimed copy's folder of the user's own,
// not a reparse point, that the system finds there; anything else is left as it is.
void sweep_loader_copy(const std::filesystem::path& temp, std::wstring_view name);

class Loader {
  public:
    Loader() = default;
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
    ~Loader();

    // Writes the compiled-in loader to a new folder of the current user's temporary folder that
    // only the current user can reach, checks it and loads it. Folders left by earlier runs whose
    // loader is no longer in use are removed first.
    tovarine::Result<void> load_embedded();
    // Loads the DLL at `path` as it is.
    tovarine::Result<void> load_file(const std::filesystem::path& path);

    CreateEnvironmentFn create_environment() const { return create_; }
    // Unloads the DLL and removes the written copy and its folder. Only when nothing made by the
    // loader is alive any more.
    void unload();

  private:
    tovarine::Result<void> resolve();

    HMODULE module_ = nullptr;
    CreateEnvironmentFn create_ = nullptr;
    std::optional<LoaderCopy> written_;  // the copy this run wrote
};

}  // namespace webshell::webview2
