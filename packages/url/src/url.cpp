// The basic URL parser (without state override: this program never edits a parsed URL) and the
// URL's serialisations.

#include "url/url.hpp"

#include <charconv>

#include "text.hpp"

namespace tovarine::url {
namespace {

using namespace detail;

// Returned by at() for any index outside the input. It lies above every Unicode scalar value, so
// no state takes it for a real code point.
constexpr char32_t eof = 0xFFFFFFFF;

// Only these five schemes have a default port; file and every other scheme give nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// Accepts both "C:" and "C|"; the normalized form requires ':'.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// True only when the drive letter is the whole rest or is followed by '/', '\', '?' or '#', so
// "c:x" is not one.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_ascii_alpha(s[0]) || (s[1] != U':' && s[1] != U'|')) return false;
    return s.size() == 2 || s[2] == U'/' || s[2] == U'\\' || s[2] == U'?' || s[2] == U'#';
}

// Compared case-insensitively, so "%2E" also counts as a single dot.
bool is_single_dot(std::string_view s) {
    return s == "." || equal_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equal_ignoring_ascii_case(s, ".%2e") ||
           equal_ignoring_ascii_case(s, "%2e.") || equal_ignoring_ascii_case(s, "%2e%2e");
}

// Every C0 control and the space are the code points at or below U+0020.
bool is_c0_control_or_space(char32_t c) {
    return c <= 0x20;
}

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

}  // namespace

// Holds one run of the state machine: input_ holds the cleaned code points, pointer_ walks them,
// and url_ is filled in as states complete. run() resets pointer_ but not url_, so each Parser
// serves a single run.
class Parser {
  public:
    Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

    std::expected<Url, std::string> run();

  private:
    // Out-of-range indexes, including the -1 that pointer resets produce, read as eof.
    char32_t at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < input_.size()
                   ? input_[static_cast<std::size_t>(i)]
                   : eof;
    }
    // "remaining starts with": the code points after the pointer.
    bool remaining_starts_with(char32_t c) const { return at(pointer_ + 1) == c; }
    // special_ is updated every time the scheme is set, and the later states branch on it.
    void set_scheme(std::string scheme) {
        url_.scheme_ = std::move(scheme);
        special_ = is_special_scheme(url_.scheme_);
    }
    // Keeps a lone normalized drive letter such as "C:" in a file path, so ".." cannot climb above
    // it. An empty path stays empty.
    void shorten_path() {
        auto& path = url_.path_;
        if (url_.scheme_ == "file" && path.size() == 1 &&
            is_normalized_windows_drive_letter(path[0]))
            return;
        if (!path.empty()) path.pop_back();
    }
    // Needs a non-null base_, and copies only the authority parts.
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }
    // Empty when the pointer is at or past the end, which keeps starts_with_windows_drive_letter
    // from reading out of range.
    std::u32string_view from_pointer() const {
        auto start = static_cast<std::size_t>(pointer_);
        return start < input_.size() ? std::u32string_view(input_).substr(start)
                                     : std::u32string_view();
    }

    std::u32string input_;
    const Url* base_;
    Url url_;
    bool special_ = false;
    // Signed, because states step it back to -1 before the loop's increment.
    std::ptrdiff_t pointer_ = 0;
};

std::expected<Url, std::string> Parser::run() {
    auto failure = [](const char* text) { return std::unexpected(std::string(text)); };

    State state = State::scheme_start;
    std::string buffer;          // scheme, host, port and path segment being read
    std::ptrdiff_t segment = 0;  // authority: where the text after the last "@" starts
    bool at_sign_seen = false;
    // Set while inside '[' ... ']', so a colon in an IPv6 literal is not taken as the port
    // separator.
    bool inside_brackets = false;
    // Set at the first ':' of the userinfo; later characters go to password_.
    bool password_token_seen = false;
    const auto size = static_cast<std::ptrdiff_t>(input_.size());

    // Each iteration hands one code point, or eof once past the end, to the current state. A state
    // that wants the next state to see the same code point decrements pointer_ before the loop's
    // increment.
    for (pointer_ = 0;; ++pointer_) {
        const char32_t c = at(pointer_);
        switch (state) {
            // Without a leading letter there is no scheme, and the first code point is re-read in
            // no_scheme.
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --pointer_;
                }
                break;

            case State::scheme:
                if (is_ascii_alphanumeric(c) || c == U'+' || c == U'-' || c == U'.') {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == U':') {
                    set_scheme(std::move(buffer));
                    buffer.clear();
                    if (url_.scheme_ == "file") {
                        state = State::file;
                    } else if (special_ && base_ && base_->scheme_ == url_.scheme_) {
                        state = State::special_relative_or_authority;
                    } else if (special_) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts_with(U'/')) {
                        state = State::path_or_authority;
                        // Steps over the '/' that remaining_starts_with checked, so
                        // path_or_authority looks at the code point after it.
                        ++pointer_;
                    } else {
                        // A non-special scheme with no '/' after ':' gets an opaque path of one
                        // segment, as in "mailto:a@b".
                        url_.opaque_path_ = true;
                        url_.path_.assign(1, std::string());
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    // There was no scheme after all, so parsing restarts at the first code point;
                    // -1 becomes 0 after the loop increment.
                    pointer_ = -1;
                }
                break;

            case State::no_scheme:
                if (!base_) return failure("relative URL without a base");
                // With a base that has an opaque path, only a fragment-only reference such as "#x"
                // is allowed.
                if (base_->opaque_path_ && c != U'#')
                    return failure("relative URL with a cannot-be-a-base base");
                if (base_->opaque_path_) {
                    set_scheme(base_->scheme_);
                    url_.opaque_path_ = true;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    url_.fragment_.emplace();
                    state = State::fragment;
                } else if (base_->scheme_ != "file") {
                    state = State::relative;
                    --pointer_;
                } else {
                    state = State::file;
                    --pointer_;
                }
                break;

            case State::special_relative_or_authority:
                // "//" starts an authority; anything else is resolved against the base.
                if (c == U'/' && remaining_starts_with(U'/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer_;
                } else {
                    state = State::relative;
                    --pointer_;
                }
                break;

            case State::path_or_authority:
                if (c == U'/') {
                    state = State::authority;
                    // segment marks where the authority text starts, right after the second slash.
                    segment = pointer_ + 1;
                } else {
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::relative:
                set_scheme(base_->scheme_);
                if (c == U'/' || (special_ && c == U'\\')) {
                    state = State::relative_slash;
                } else {
                    copy_authority_from_base();
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == U'?') {
                        url_.query_.emplace();
                        state = State::query;
                    } else if (c == U'#') {
                        url_.fragment_.emplace();
                        state = State::fragment;
                    } else if (c != eof) {
                        url_.query_.reset();
                        shorten_path();
                        state = State::path;
                        --pointer_;
                    }
                }
                break;

            case State::relative_slash:
                if (special_ && (c == U'/' || c == U'\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == U'/') {
                    state = State::authority;
                    segment = pointer_ + 1;
                } else {
                    copy_authority_from_base();
                    state = State::path;
                    --pointer_;
                }
                break;

            // Consumes "//" when present; otherwise the code point is re-read, so
            // "http:example.com" still reaches the authority.
            case State::special_authority_slashes:
                if (c == U'/' && remaining_starts_with(U'/')) {
                    ++pointer_;
                } else {
                    --pointer_;
                }
                state = State::special_authority_ignore_slashes;
                break;

            case State::special_authority_ignore_slashes:
                if (c != U'/' && c != U'\\') {
                    state = State::authority;
                    segment = pointer_;
                    --pointer_;
                }
                break;

            case State::authority:
                if (c == U'@') {
                    std::string& first = password_token_seen ? url_.password_ : url_.username_;
                    // A further '@' shows the earlier one belonged to the userinfo, so it is
                    // written back as "%40" into the field being filled.
                    if (at_sign_seen) first += "%40";
                    at_sign_seen = true;
                    for (std::ptrdiff_t i = segment; i < pointer_; ++i) {
                        const char32_t cp = input_[static_cast<std::size_t>(i)];
                        // Only the first ':' splits the userinfo; later ones are encoded into the
                        // password.
                        if (cp == U':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url_.password_ : url_.username_, cp,
                                       userinfo_set);
                    }
                    segment = pointer_ + 1;
                } else if (c == eof || c == U'/' || c == U'?' || c == U'#' ||
                           (special_ && c == U'\\')) {
                    if (at_sign_seen && segment == pointer_) return failure("empty host");
                    // Set to segment - 1, so that the loop increment lands on the first host code
                    // point.
                    pointer_ = segment - 1;
                    state = State::host;
                }
                break;

            case State::host:
                if (c == U':' && !inside_brackets) {
                    if (buffer.empty()) return failure("empty host");
                    // Non-special schemes get opaque hosts.
                    auto host = parse_host(buffer, !special_);
                    if (!host) return std::unexpected(std::move(host.error()));
                    url_.host_ = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == eof || c == U'/' || c == U'?' || c == U'#' ||
                           (special_ && c == U'\\')) {
                    --pointer_;
                    if (special_ && buffer.empty()) return failure("empty host");
                    auto host = parse_host(buffer, !special_);
                    if (!host) return std::unexpected(std::move(host.error()));
                    url_.host_ = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == U'[') inside_brackets = true;
                    if (c == U']') inside_brackets = false;
                    // Stored as UTF-8 for parse_host.
                    append_utf8(buffer, c);
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == eof || c == U'/' || c == U'?' || c == U'#' ||
                           (special_ && c == U'\\')) {
                    if (!buffer.empty()) {
                        // Leading zeros are stripped before the length check, so "000080" is port
                        // 80, and an all-zero port becomes "0". More than five significant digits
                        // fail without parsing.
                        std::size_t first = buffer.find_first_not_of('0');
                        std::string_view digits = first == std::string::npos
                                                      ? std::string_view("0")
                                                      : std::string_view(buffer).substr(first);
                        unsigned value = 0;
                        if (digits.size() > 5) return failure("invalid port number");
                        std::from_chars(digits.data(), digits.data() + digits.size(), value);
                        if (value > 65535) return failure("invalid port number");
                        auto port = static_cast<std::uint16_t>(value);
                        if (default_port(url_.scheme_) == port) {
                            url_.port_.reset();
                        } else {
                            url_.port_ = port;
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer_;
                } else {
                    // Any other code point, such as a letter, fails.
                    return failure("invalid port number");
                }
                break;

            case State::file:
                set_scheme("file");
                // host_ starts as a default Host here and may be replaced below.
                url_.host_ = Host{};
                if (c == U'/' || c == U'\\') {
                    state = State::file_slash;
                } else if (base_ && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == U'?') {
                        url_.query_.emplace();
                        state = State::query;
                    } else if (c == U'#') {
                        url_.fragment_.emplace();
                        state = State::fragment;
                    } else if (c != eof) {
                        url_.query_.reset();
                        // A reference that starts with a drive letter replaces the base path
                        // entirely. Otherwise the base's last segment is dropped, as in the
                        // relative state.
                        if (!starts_with_windows_drive_letter(from_pointer())) {
                            shorten_path();
                        } else {
                            url_.path_.clear();
                        }
                        state = State::path;
                        --pointer_;
                    }
                } else {
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::file_slash:
                if (c == U'/' || c == U'\\') {
                    state = State::file_host;
                } else {
                    if (base_ && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        if (!starts_with_windows_drive_letter(from_pointer()) &&
                            !base_->path_.empty() &&
                            is_normalized_windows_drive_letter(base_->path_[0]))
                            url_.path_.push_back(base_->path_[0]);
                    }
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::file_host:
                if (c == eof || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
                    --pointer_;
                    if (is_windows_drive_letter(buffer)) {
                        // Kept in the buffer: it becomes the path's first segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url_.host_ = Host{};
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, !special_);
                        if (!host) return std::unexpected(std::move(host.error()));
                        // "localhost" is replaced by a default Host, the same host that an empty
                        // one gives.
                        if (host->kind == Host::Kind::domain && host->text == "localhost")
                            *host = Host{};
                        url_.host_ = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    append_utf8(buffer, c);
                }
                break;

            // Special URLs always enter the path state and swallow one leading '/' or '\'. For
            // other URLs, a '?' or '#' right after the host starts a query or fragment with an
            // empty path, and eof leaves the path empty.
            case State::path_start:
                if (special_) {
                    state = State::path;
                    if (c != U'/' && c != U'\\') --pointer_;
                } else if (c == U'?') {
                    url_.query_.emplace();
                    state = State::query;
                } else if (c == U'#') {
                    url_.fragment_.emplace();
                    state = State::fragment;
                } else if (c != eof) {
                    state = State::path;
                    if (c != U'/') --pointer_;
                }
                break;

            case State::path:
                if (c == eof || c == U'/' || (special_ && c == U'\\') || c == U'?' || c == U'#') {
                    const bool slash = c == U'/' || (special_ && c == U'\\');
                    // ".." drops the last segment. When nothing follows it but the end, '?' or
                    // '#', an empty segment is added so the path ends in '/': "/a/b/.." gives
                    // "/a/".
                    if (is_double_dot(buffer)) {
                        shorten_path();
                        if (!slash) url_.path_.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        if (!slash) url_.path_.emplace_back();
                    } else {
                        if (url_.scheme_ == "file" && url_.path_.empty() &&
                            is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url_.path_.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == U'?') {
                        url_.query_.emplace();
                        state = State::query;
                    } else if (c == U'#') {
                        url_.fragment_.emplace();
                        state = State::fragment;
                    }
                } else {
                    // Each code point is encoded into the segment with path_set, so a space
                    // becomes %20.
                    append_encoded(buffer, c, path_set);
                }
                break;

            case State::opaque_path:
                if (c == U'?') {
                    url_.query_.emplace();
                    state = State::query;
                } else if (c == U'#') {
                    url_.fragment_.emplace();
                    state = State::fragment;
                } else if (c == U' ') {
                    // A space directly before '?' or '#' is written as %20; elsewhere it stays a
                    // literal space.
                    const char32_t next = at(pointer_ + 1);
                    url_.path_[0] += (next == U'?' || next == U'#') ? "%20" : " ";
                } else if (c != eof) {
                    append_encoded(url_.path_[0], c, c0_control_set);
                }
                break;

            case State::query:
                if (c == U'#') {
                    url_.fragment_.emplace();
                    state = State::fragment;
                } else if (c != eof) {
                    // Special schemes also percent-encode the apostrophe in the query.
                    append_encoded(*url_.query_, c, special_ ? special_query_set : query_set);
                }
                break;

            case State::fragment:
                // The fragment state is final: every remaining code point, '#' included, goes into
                // the fragment.
                if (c != eof) append_encoded(*url_.fragment_, c, fragment_set);
                break;
        }
        // Stops once eof has been handled and not pushed back. A state that decremented pointer_
        // at eof passes eof on to the next state.
        if (pointer_ >= size) break;
    }
    return std::move(url_);
}

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
    std::u32string text = decode_utf8_lossy(input);
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_c0_control_or_space(text[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(text[end - 1])) --end;
    std::u32string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t c = text[i];
        if (c != U'\t' && c != U'\n' && c != U'\r') cleaned.push_back(c);
    }
    return Parser(std::move(cleaned), base).run();
}

bool Url::is_special() const {
    return is_special_scheme(scheme_);
}

// A stored port never equals the default, because parsing drops it, so this fills the default back
// in.
std::optional<std::uint16_t> Url::port_or_default() const {
    if (port_) return port_;
    return default_port(scheme_);
}

// The authority is written only when a host is present. Without a host, a non-opaque path of two
// or more segments whose first one is empty is prefixed with "/.", so "//p" is not read back as an
// authority.
std::string Url::href(bool exclude_fragment) const {
    std::string out = scheme_;
    out.push_back(':');
    if (host_) {
        out += "//";
        // The '@' appears only when the username or password is non-empty, and the ':' only when
        // the password is.
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out.push_back(':');
                out += password_;
            }
            out.push_back('@');
        }
        out += host_->serialize();
        if (port_) {
            out.push_back(':');
            out += std::to_string(*port_);
        }
    } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query_) {
        out.push_back('?');
        out += *query_;
    }
    if (!exclude_fragment && fragment_) {
        out.push_back('#');
        out += *fragment_;
    }
    return out;
}

std::string Url::protocol() const {
    return scheme_ + ":";
}

std::string Url::host_text() const {
    if (!host_) return {};
    std::string out = host_->serialize();
    if (port_) {
        out.push_back(':');
        out += std::to_string(*port_);
    }
    return out;
}

std::string Url::hostname() const {
    return host_ ? host_->serialize() : std::string();
}

std::string Url::pathname() const {
    // An opaque path is its single stored segment.
    if (opaque_path_) return path_.empty() ? std::string() : path_[0];
    std::string out;
    for (const auto& segment : path_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// An empty query gives the same empty string as no query, although href still writes a '?' for it.
std::string Url::search() const {
    return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
    return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL's origin is that of the URL in its path, when that is an http(s) URL.
        auto inner = parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
            return inner->origin();
        return "null";
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp")
        return scheme_ + "://" + host_text();
    return "null";
}

}  // namespace tovarine::url
