/*
 * Parses and prints semantic versions of the form MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
 * parse_semantic_version splits off the build metadata at the first '+', then the pre-release at
 * the first '-' of what is left. It checks each dot-separated identifier list with
 * parse_identifiers and reads the three core numbers with parse_number. Each helper's failure text
 * is passed back unchanged, so the first fault found is the one reported.
 * SemanticVersion::to_string rebuilds the text by joining the identifier lists with dots.
 */
#include "package_record.hpp"

#include <charconv>

namespace tovarine::setup {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Allows only ASCII letters, digits and hyphen; an empty identifier, as in "1.0.0-a..b", is
// rejected here.
bool is_identifier(std::string_view s) {
    return !s.empty() &&
           s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
               std::string_view::npos;
}

// The checks run from cheapest to costliest. "" is missing, "1a" is not a number, "01" has a
// leading zero while a lone "0" passes. Only a digit string beyond the 64-bit range, such as
// 18446744073709551616, reaches the too-large failure from from_chars.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what,
                                   std::string_view text) {
    if (part.empty())
        return fail("The " + std::string(what) + " version number is missing in \"" +
                    std::string(text) + "\".");
    if (!is_digits(part))
        return fail("The " + std::string(what) + " version number \"" + std::string(part) +
                    "\" in \"" + std::string(text) + "\" is not a number.");
    if (part.size() > 1 && part[0] == '0')
        return fail("The " + std::string(what) + " version number \"" + std::string(part) +
                    "\" in \"" + std::string(text) + "\" has a leading zero.");
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size())
        return fail("The " + std::string(what) + " version number \"" + std::string(part) +
                    "\" in \"" + std::string(text) + "\" is too large.");
    return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view part, bool pre_release,
                                                   std::string_view text) {
    const std::string what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> out;
    std::size_t start = 0;
    // Splitting goes on until no dot remains, so a trailing dot yields an empty last identifier
    // and fails, and "1.0.0-" fails the same way.
    for (;;) {
        const std::size_t dot = part.find('.', start);
        const std::string_view id = part.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!is_identifier(id))
            return fail("The " + what + " of \"" + std::string(text) +
                        "\" has an empty or invalid identifier.");
        // A numeric pre-release identifier may not start with zero, so "rc.01" fails, while build
        // metadata keeps such identifiers, so "+001" passes. "0a" is not all digits and passes in
        // either list.
        if (pre_release && id.size() > 1 && id[0] == '0' && is_digits(id))
            return fail("The pre-release identifier \"" + std::string(id) + "\" in \"" +
                        std::string(text) + "\" has a leading zero.");
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

}  // namespace

std::string SemanticVersion::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + join(pre_release);
    if (!build_metadata.empty()) out += "+" + join(build_metadata);
    return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view rest = text;
    std::string_view build, pre;
    // '+' is split off first because build metadata may itself hold '-': in "1.0.0+x-y" that dash
    // must not open a pre-release. As a result, build metadata is checked before the core numbers.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        auto ids = parse_identifiers(build, false, text);
        if (!ids) return std::unexpected(ids.error());
        version.build_metadata = std::move(*ids);
    }
    // The first '-' opens the pre-release, and later dashes stay inside it: "1.2.3-alpha-1.2"
    // gives the pre-release ["alpha-1", "2"].
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        auto ids = parse_identifiers(pre, true, text);
        if (!ids) return std::unexpected(ids.error());
        version.pre_release = std::move(*ids);
    }
    const auto first = rest.find('.');
    const auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
    if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos)
        return fail("\"" + std::string(text) +
                    "\" is not a version of the form MAJOR.MINOR.PATCH.");
    auto major = parse_number(rest.substr(0, first), "major", text);
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(rest.substr(first + 1, second - first - 1), "minor", text);
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(rest.substr(second + 1), "patch", text);
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace tovarine::setup
