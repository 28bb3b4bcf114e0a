#include "platform/errors.hpp"

#include <cerrno>
#include <cstring>

namespace tovarine::platform {

int last_os_error() {
    return errno;
}

std::string system_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r answers a pointer to the message, which may or may not be `buffer`.
    const char* message = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tovarine::platform
