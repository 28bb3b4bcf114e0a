#pragma once
// What each system gives replace_file: the names of the files it writes before it renames them
// into place, and that rename.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tovarine::platform::detail {

// A new name beside `path`: "<path>.<16 hexadecimal digits>.tmp", different on each call.
std::string temporary_name_beside(std::string_view path);

// How many more names a creation tries when the one it tried is taken.
inline constexpr int temporary_name_attempts = 16;

// Renames the written file over `to`, as rename_replace does. On Windows another replacement of
// the same file may hold it for a moment (its own rename, or a reader that does not share
// deletion), and the system then answers "access denied": the rename is tried again for a while.
Result<void> rename_into_place(std::string_view from, std::string_view to);

}  // namespace tovarine::platform::detail
