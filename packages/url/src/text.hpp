#pragma once
// Internal text helpers of the URL parser: UTF-8 in and out, the percent-encode sets and
// percent-encoding of code points.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace tovarine::url::detail {

// A text from outside becomes a string of scalar values: every ill-formed sequence is one U+FFFD
// (one per maximal subpart).
using platform::append_utf8;
using platform::ascii_lower;
using platform::decode_utf8_lossy;
using platform::equal_ignoring_ascii_case;

inline bool is_ascii_alpha(char32_t c) {
    return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
}
inline bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || ((c | 0x20) >= U'a' && (c | 0x20) <= U'f');
}
inline bool is_ascii_alphanumeric(char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
inline int hex_value(char32_t c) {
    return is_ascii_digit(c) ? static_cast<int>(c - U'0')
                             : static_cast<int>((c | 0x20) - U'a' + 10);
}

// The URL Standard's forbidden host code points, and the forbidden domain code points: those, the
// C0 controls, "%" and U+007F.
inline bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}
inline bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// A percent-encode set: which ASCII code points it holds; every code point above U+007E is in
// every set.
class EncodeSet {
  public:
    constexpr EncodeSet() = default;
    constexpr EncodeSet with(std::string_view chars) const {
        EncodeSet s = *this;
        for (char c : chars) s.set(static_cast<unsigned char>(c));
        return s;
    }
    constexpr bool contains(char32_t c) const {
        return c >= 0x7F || ((bits_[c >> 6] >> (c & 63)) & 1) != 0;
    }

    static constexpr EncodeSet c0_control() {
        EncodeSet s;
        for (unsigned c = 0; c < 0x20; ++c) s.set(c);
        return s;
    }

  private:
    constexpr void set(unsigned c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
    std::array<std::uint64_t, 2> bits_{};
};

inline constexpr EncodeSet c0_control_set = EncodeSet::c0_control();
inline constexpr EncodeSet fragment_set = c0_control_set.with(" \"<>`");
inline constexpr EncodeSet query_set = c0_control_set.with(" \"#<>");
inline constexpr EncodeSet special_query_set = query_set.with("'");
inline constexpr EncodeSet path_set = query_set.with("?^`{}");
inline constexpr EncodeSet userinfo_set = path_set.with("/:;=@[\\]|");

// UTF-8 percent-encodes one code point with `set` and appends the result.
inline void append_encoded(std::string& out, char32_t c, const EncodeSet& set) {
    if (!set.contains(c)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        out.push_back('%');
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
}

// Punycode (RFC 3492) of one label, without the "xn--" prefix. Both fail on overflow; decode also
// fails on a digit or basic code point that is out of place.
bool punycode_encode(std::u32string_view input, std::string& out);
bool punycode_decode(std::string_view input, std::u32string& out);

}  // namespace tovarine::url::detail
