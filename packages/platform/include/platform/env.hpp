#pragma once
// Environment variables.

#include <optional>
#include <string>
#include <string_view>

namespace tovarine::platform {

// The variable's value as OS text, or none when it is unset. A variable set to the empty text
// answers the empty text. The value may not be valid Unicode (see text.hpp).
std::optional<std::string> env_var(std::string_view name);

}  // namespace tovarine::platform
