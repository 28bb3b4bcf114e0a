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

// The system's temporary folder joined with the notices file's name.
std::string notices_file_path();

// Writes the notices file whole (created or truncated) and answers its path, or the system error
// text of the write.
Result<std::string> write_notices_file();

}  // namespace tovarine::setup
