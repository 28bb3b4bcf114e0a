#pragma once
// The text toolkit every layer shares: ASCII case, UTF-8 decoding and repair, UTF-16 and WTF-8,
// Unicode white space, base64.
//
// OS text (paths, environment values) is held in a std::string in the system's own encoding:
// raw bytes on Linux, and on Windows WTF-8, the UTF-8 form that also carries unpaired surrogates,
// so every UTF-16 name round-trips. Valid Unicode is plain UTF-8 on both.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarine::platform {

// ASCII case: only A-Z and a-z have a case; every other byte (UTF-8 included) stands as it is, in
// every locale. Scheme, host, header and registry names compare this way.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// True when the OS text is valid Unicode (valid UTF-8 without encoded surrogates).
bool is_unicode(std::string_view os_text);

// The display text of a path or other OS text: every part that is not valid Unicode becomes U+FFFD.
std::string display_text(std::string_view os_text);

// Decodes UTF-16LE bytes leniently: an odd last byte is dropped, every unpaired surrogate becomes
// U+FFFD. The result is UTF-8.
std::string utf16le_to_utf8_lossy(std::span<const std::uint8_t> bytes);

// Appends the code point as UTF-8 (a lone surrogate comes out in its WTF-8 form).
void append_utf8(std::string& out, char32_t code_point);

// Encodes UTF-8 (or WTF-8) text as UTF-16LE bytes without a terminator.
std::string utf8_to_utf16le(std::string_view text);

// True for every character with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes Unicode white space at both ends of UTF-8 text. Bytes that are not valid UTF-8 are
// never white space.
std::string_view trim_unicode_white_space(std::string_view text);

// Bytes read as UTF-8, every part that is not valid UTF-8 replaced by U+FFFD (one per maximal
// broken subsequence, as the Encoding Standard's decoder does).
std::string utf8_lossy(std::string_view bytes);
// The same reading, as code points.
std::u32string decode_utf8_lossy(std::string_view bytes);

// Strict standard base64 (libsodium's decoder): the alphabet with "+" and "/", "=" padding to
// whole groups of four, nothing else anywhere, and zero bits where the last character carries no
// data. Anything else answers nothing.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// WTF-8 (or UTF-8) to UTF-16 units and back; unpaired surrogates survive the round trip. Bytes that
// are not WTF-8 become U+FFFD. Windows' wide-character calls take and give these units.
std::u16string wtf8_to_utf16(std::string_view text);
std::string utf16_to_wtf8(std::u16string_view units);

}  // namespace tovarine::platform
