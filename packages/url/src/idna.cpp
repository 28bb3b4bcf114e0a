// Domain to ASCII: Unicode IDNA Compatibility Processing (UTS #46) with the URL Standard's
// options (non-transitional, CheckHyphens false, CheckBidi and CheckJoiners true,
// UseSTD3ASCIIRules false, VerifyDnsLength false) on top of libidn2.
//
// libidn2's non-transitional lookup adds the checks of IDNA2008 (symbols such as U+2665 refused,
// hyphens in the third and fourth place and at either end refused, DNS lengths enforced), which
// UTS #46 with these options does not make. Its transitional lookup makes none of those label
// checks but maps the four deviation characters away. So a domain is taken in two ways:
//
// - When it holds no right-to-left character and no joiner, CheckBidi and CheckJoiners have
//   nothing to look at, and only the mapping, normalisation and the per-code-point validity are
//   left. libidn2's transitional lookup does those, on short pieces of the domain, with the
//   deviation characters and the hyphen shielded behind stand-in code points. The labels are then
//   checked and Punycode-encoded here.
// - Otherwise libidn2's non-transitional lookup does all of it, IDNA2008's extra checks included.
//
// Labels given in ASCII as "xn--" are checked here in both cases: libidn2 copies them unchecked.

#include <idn2.h>

#include <memory>
#include <optional>

#include "text.hpp"
#include "url/url.hpp"

namespace tovarine::url {
namespace {

using detail::append_utf8;

struct Idn2Free {
    void operator()(char* p) const { idn2_free(p); }
};

std::optional<std::string> idn2_lookup(std::u32string_view input, int flags) {
    std::string utf8;
    utf8.reserve(input.size() * 2);
    for (char32_t c : input) {
        if (c == 0) return std::nullopt;  // cannot travel in a C string; never valid anyway
        append_utf8(utf8, c);
    }
    char* raw = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(utf8.c_str()),
                            reinterpret_cast<std::uint8_t**>(&raw), flags);
    std::unique_ptr<char, Idn2Free> out(raw);
    if (rc != IDN2_OK || !out) return std::nullopt;
    return std::string(out.get());
}

bool is_ascii(std::u32string_view s) {
    for (char32_t c : s)
        if (c >= 0x80) return false;
    return true;
}

bool starts_with_xn(std::u32string_view s) {
    return s.size() >= 4 && s[0] == U'x' && s[1] == U'n' && s[2] == U'-' && s[3] == U'-';
}

// Right-to-left scripts and Arabic numbers live in these blocks; a domain that holds anything
// from them (or a joiner) goes the way that checks the bidi and joiner rules.
bool needs_context_checks(std::u32string_view s) {
    for (char32_t c : s) {
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
            (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
            (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200C || c == 0x200D)
            return true;
    }
    return false;
}

std::vector<std::u32string_view> split_labels(std::u32string_view s) {
    std::vector<std::u32string_view> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == U'.') {
            labels.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return labels;
}

std::optional<std::u32string> map_domain(std::u32string_view domain);

// An ASCII label that starts with "xn--": its Punycode must decode to a non-ASCII label that
// processing leaves as it is (valid code points only, already mapped and normalised).
bool valid_a_label(std::u32string_view label) {
    std::string ascii;
    for (char32_t c : label.substr(4)) ascii.push_back(static_cast<char>(c));
    std::u32string decoded;
    if (!detail::punycode_decode(ascii, decoded)) return false;
    if (decoded.empty() || is_ascii(decoded)) return false;
    for (char32_t c : decoded)
        if (c == U'.') return false;
    if (starts_with_xn(decoded)) return false;
    if (needs_context_checks(decoded)) {
        auto again = idn2_lookup(decoded, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
        if (!again || again->size() != label.size()) return false;
        for (std::size_t i = 0; i < label.size(); ++i)
            if (static_cast<unsigned char>((*again)[i]) != label[i]) return false;
        return true;
    }
    auto mapped = map_domain(decoded);
    return mapped && *mapped == decoded;
}

// Stand-ins for the code points that libidn2's transitional lookup must not see: CJK
// ideographs of Extension E, which no mapping produces and which, like the code points they
// stand for, never combine with a neighbour under normalisation.
struct Shield {
    char32_t sharp_s;
    char32_t final_sigma;
    char32_t hyphen;

    static Shield for_text(std::u32string_view text) {
        char32_t picks[3];
        char32_t candidate = 0x2B820;
        for (char32_t& pick : picks) {
            while (text.find(candidate) != std::u32string_view::npos) ++candidate;
            pick = candidate++;
        }
        return {picks[0], picks[1], picks[2]};
    }

    char32_t cover(char32_t c) const {
        switch (c) {
            case 0x00DF:
            case 0x1E9E:  // capital sharp s maps to the small one in current Unicode versions
                return sharp_s;
            case 0x03C2:
                return final_sigma;
            case U'-':
            case 0xFE63:  // small and fullwidth hyphen-minus map to the hyphen
            case 0xFF0D:
                return hyphen;
            default:
                return c;
        }
    }
    char32_t uncover(char32_t c) const {
        if (c == sharp_s) return 0x00DF;
        if (c == final_sigma) return 0x03C2;
        if (c == hyphen) return U'-';
        return c;
    }
};

// Maps and normalises one piece through libidn2's transitional lookup and decodes the result
// back to code points.
bool map_piece(std::u32string_view piece, const Shield& shield, std::u32string& out) {
    std::u32string covered(piece);
    for (char32_t& c : covered) c = shield.cover(c);
    auto ascii = idn2_lookup(covered, IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    if (!ascii) return false;
    std::u32string wide(ascii->begin(), ascii->end());
    bool first = true;
    for (auto label : split_labels(wide)) {
        if (!first) out.push_back(U'.');
        first = false;
        if (starts_with_xn(label)) {
            std::string digits(label.begin() + 4, label.end());
            std::u32string decoded;
            if (!detail::punycode_decode(digits, decoded)) return false;
            for (char32_t c : decoded) out.push_back(shield.uncover(c));
        } else {
            out.append(label);
        }
    }
    return true;
}

// The mapping and normalisation steps of UTS #46 for a domain without right-to-left text and
// joiners. The domain is cut before every ASCII code point: no ASCII code point composes with
// what precedes it, so each piece normalises on its own, and the pieces stay short.
std::optional<std::u32string> map_domain(std::u32string_view domain) {
    const Shield shield = Shield::for_text(domain);
    std::u32string out;
    out.reserve(domain.size());
    std::size_t i = 0;
    while (i < domain.size()) {
        std::size_t end = i + 1;
        while (end < domain.size() && domain[end] >= 0x80) ++end;
        if (end == i + 1 && domain[i] < 0x80) {
            out.push_back(detail::ascii_lower(static_cast<char>(domain[i])));
        } else if (!map_piece(domain.substr(i, end - i), shield, out)) {
            return std::nullopt;
        }
        i = end;
    }
    return out;
}

std::optional<std::string> to_ascii_with_context_checks(std::u32string_view domain) {
    auto result = idn2_lookup(domain, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    if (!result) return std::nullopt;
    std::u32string wide(result->begin(), result->end());
    for (auto label : split_labels(wide))
        if (starts_with_xn(label) && !valid_a_label(label)) return std::nullopt;
    return result;
}

std::optional<std::string> to_ascii(std::u32string_view domain) {
    if (needs_context_checks(domain)) return to_ascii_with_context_checks(domain);
    auto mapped = map_domain(domain);
    if (!mapped) return std::nullopt;
    std::string out;
    bool first = true;
    for (auto label : split_labels(*mapped)) {
        if (!first) out.push_back('.');
        first = false;
        if (is_ascii(label)) {
            if (starts_with_xn(label) && !valid_a_label(label)) return std::nullopt;
            for (char32_t c : label) out.push_back(static_cast<char>(c));
        } else {
            if (starts_with_xn(label)) return std::nullopt;
            out += "xn--";
            if (!detail::punycode_encode(label, out)) return std::nullopt;
        }
    }
    return out;
}

// The checks that beStrict adds to the processing above: the STD3 rules (only letters, digits
// and the hyphen, and not the three symbols that decompose to "=", "<" or ">" with a combining
// slash), the hyphen rules and the DNS lengths.
bool strict_label_ok(std::u32string_view label) {
    if (label.empty() || label.front() == U'-' || label.back() == U'-') return false;
    if (label.size() >= 4 && label[2] == U'-' && label[3] == U'-') return false;
    for (char32_t c : label) {
        if (c < 0x80 && !(detail::is_ascii_alphanumeric(c) || c == U'-')) return false;
        if (c == 0x2260 || c == 0x226E || c == 0x226F) return false;
    }
    return true;
}

std::optional<std::string> to_ascii_strict(std::u32string_view domain) {
    auto result = to_ascii(domain);
    if (!result) return std::nullopt;
    std::string_view all = *result;
    if (!all.empty() && all.back() == '.') all.remove_suffix(1);
    if (all.empty() || all.size() > 253) return std::nullopt;
    const std::u32string wide(all.begin(), all.end());
    for (auto label : split_labels(wide)) {
        if (label.size() > 63) return std::nullopt;
        if (starts_with_xn(label)) {
            std::string digits(label.begin() + 4, label.end());
            std::u32string decoded;
            if (!detail::punycode_decode(digits, decoded) || !strict_label_ok(decoded))
                return std::nullopt;
        } else if (!strict_label_ok(label)) {
            return std::nullopt;
        }
    }
    return result;
}

}  // namespace

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    bool ascii = true;
    for (char c : domain)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    std::optional<std::string> result;
    if (!be_strict && ascii) {
        // Web compatibility: an ASCII domain is only lower-cased, whatever UTS #46 thinks of it.
        result.emplace(domain);
        for (char& c : *result) c = detail::ascii_lower(c);
    } else {
        const std::u32string wide = detail::decode_utf8_lossy(domain);
        result = be_strict ? to_ascii_strict(wide) : to_ascii(wide);
    }
    if (!result) return std::unexpected(std::string("invalid international domain name"));
    if (result->empty()) return std::unexpected(std::string("empty host"));
    for (char c : *result)
        if (detail::is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::unexpected(std::string("invalid domain character"));
    return std::move(*result);
}

}  // namespace tovarine::url
