#pragma once
// Windows only: OS text (WTF-8) to and from the wide strings of the Win32 calls.

#ifdef _WIN32

#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace tovarine::platform {

inline std::wstring to_wide(std::string_view os_text) {
    const std::u16string units = wtf8_to_utf16(os_text);
    return std::wstring(units.begin(), units.end());
}

inline std::string from_wide(std::wstring_view wide) {
    return utf16_to_wtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace tovarine::platform

#endif
