// Path rules as string functions. std::filesystem is not used: MinGW's gets UNC and device paths
// wrong, and these rules must behave the same on every host.

#include "platform/paths.hpp"

#include <vector>

namespace tovarine::platform {
namespace {

bool is_win_sep(char c) {
    return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_bare_drive(std::string_view path) {
    return path.size() == 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

// The part of a path up to the next separator, and the rest after that separator.
std::pair<std::string_view, std::string_view> next_component(std::string_view path, bool verbatim) {
    // In verbatim paths only the backslash separates, so a '/' stays inside the component. "a\b\c"
    // gives "a" and "b\c"; with no separator the whole path is the component and the rest is
    // empty.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' || (!verbatim && path[i] == '/')) {
            return {path.substr(0, i), path.substr(i + 1)};
        }
    }
    return {path, std::string_view{}};
}

// A path taken apart for comparison: its prefix in one canonical text, whether it starts at a
// root, and its named components.
struct Parsed {
    // Holds the kind and the name, such as "disk:C" or "unc:srv\share", so that prefixes compare
    // as text. Only the drive letter is upper-cased; server and share keep their case.
    std::string prefix;
    bool root = false;
    // These are views into the text that was parsed, so a Parsed must not outlive that text. They
    // are compared with case, and ".." is kept as a component.
    std::vector<std::string_view> components;

    bool operator==(const Parsed&) const = default;
};

void split_components(std::string_view rest, bool verbatim, bool keep_leading_dot, Parsed& out) {
    while (!rest.empty()) {
        auto [part, after] = next_component(rest, verbatim);
        rest = after;
        if (part.empty()) continue;
        // Empty parts from doubled or trailing separators are dropped. "." is dropped too, except
        // in verbatim paths and, with keep_leading_dot, as the first component: "a\.\b" gives {a,
        // b}, while ".\a" keeps its ".".
        if (part == "." && !verbatim && !(keep_leading_dot && out.components.empty())) continue;
        out.components.push_back(part);
    }
}

Parsed parse_windows(std::string_view path) {
    Parsed out;
    bool verbatim = false;
    std::string_view rest = path;
    if (rest.starts_with("\\\\?\\")) {
        verbatim = true;
        rest.remove_prefix(4);
        if (rest.starts_with("UNC\\")) {
            rest.remove_prefix(4);
            auto [server, after_server] = next_component(rest, true);
            auto [share, after_share] = next_component(after_server, true);
            out.prefix = "verbatim-unc:" + std::string(server) + "\\" + std::string(share);
            rest = after_share;
        } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
                   (rest.size() == 2 || rest[2] == '\\')) {
            out.prefix = std::string("verbatim-disk:") + ascii_upper(rest[0]);
            rest.remove_prefix(2);
        } else {
            auto [name, after] = next_component(rest, true);
            out.prefix = "verbatim:" + std::string(name);
            rest = after;
        }
        // Every prefixed form counts as rooted, so "\\?\C:" and "\\?\C:\" compare equal.
        out.root = true;
    } else if (rest.starts_with("\\\\.\\")) {
        rest.remove_prefix(4);
        auto [name, after] = next_component(rest, false);
        out.prefix = "device:" + std::string(name);
        out.root = true;
        rest = after;
    } else if (rest.starts_with("\\\\")) {
        rest.remove_prefix(2);
        auto [server, after_server] = next_component(rest, false);
        auto [share, after_share] = next_component(after_server, false);
        out.prefix = "unc:" + std::string(server) + "\\" + std::string(share);
        out.root = true;
        rest = after_share;
    } else {
        // A drive letter alone is drive-relative: "C:x" gets prefix disk:C and no root, while
        // "C:\x" also gets the root, so the two differ.
        if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
            out.prefix = std::string("disk:") + ascii_upper(rest[0]);
            rest.remove_prefix(2);
        }
        if (!rest.empty() && is_win_sep(rest[0])) out.root = true;
    }
    // A leading "." is kept only when there is neither a prefix nor a root, so ".\a" is not equal
    // to "a".
    split_components(rest, verbatim, out.prefix.empty() && !out.root, out);
    return out;
}

Parsed parse_posix(std::string_view path) {
    Parsed out;
    out.root = !path.empty() && path[0] == '/';
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty()) continue;
        // A leading "." is kept only in a relative path: "./a" differs from "a", while "/./a"
        // equals "/a".
        if (part == "." && !(out.components.empty() && !out.root)) continue;
        out.components.push_back(part);
    }
    return out;
}

}  // namespace

namespace windows_path {

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    // No backslash is added after an existing separator or a bare drive. "C:" + "x" gives the
    // drive-relative "C:x", and "C:\" + "x" gives "C:\x".
    if (!base.empty() && !is_win_sep(base.back()) && !is_bare_drive(base)) out.push_back('\\');
    out.append(name);
    return out;
}

bool is_absolute(std::string_view path) {
    // Only a drive followed by a separator is absolute. "C:x" and "\x" depend on the current drive
    // or folder and answer false.
    if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_win_sep(path[2])) {
        return true;
    }
    if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) return true;
    if (path.starts_with("\\\\")) {
        // A UNC path must name both a server and a share.
        auto [server, after_server] = next_component(path.substr(2), false);
        auto [share, after_share] = next_component(after_server, false);
        // "\\server" alone or "\\\share" answers false.
        return !server.empty() && !share.empty();
    }
    return false;
}

bool equal(std::string_view a, std::string_view b) {
    return parse_windows(a) == parse_windows(b);
}

}  // namespace windows_path

namespace posix_path {

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    // An empty base gives the name alone. A leading '/' in the name is kept, so "a" + "/b" gives
    // "a//b".
    if (!base.empty() && base.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

bool is_absolute(std::string_view path) {
    return !path.empty() && path[0] == '/';
}

bool equal(std::string_view a, std::string_view b) {
    // The comparison is by components, so "a//b/" equals "a/b"; "a/../b" does not equal "b".
    return parse_posix(a) == parse_posix(b);
}

}  // namespace posix_path

namespace native_path {

#ifdef _WIN32
namespace rules = windows_path;
#else
namespace rules = posix_path;
#endif

std::string join(std::string_view base, std::string_view name) {
    return rules::join(base, name);
}
bool is_absolute(std::string_view path) {
    return rules::is_absolute(path);
}
bool equal(std::string_view a, std::string_view b) {
    return rules::equal(a, b);
}

// This is the separator that join inserts on this host.
char separator() {
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

}  // namespace native_path

}  // namespace tovarine::platform
