#pragma once
// Finding the WebView2 loader's entry function: the compiled-in loader written to a private folder
// and checked before it is loaded, or a DLL named by the caller.

#include <WebView2.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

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
    std::optional<std::filesystem::path> written_;  // the copy this run wrote
};

}  // namespace webshell::webview2
