#pragma once
// Internal text helpers of the URL parser: UTF-8 in and out, the percent-encode sets and
// percent-encoding of code points.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace tovarine::url::detail {

inline constexpr char32_t replacement_character = 0xFFFD;

// Decodes UTF-8; every ill-formed sequence becomes U+FFFD (one per maximal subpart), the way a
// text from outside becomes a string of scalar values.
std::u32string decode_utf8(std::string_view bytes);

using platform::append_utf8;

inline bool is_ascii_alpha(char32_t c) { return (c | 0x20) >= U'a' && (c | 0x20) <= U'z'; }
inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || ((c | 0x20) >= U'a' && (c | 0x20) <= U'f');
}
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline int hex_value(char32_t c) {
    return is_ascii_digit(c) ? static_cast<int>(c - U'0') : static_cast<int>((c | 0x20) - U'a' + 10);
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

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
    char bytes[4];
    int n = 0;
    if (c < 0x80) {
        bytes[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    for (int i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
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
