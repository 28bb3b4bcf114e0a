/*
 * Encodes and decodes single Punycode labels, using the bootstrap constants below and adapt() to
 * move the bias after each code point. The encoder writes the basic code points first, then a '-',
 * then a variable-length digit string for each non-basic code point in increasing order of code
 * point. The decoder reverses this, inserting each code point at its decoded position. Both work
 * in 32-bit unsigned arithmetic and fail instead of wrapping.
 */
#include "text.hpp"

namespace tovarine::url::detail {

namespace {

constexpr std::uint32_t base = 36;
constexpr std::uint32_t tmin = 1;
constexpr std::uint32_t tmax = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 0x80;
constexpr std::uint32_t max_int = 0xFFFFFFFFu;

// Scales delta down (by damp on the first call, otherwise by half) and adds delta / points. It
// then counts base-sized steps until delta is at most 455, which is (36 - 1) * 26 / 2, and returns
// the bias for the next code point.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

// Values 0 to 25 map to 'a' to 'z', and 26 to 35 map to '0' to '9'.
char encode_digit(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

int decode_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0' + 26;
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

}  // namespace

// A '-' follows the basic code points only when at least one was copied, so an all-non-ASCII label
// has no '-'.
bool punycode_encode(std::u32string_view input, std::string& out) {
    std::uint32_t n = initial_n;
    std::uint32_t delta = 0;
    std::uint32_t bias = initial_bias;
    std::uint32_t basic = 0;
    for (char32_t c : input) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++basic;
        }
    }
    std::uint32_t handled = basic;
    if (basic > 0) out.push_back('-');
    const auto total = static_cast<std::uint32_t>(input.size());
    // Each round finds the smallest unhandled code point m at or above n, advances delta over the
    // gap, then walks the label once, emitting digits for each occurrence of m.
    while (handled < total) {
        std::uint32_t m = max_int;
        for (char32_t c : input)
            if (c >= n && c < m) m = c;
        // Guards delta += (m - n) * (handled + 1) against passing 2^32 - 1.
        if (m - n > (max_int - delta) / (handled + 1)) return false;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            // Each smaller code point advances delta, and a wrap to zero means overflow.
            if (c < n && ++delta == 0) return false;
            if (c == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = base;; k += base) {
                    // The threshold t is clamped between tmin and tmax relative to the bias.
                    std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
                    if (q < t) break;
                    out.push_back(encode_digit(t + (q - t) % (base - t)));
                    q = (q - t) / (base - t);
                }
                out.push_back(encode_digit(q));
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return true;
}

bool punycode_decode(std::string_view input, std::u32string& out) {
    std::uint32_t n = initial_n;
    std::uint32_t i = 0;
    std::uint32_t bias = initial_bias;
    std::size_t start = 0;
    // Everything before the last '-' is copied as basic code points. Without a '-', the whole
    // input is digits; "bcher-kva" gives "bcher" and the digits "kva".
    if (auto dash = input.rfind('-'); dash != std::string_view::npos) {
        for (std::size_t j = 0; j < dash; ++j) {
            auto c = static_cast<unsigned char>(input[j]);
            if (c >= 0x80) return false;
            out.push_back(c);
        }
        start = dash + 1;
    }
    for (std::size_t in = start; in < input.size();) {
        std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= input.size()) return false;
            int digit = decode_digit(input[in++]);
            if (digit < 0) return false;
            auto d = static_cast<std::uint32_t>(digit);
            if (d > (max_int - i) / w) return false;
            i += d * w;
            std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
            // A digit below the threshold ends this variable-length number.
            if (d < t) break;
            if (w > max_int / (base - t)) return false;
            w *= base - t;
        }
        // len counts the code points once this one is inserted. i / len advances n, and i % len is
        // the insertion position.
        auto len = static_cast<std::uint32_t>(out.size() + 1);
        bias = adapt(i - old_i, len, old_i == 0);
        if (i / len > max_int - n) return false;
        n += i / len;
        i %= len;
        // Surrogates, values above U+10FFFF and basic code points are refused.
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < 0x80) return false;
        out.insert(out.begin() + i, n);
        ++i;
    }
    return true;
}

}  // namespace tovarine::url::detail
