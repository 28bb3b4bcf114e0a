#pragma once
// The failure value of every own operation: English text of the program's own words.

#include <expected>
#include <string>

namespace tovarine {

using ErrorText = std::string;

template <class T>
using Result = std::expected<T, ErrorText>;

// Shorthand for returning a failure: `return fail("...")`.
inline std::unexpected<ErrorText> fail(ErrorText text) {
    return std::unexpected(std::move(text));
}

}  // namespace tovarine
