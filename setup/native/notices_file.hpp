#pragma once
// The open-source notices: the text compiled into the program at build time, and the file that
// open_notices writes it to before it opens it.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tovarine::setup {

// The open-source notices of the packages this build ships (made at build time by tools/notices),
// expanded afresh from the program's compressed copy on each call.
std::string notices_text();

inline constexpr std::string_view notices_file_name = "Tovarine Setup THIRD_PARTY_NOTICES.txt";

// Where the notices file goes: the system's temporary folder joined with the notices file's name on
// Windows; on Linux, where the temporary folder is shared, the name in the program's folder of the
// user's own (platform::program_files_folder), made when missing. Fails with the text of
// that folder's failure.
Result<std::string> notices_file_path();

// Writes the notices file whole (created or truncated; on Linux a link in its place is not
// followed) and answers its path, or the text of the failure.
Result<std::string> write_notices_file();

}  // namespace tovarine::setup
