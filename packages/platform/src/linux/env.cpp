/*
 * Reads, sets and removes environment variables through the C library, turning each failure into
 * its errno text.
 */
#include "platform/env.hpp"

#include <cerrno>
#include <cstdlib>

#include "platform/errors.hpp"

namespace tovarine::platform {

std::optional<std::string> env_var(std::string_view name) {
    // An unset variable gives nullopt; an empty one gives an empty string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Result<void> set_env_var(std::string_view name, std::string_view value) {
    // The 1 lets setenv overwrite a value already set.
    if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
        return fail(system_error_text(errno));
    }
    return {};
}

Result<void> unset_env_var(std::string_view name) {
    if (::unsetenv(std::string(name).c_str()) != 0) return fail(system_error_text(errno));
    return {};
}

}  // namespace tovarine::platform
