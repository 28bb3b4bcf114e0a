#pragma once
// What the shell answers when it refuses a window or web-view request. The core decides and
// answers; a backend's guard against an id it no longer knows answers with the same words.

#include <string_view>

namespace webshell::detail {

inline constexpr std::string_view cannot_minimise_text = "This window cannot be minimised.";
inline constexpr std::string_view cannot_maximise_text = "This window cannot be maximised.";
inline constexpr std::string_view no_drag_button_text =
    "No button is held down in the window to drag it by.";
inline constexpr std::string_view window_closed_text = "The window has been closed.";
inline constexpr std::string_view webview_closed_text = "The web view has been closed.";

}  // namespace webshell::detail
