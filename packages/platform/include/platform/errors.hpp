#pragma once
// The system error text: "<the system's message> (os error <code>)".

#include <string>

namespace tovarine::platform {

// The code of the calling thread's last failed system call (GetLastError / errno).
int last_os_error();

// "<message> (os error <code>)", the system's message without a trailing line break.
std::string system_error_text(int code);

}  // namespace tovarine::platform
