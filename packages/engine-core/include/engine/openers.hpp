#pragma once
// Showing outside content in other programs: a link in the default browser, a text file in
// Notepad. Both start a program and return at once; neither waits for it or learns how it ends.
//
// Windows: rundll32 with url.dll,FileProtocolHandler for links, Notepad for files, each found in
// this program's folder, the system folder, the Windows folder or PATH (never the current folder).
// Linux has neither: both hand their argument to the desktop's opener, xdg-open, found on PATH.

#include <string_view>

#include "platform/result.hpp"

namespace tovarine::engine {

// Opens the link in the default browser. The link is not looked at: the caller admits only what
// may be opened.
Result<void> open_in_browser(std::string_view link);

// Opens the text file in Notepad.
Result<void> open_in_notepad(std::string_view file_path);

}  // namespace tovarine::engine
