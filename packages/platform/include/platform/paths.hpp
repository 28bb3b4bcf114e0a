#pragma once
// Path rules as string functions. The Windows rules compile and are tested on every host; the
// `native` functions apply the rules of the system the program runs on (the Windows rules on
// Windows, "/"-rooted paths joined with "/" elsewhere), so engine code is the same on both.

#include <string>
#include <string_view>

namespace tovarine::platform {

namespace windows_path {
// base and name with a backslash between them, unless base is empty, already ends in a backslash
// or slash, or is a bare drive such as "C:".
std::string join(std::string_view base, std::string_view name);
// A drive letter, a colon and a separator; a UNC path naming a server and a share; a device
// (\\.\) or verbatim (\\?\) path.
bool is_absolute(std::string_view path);
// Component-wise equality: "\" and "/" alike, repeated and trailing separators ignored, drive
// letter case ignored.
bool equal(std::string_view a, std::string_view b);
}  // namespace windows_path

namespace posix_path {
std::string join(std::string_view base, std::string_view name);
bool is_absolute(std::string_view path);
bool equal(std::string_view a, std::string_view b);
}  // namespace posix_path

namespace native_path {
std::string join(std::string_view base, std::string_view name);
bool is_absolute(std::string_view path);
bool equal(std::string_view a, std::string_view b);
// The separator the native rules put between two parts.
char separator();
}  // namespace native_path

}  // namespace tovarine::platform
