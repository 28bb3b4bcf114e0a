// Text helpers: ASCII case, UTF-8, WTF-8 and UTF-16 conversions, Unicode white space, base64.

#include "platform/text.hpp"

#include <sodium.h>

#include <cstddef>

namespace tovarine::platform {
namespace {

// Every broken UTF-8 sequence becomes this value, and so does every lone surrogate where those are
// not kept.
constexpr char32_t replacement = 0xFFFD;

bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Any value up to U+10FFFF takes one to four bytes, surrogates included, as WTF-8 needs. U+00E9
// gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {

// The one UTF-8 decoder of the toolkit, a step at a time: the character at `at`, or U+FFFD with
// `valid` false and the length of the broken part. With `allow_surrogates` an encoded surrogate
// (WTF-8) counts as valid.
struct Utf8Step {
    char32_t code_point;
    std::size_t length;
    bool valid;
};

Utf8Step decode_utf8_step(std::string_view text, std::size_t at, bool allow_surrogates) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    // C0, C1, F5 to FF and a lone continuation byte 80 to BF never start a sequence; each is a
    // single broken byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;                       // no overlong forms
        if (b0 == 0xED && !allow_surrogates) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {replacement, 1, false};
    }
    // The maximal subpart of a broken sequence is replaced as one unit.
    std::size_t used = 1;
    for (std::size_t k = 0; k < need; ++k) {
        // Running out of text or meeting a byte outside the range ends the broken part before that
        // byte, which is then decoded afresh. E2 82 41 gives U+FFFD for E2 82, then 'A'.
        if (at + used >= text.size()) return {replacement, used, false};
        const unsigned char b = byte(at + used);
        const unsigned char min = k == 0 ? lo : 0x80;
        const unsigned char max = k == 0 ? hi : 0xBF;
        if (b < min || b > max) return {replacement, used, false};
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        c = (c << 6) | (b & 0x3F);
        ++used;
    }
    return {c, used, true};
}

}  // namespace

// Surrogates count as invalid here, so WTF-8 with an encoded surrogate answers false; the empty
// text answers true.
bool is_unicode(std::string_view os_text) {
    for (std::size_t i = 0; i < os_text.size();) {
        const Utf8Step step = decode_utf8_step(os_text, i, false);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = decode_utf8_step(bytes, i, false);
        append_utf8(out, step.code_point);
        i += step.length;
    }
    return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    // No input byte yields more than one code point, so the byte count is enough room.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = decode_utf8_step(bytes, i, false);
        out.push_back(step.code_point);
        i += step.length;
    }
    return out;
}

std::u16string wtf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // An encoded surrogate comes back as the single unit it stands for, while a broken
        // sequence still becomes U+FFFD.
        const Utf8Step step = decode_utf8_step(text, i, true);
        const char32_t c = step.code_point;
        if (c >= 0x10000) {
            // Above U+FFFF a pair is written: U+1F600 gives v = 0xF600, then the high unit 0xD83D
            // and the low unit 0xDE00.
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += step.length;
    }
    return out;
}

namespace {

// Walks UTF-16 units, pairing surrogates; `lone` decides what an unpaired surrogate becomes.
template <class Units>
std::string utf16_to_8(const Units& units, std::size_t count, bool keep_lone) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t u = units(i);
        // A high surrogate pairs only with the unit right after it: D83D DE00 gives U+1F600. A low
        // surrogate first, or either one alone, is lone.
        if (is_high_surrogate(u) && i + 1 < count && is_low_surrogate(units(i + 1))) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units(i + 1) - 0xDC00));
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            // With keep_lone the surrogate itself is written as three bytes (WTF-8); otherwise it
            // becomes U+FFFD.
            append_utf8(out, keep_lone ? u : replacement);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

std::string utf16_to_wtf8(std::u16string_view units) {
    return utf16_to_8([&](std::size_t i) { return char32_t{units[i]}; }, units.size(), true);
}

std::string utf16le_to_utf8_lossy(std::span<const std::uint8_t> bytes) {
    auto unit = [&](std::size_t i) {
        // Each unit is a little-endian byte pair. The count below leaves out an odd final byte.
        return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    return utf16_to_8(unit, bytes.size() / 2, false);
}

std::string utf8_to_utf16le(std::string_view text) {
    // The text is read as WTF-8, so encoded surrogates pass through as the units they stand for.
    const std::u16string units = wtf8_to_utf16(text);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::string display_text(std::string_view os_text) {
#ifdef _WIN32
    // WTF-8: each unpaired surrogate is one replacement character.
    const std::u16string units = wtf8_to_utf16(os_text);
    // Going through UTF-16 first joins surrogate halves written as two separate sequences, and
    // only lone halves are replaced.
    return utf16_to_8([&](std::size_t i) { return char32_t{units[i]}; }, units.size(), false);
#else
    // Elsewhere names are plain bytes, and any bytes that are not UTF-8 become U+FFFD.
    return utf8_lossy(os_text);
#endif
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Four characters decode to at most three bytes; the extra three leave room for an incomplete
    // last group.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // No characters are passed as ignorable, so any blank, line break or character outside the
    // alphabet makes the decode fail.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t first = text.size();  // start of the first character that is not white space
    std::size_t end = 0;              // end of the last such character
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decode_utf8_step(text, i, false);
        // Broken bytes count as content, not white space, so they stay inside the trimmed part.
        if (!step.valid || !is_unicode_white_space(step.code_point)) {
            if (first == text.size()) first = i;
            end = i + step.length;
        }
        i += step.length;
    }
    if (first >= end) return text.substr(0, 0);
    return text.substr(first, end - first);
}

}  // namespace tovarine::platform
