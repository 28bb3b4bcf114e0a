#include "platform/env.hpp"

#include <windows.h>

#include <cstdlib>

#include "platform/errors.hpp"
#include "platform/wide.hpp"

namespace tovarine::platform {

std::optional<std::string> env_var(std::string_view name) {
    const std::wstring wide_name = to_wide(name);
    std::wstring buffer(256, L'\0');
    for (;;) {
        // A variable set to the empty text answers 0 without an error; an unset one sets
        // ERROR_ENVVAR_NOT_FOUND.
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                  static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return from_wide(buffer);
        }
        buffer.resize(n);  // n counts the terminator when the buffer was too small
    }
}

Result<void> set_env_var(std::string_view name, std::string_view value) {
    const std::wstring wide_name = to_wide(name);
    const std::wstring wide_value = to_wide(value);
    // The C runtime's copy is kept in step for code that reads it. The runtime cannot hold an
    // empty value (it removes the variable, from the system's block too), so the system's block
    // is set afterwards.
    (void)::_wputenv_s(wide_name.c_str(), wide_value.c_str());
    if (!::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str())) {
        return fail(system_error_text(static_cast<int>(::GetLastError())));
    }
    return {};
}

Result<void> unset_env_var(std::string_view name) {
    const std::wstring wide_name = to_wide(name);
    if (!::SetEnvironmentVariableW(wide_name.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
        return fail(system_error_text(static_cast<int>(::GetLastError())));
    }
    (void)::_wputenv_s(wide_name.c_str(), L"");
    return {};
}

}  // namespace tovarine::platform
