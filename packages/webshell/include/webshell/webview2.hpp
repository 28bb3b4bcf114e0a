#pragma once
// The Windows backend: Win32 windows hosting Microsoft Edge WebView2 web views.
//
// The WebView2 loader (the SDK's WebView2Loader.dll) is compiled into the program. At start it is
// written to a new folder under the user's temporary folder that only the current user may reach,
// its SHA-256 checked against the compiled-in value while the file is held open against writers,
// and only then loaded. Tests hand the backend another loader instead: a stand-in runtime.

#include <filesystem>
#include <memory>
#include <optional>

#include "webshell/backend.hpp"

namespace webshell::webview2 {

// The origin of the page scheme on Windows: pages are answered from the page store for the plain
// (http) address of a reserved host, which never reaches the network.
inline constexpr std::string_view page_origin = "http://app.localhost";

// The browser's own keys (reload, print, find, history) and its context menu in the web view. The
// release profile turns them off: a reload in the middle of an install would drop the page's state
// while the install went on. Development builds keep them.
enum class BrowserUi { on, off };

// `loader`: none for the compiled-in loader; else the path of a DLL that exports the loader's
// entry function.
std::unique_ptr<Backend> make_backend(std::optional<std::filesystem::path> loader = std::nullopt,
                                      BrowserUi browser_ui = BrowserUi::on);

// The folder of the web view's profile: the program's own under the user's local application
// data (%LOCALAPPDATA%\<program name>\WebView2), never beside the exe, which may be read-only or
// the user's Downloads.
std::optional<std::filesystem::path> profile_folder();

}  // namespace webshell::webview2
