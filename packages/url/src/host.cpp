// The host parser and serializer: domains, IPv4 in every number form, IPv6, opaque hosts.

#include <charconv>

#include "text.hpp"
#include "url/url.hpp"

namespace tovarine::url {
namespace {

using detail::hex_value;
using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;
using detail::is_forbidden_host_code_point;

// Wraps a message as the error side of the std::expected results that the parsers below return.
std::unexpected<std::string> fail(const char* text) {
    return std::unexpected(std::string(text));
}

// Splits at every dot and keeps empty parts, so "1..2." gives "1", "", "2", "". An empty input
// gives one empty part, which lets callers always use back().
std::vector<std::string_view> split_on_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// The IPv4 number parser. Values past 2^32 all fail later, so they are held saturated.
struct Ipv4Number {
    std::uint64_t value = 0;
    // A default-constructed Ipv4Number, written {} in the returns below, is the "not a number"
    // result.
    bool ok = false;
};

// Reads one dot-separated part. "0x" or "0X" selects hex, and any other leading "0" before more
// characters selects octal; everything else is decimal. "0x" alone gives 0 through the empty check
// after the prefix is removed, and "09" fails because 9 is not an octal digit.
Ipv4Number parse_ipv4_number(std::string_view input) {
    if (input.empty()) return {};
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return {0, true};
    // 2^40 is above every limit parse_ipv4 tests, the largest being 2^32. Clamping here keeps
    // value * radix + digit within 64 bits, since at most 2^40 * 16 + 15 can be formed.
    constexpr std::uint64_t cap = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (radix == 16) {
            if (!is_ascii_hex_digit(c)) return {};
            digit = static_cast<unsigned>(hex_value(c));
        } else {
            // For radix 8 or 10 a digit must be below '0' + radix, so '8' and '9' fail in octal.
            if (c < '0' || c >= '0' + radix) return {};
            digit = c - '0';
        }
        value = value * radix + digit;
        if (value > cap) value = cap;
    }
    return {value, true};
}

// Decides whether a domain goes to the IPv4 parser. One trailing empty part is ignored; the last
// part must then be all decimal digits or parse as an IPv4 number. "a.b." checks "b" and returns
// false, "foo.0x1" returns true, and "." leaves an empty last part and returns false.
bool ends_in_a_number(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last)
        if (!is_ascii_digit(static_cast<unsigned char>(c))) all_digits = false;
    if (all_digits) return true;
    return parse_ipv4_number(last).ok;
}

std::expected<Host, std::string> parse_ipv4(std::string_view input) {
    auto parts = split_on_dots(input);
    // Only one trailing dot is dropped, so "1.2.." keeps an empty part that parse_ipv4_number
    // rejects.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::uint64_t numbers[4];
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto n = parse_ipv4_number(parts[i]);
        if (!n.ok) return fail("invalid IPv4 address");
        numbers[i] = n.value;
    }
    const std::size_t count = parts.size();
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    // Every part but the last is one byte, and the last fills the remaining 5 - count bytes. For
    // "1.65536", count is 2, so the last part must be below 2^24; the address is (1 << 24) +
    // 65536, serialised as 1.1.0.0.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
        return fail("invalid IPv4 address");
    std::uint64_t ipv4 = numbers[count - 1];
    // Part i lands in the byte selected by shifting 8 * (3 - i), so earlier parts fill the most
    // significant bytes.
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    Host host;
    host.kind = Host::Kind::ipv4;
    host.ipv4.address = static_cast<std::uint32_t>(ipv4);
    return host;
}

// Fills eight 16-bit pieces, and compress records the piece index where "::" stood. at() returns a
// value that is no hex digit, dot or colon past the end, so the look-aheads need no bounds checks.
std::expected<Host, std::string> parse_ipv6(std::u32string_view input) {
    Ipv6 address;
    std::uint16_t* pieces = address.pieces;
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = input.size();
    auto at = [&](std::size_t i) -> char32_t { return i < n ? input[i] : 0xFFFFFFFF; };
    const auto bad = [] { return fail("invalid IPv6 address"); };

    // A leading colon must be part of "::", so ":1::" fails here.
    if (at(p) == U':') {
        if (at(p + 1) != U':') return bad();
        p += 2;
        compress = ++piece_index;
    }
    while (p < n) {
        // A ninth piece has no room left.
        if (piece_index == 8) return bad();
        if (at(p) == U':') {
            // A second "::" is refused.
            if (compress != -1) return bad();
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits are read. A fifth digit stays at p and then fails the
        // colon-or-end test below.
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // A dot means the digits just read start an embedded IPv4 address. p steps back over them
        // so they are re-read as decimal. The address needs two free pieces, hence piece_index may
        // be at most 6.
        if (at(p) == U'.') {
            if (length == 0) return bad();
            p -= static_cast<std::size_t>(length);
            if (piece_index > 6) return bad();
            int numbers_seen = 0;
            while (p < n) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == U'.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return bad();
                    }
                }
                if (!is_ascii_digit(at(p))) return bad();
                while (is_ascii_digit(at(p))) {
                    int number = static_cast<int>(at(p) - U'0');
                    // A leading zero followed by more digits, as in "01", is refused; a lone "0"
                    // is accepted.
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return bad();
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return bad();
                    ++p;
                }
                pieces[piece_index] =
                    static_cast<std::uint16_t>(pieces[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return bad();
            break;
        }
        if (at(p) == U':') {
            ++p;
            // A colon may not end the input, so "1::2:" fails.
            if (p >= n) return bad();
        } else if (p < n) {
            return bad();
        }
        pieces[piece_index++] = static_cast<std::uint16_t>(value);
    }
    // The pieces read after the "::" are swapped to the end of the array. For "1::2", compress is
    // 2 and piece_index ends at 3, so one swap moves 2 from pieces[2] to pieces[7] and leaves 1 in
    // pieces[0].
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(pieces[piece_index], pieces[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return bad();
    }
    Host host;
    host.kind = Host::Kind::ipv6;
    host.ipv6 = address;
    return host;
}

// Bytes outside printable ASCII are percent-encoded one byte at a time, so the UTF-8 'é' (C3 A9)
// becomes "%C3%A9". Forbidden host code points fail instead, and an empty input yields
// Kind::empty.
std::expected<Host, std::string> parse_opaque_host(std::string_view input) {
    Host host;
    for (char c : input) {
        auto b = static_cast<unsigned char>(c);
        if (is_forbidden_host_code_point(b)) return fail("invalid domain character");
        if (b < 0x20 || b >= 0x7F) {
            static constexpr char hex[] = "0123456789ABCDEF";
            host.text.push_back('%');
            host.text.push_back(hex[b >> 4]);
            host.text.push_back(hex[b & 15]);
        } else {
            host.text.push_back(c);
        }
    }
    host.kind = host.text.empty() ? Host::Kind::empty : Host::Kind::opaque;
    return host;
}

// A '%' that is not followed by two hex digits is copied as it is.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() &&
            is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
            out.push_back(
                static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                  hex_value(static_cast<unsigned char>(input[i + 2]))));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

void append_ipv6(std::string& out, const Ipv6& address) {
    // The longest run of two or more zero pieces (the first of equals) is compressed.
    int compress = -1;
    int longest = 1;
    for (int i = 0; i < 8;) {
        if (address.pieces[i] != 0) {
            ++i;
            continue;
        }
        int start = i;
        while (i < 8 && address.pieces[i] == 0) ++i;
        if (i - start > longest) {
            longest = i - start;
            compress = start;
        }
    }
    // On reaching compress, one ':' is written after the colon the previous piece added, or "::"
    // at index 0; ignore0 then skips the rest of the zero run. So 1:0:0:0:0:0:0:2 gives "1::2",
    // and all zeros give "::". A lone zero piece is written as "0".
    bool ignore0 = false;
    char buf[8];
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address.pieces[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // A 16-bit value has at most four hex digits, so the eight-byte buffer always has room;
        // the digits come out in lower case without leading zeros.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, address.pieces[i], 16);
        (void)ec;
        out.append(buf, end);
        if (i != 7) out.push_back(':');
    }
}

}  // namespace

// IPv4 prints the four bytes in decimal from the most significant down, and IPv6 is bracketed.
// Every other kind returns text as stored.
std::string Host::serialize() const {
    switch (kind) {
        case Kind::ipv4: {
            std::string out;
            for (int shift = 24; shift >= 0; shift -= 8) {
                out += std::to_string((ipv4.address >> shift) & 0xFF);
                if (shift != 0) out.push_back('.');
            }
            return out;
        }
        case Kind::ipv6: {
            std::string out = "[";
            append_ipv6(out, ipv6);
            out.push_back(']');
            return out;
        }
        default:
            return text;
    }
}

// A bracketed input can only be IPv6. Otherwise, non-special schemes get opaque hosts, which are
// only checked and percent-encoded. Special hosts are percent-decoded, passed through
// domain_to_ascii, and become IPv4 when the last label is numeric: "EXAMPLE.com" gives the domain
// "example.com", and "0x7f.1" gives 127.0.0.1.
std::expected<Host, std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // Both "[" alone and a missing closing bracket fail.
        if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
        return parse_ipv6(detail::decode_utf8_lossy(input.substr(1, input.size() - 2)));
    }
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return fail("empty host");
    auto ascii = domain_to_ascii(percent_decode(input), false);
    if (!ascii) return std::unexpected(std::move(ascii.error()));
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    Host host;
    host.kind = Host::Kind::domain;
    host.text = std::move(*ascii);
    return host;
}

}  // namespace tovarine::url
