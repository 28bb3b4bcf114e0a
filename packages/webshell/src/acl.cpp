// The permission gate and its wildcard patterns.

#include "webshell/acl.hpp"

#include <optional>

namespace webshell {

namespace {

// Checks that a "[...]" set starting at `at` (just after "[") is closed; answers the index just
// past "]".
std::optional<std::size_t> set_end(std::string_view p, std::size_t at) {
    // The answer is the index just past the closing "]", or nothing when the set never closes. For
    // "[!]a]" called at index 1, the "!" and the leading "]" are skipped, "a" is a member, and the
    // "]" at index 4 closes the set, so the answer is 5.
    std::size_t i = at;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) ++i;
    // A "]" right at the start of the set is a member, not the end.
    if (i < p.size() && p[i] == ']') ++i;
    while (i < p.size()) {
        // A backslash takes the next character as it is, so an escaped "]" does not close the set;
        // a backslash as the set's last character leaves it unclosed.
        if (p[i] == '\\') {
            if (i + 1 >= p.size()) return std::nullopt;
            i += 2;
            continue;
        }
        if (p[i] == ']') return i + 1;
        ++i;
    }
    return std::nullopt;
}

// Matches one element of the pattern (not "*") at `p[at]` against `c`; answers the index of the
// next element, or nothing when `c` does not match.
std::optional<std::size_t> match_one(std::string_view p, std::size_t at, char c) {
    // The caller keeps `at` inside the pattern, and compile() has checked it, so an escape always
    // has a character after it and every "[" has its closing "]".
    char head = p[at];
    if (head == '?') return at + 1;
    if (head == '\\') return p[at + 1] == c ? std::optional(at + 2) : std::nullopt;
    if (head != '[') return head == c ? std::optional(at + 1) : std::nullopt;

    // `end` is just past the closing "]", so the members lie in [at + 1, end - 1).
    std::size_t end = *set_end(p, at + 1);  // compile() checked it
    std::size_t i = at + 1;
    bool negate = false;
    if (p[i] == '!' || p[i] == '^') {
        negate = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    while (i < end - 1) {
        if (p[i] == ']' && !first) break;
        first = false;
        char low = p[i];
        if (low == '\\') low = p[++i];
        ++i;
        char high = low;
        // A "-" between two members makes a range; a "-" just before the closing "]" is a member
        // itself. In "[a-]" the members are "a" and "-".
        if (i + 1 < end - 1 && p[i] == '-' && p[i + 1] != ']') {
            high = p[i + 1];
            if (high == '\\') high = p[++i + 1];
            i += 2;
        }
        // Comparing as unsigned keeps bytes of 0x80 and above ordered after ASCII. For "[a-c]" and
        // "b", low is "a" and high is "c", so "b" is found.
        auto u = static_cast<unsigned char>(c);
        if (u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high))
            found = true;
    }
    // A negated set matches when the character is not found: "[!0-9]" matches "x" and not "5".
    return found != negate ? std::optional(end) : std::nullopt;
}

// The grant's origin kind must equal the call's. A local call needs nothing more. A remote call
// also needs one of the grant's URL patterns to match the calling address.
bool origin_matches(const CommandGrant& grant, const CallOrigin& origin) {
    if (grant.origin != origin.kind) return false;
    if (origin.kind == OriginKind::local) return true;
    for (const auto& url : grant.remote_urls) {
        if (url.matches(origin.url)) return true;
    }
    return false;
}

// A grant covers the caller when any webview pattern matches the webview's label or any window
// pattern matches the window's label. A grant with both lists empty covers no caller.
bool caller_matches(const CommandGrant& grant, std::string_view window_label,
                    std::string_view webview_label) {
    for (const auto& pattern : grant.webviews) {
        if (pattern.matches(webview_label)) return true;
    }
    for (const auto& pattern : grant.windows) {
        if (pattern.matches(window_label)) return true;
    }
    return false;
}

bool any_grant(const std::map<std::string, std::vector<CommandGrant>>& map,
               std::string_view command, std::string_view window_label,
               std::string_view webview_label, const CallOrigin& origin) {
    // Grants are keyed by the exact command text, with no pattern matching on the command itself.
    auto found = map.find(std::string(command));
    if (found == map.end()) return false;
    for (const auto& grant : found->second) {
        if (origin_matches(grant, origin) && caller_matches(grant, window_label, webview_label))
            return true;
    }
    return false;
}

}  // namespace

// Only escapes and sets are checked here; the text is kept as it is and read again on each match.
tovarine::Result<Pattern> Pattern::compile(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 1 >= text.size()) {
                return tovarine::fail("The pattern \"" + std::string(text) +
                                      "\" ends in an unfinished escape.");
            }
            ++i;
        } else if (text[i] == '[') {
            auto end = set_end(text, i + 1);
            if (!end)
                return tovarine::fail("The pattern \"" + std::string(text) +
                                      "\" has an unclosed \"[\".");
            // Skips past the whole set, so a "[" or "\" inside it is not checked a second time.
            i = *end - 1;
        }
    }
    Pattern pattern;
    pattern.text_ = std::string(text);
    return pattern;
}

// "*" matches any run of characters, including none, and "?" matches any one character. After a
// mismatch the last "*" takes one more character and matching resumes after it. For "a*c" against
// "abc", "*" first takes nothing, "c" fails on "b", then "*" takes "b" and "c" matches.
bool Pattern::matches(std::string_view candidate) const {
    std::string_view p = text_;
    std::size_t pi = 0;
    std::size_t si = 0;
    std::optional<std::size_t> star_p;  // pattern index after the last "*"
    std::size_t star_s = 0;             // candidate index that "*" last stopped at
    while (si < candidate.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star_p = ++pi;
            star_s = si;
            continue;
        }
        if (pi < p.size()) {
            if (auto next = match_one(p, pi, candidate[si])) {
                pi = *next;
                ++si;
                continue;
            }
        }
        if (!star_p) return false;
        pi = *star_p;
        si = ++star_s;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

Authority::Authority(std::map<std::string, PermissionCatalogue> catalogues, ResolvedAccess access)
    : catalogues_(std::move(catalogues)), access_(std::move(access)) {}

// Program commands from local pages pass unless grants are required for them, and the channel read
// always passes. Every other call needs a grant, and a matching denial wins over any allowance.
tovarine::Result<void> Authority::check(std::string_view command, std::string_view window_label,
                                        std::string_view webview_label,
                                        const CallOrigin& origin) const {
    bool program_command = !command.starts_with("plugin:");
    if (program_command && origin.kind == OriginKind::local &&
        !access_.program_commands_need_grants)
        return {};
    // The bridge's own channel reads carry no grant of their own.
    if (command == channel_fetch_command) return {};
    // Denials are checked first, so a command both denied and allowed for the same caller is
    // refused.
    if (any_grant(access_.denied, command, window_label, webview_label, origin)) {
        return tovarine::fail(not_allowed_text(command));
    }
    if (any_grant(access_.allowed, command, window_label, webview_label, origin)) return {};
    return tovarine::fail(not_allowed_text(command));
}

}  // namespace webshell
