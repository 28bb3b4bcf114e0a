#pragma once
// Environment variables.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tovarine::platform {

// The variable's value as OS text, or none when it is unset. A variable set to the empty text
// answers the empty text. The value may not be valid Unicode (see text.hpp).
std::optional<std::string> env_var(std::string_view name);

// Sets a variable of this process (the empty text included) or removes it. Used by tests and by
// callers that prepare a child's environment.
Result<void> set_env_var(std::string_view name, std::string_view value);
Result<void> unset_env_var(std::string_view name);

}  // namespace tovarine::platform
