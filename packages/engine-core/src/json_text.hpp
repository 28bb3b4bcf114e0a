#pragma once
// JSON texts from outside the program (the release feed, the location record), read whole.

#include <nlohmann/json.hpp>
#include <string_view>

namespace tovarine::engine::detail {

// Every byte as one JSON value with nothing but JSON white space after it, or a discarded value.
// The JSON reader by itself takes a NUL byte for the end of its input and skips a UTF-8
// byte-order mark at the start; neither belongs to a JSON text, so either makes the text invalid.
inline nlohmann::json parse_json_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string_view::npos) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
}

}  // namespace tovarine::engine::detail
