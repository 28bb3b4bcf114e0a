/*
 * Reports the thread's last Windows error code and turns a code into the system's message, trimmed
 * and followed by its number.
 */
#include "platform/errors.hpp"

#include <windows.h>

#include "platform/wide.hpp"

namespace tovarine::platform {

int last_os_error() {
    return static_cast<int>(::GetLastError());
}

std::string system_error_text(int code) {
    wchar_t buffer[2048];
    // Language 0 lets the system choose the language. A code with no message, or a message too
    // long for the buffer, makes n zero.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(code), 0, buffer,
                                     static_cast<DWORD>(std::size(buffer)), nullptr);
    std::wstring_view message(buffer, n);
    // The system's messages end in a line break (and some in a blank before it).
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    std::string text =
        n == 0 ? "Unknown error " + std::to_string(code) : display_text(from_wide(message));
    // Either way the number follows: a code with no message gives "Unknown error 1234 (os error
    // 1234)".
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace tovarine::platform
