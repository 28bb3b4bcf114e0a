#pragma once
// Text helpers shared by every layer.
//
// OS text (paths, environment values) is held in a std::string in the system's own encoding:
// raw bytes on Linux, and on Windows WTF-8, the UTF-8 form that also carries unpaired surrogates,
// so every UTF-16 name round-trips. Valid Unicode is plain UTF-8 on both.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovarine::platform {

// True when the OS text is valid Unicode (valid UTF-8 without encoded surrogates).
bool is_unicode(std::string_view os_text);

// The display text of a path or other OS text: every part that is not valid Unicode becomes U+FFFD.
std::string display_text(std::string_view os_text);

// Decodes UTF-16LE bytes leniently: an odd last byte is dropped, every unpaired surrogate becomes
// U+FFFD. The result is UTF-8.
std::string utf16le_to_utf8_lossy(std::span<const std::uint8_t> bytes);

// Encodes UTF-8 (or WTF-8) text as UTF-16LE bytes without a terminator.
std::string utf8_to_utf16le(std::string_view text);

// True for every character with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes Unicode white space at both ends of UTF-8 text. Bytes that are not valid UTF-8 are
// never white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace tovarine::platform
