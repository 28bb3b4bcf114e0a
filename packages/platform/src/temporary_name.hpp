#pragma once
// The names of the files that replace_file writes before it renames them into place.

#include <string>
#include <string_view>

namespace tovarine::platform::detail {

// A new name beside `path`: "<path>.<16 hexadecimal digits>.tmp", different on each call.
std::string temporary_name_beside(std::string_view path);

// How many more names a creation tries when the one it tried is taken.
inline constexpr int temporary_name_attempts = 16;

}  // namespace tovarine::platform::detail
