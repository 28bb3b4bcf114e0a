#pragma once
// The page store as the shell sees it, and how the shell answers a request of its page scheme.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webshell {

class Application;

// One source of a content-security policy: the hash of a script or a style sheet.
struct ScriptHash {
    enum class Kind { script, style };
    Kind kind = Kind::script;
    std::string text;  // "'sha256-<base64 digest>'"

    friend bool operator==(const ScriptHash&, const ScriptHash&) = default;
};

// One stored entry: its key and its bytes as stored (possibly still compressed).
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> stored;
};

// The four operations through which the shell reaches the program's page store. Implementations
// must allow every operation from any thread at the same time.
class AssetSource {
  public:
    virtual ~AssetSource() = default;
    // Called once when the event loop starts, after the configured windows exist and before the
    // start-up hook.
    virtual void setup(Application& app) = 0;
    // The file's bytes for an exact key ("/index.html"), or nothing.
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
    // Every entry once, in the store's own order.
    virtual std::vector<AssetEntry> iterate() const = 0;
    // The hashes that a page's policy lists: the common ones, then the page's own.
    virtual std::vector<ScriptHash> script_hashes(std::string_view path) const = 0;
};

// An answer of the page scheme.
struct PageResponse {
    int status = 200;
    std::string mime_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// Answers one request of the page scheme from the store. `url` is the request's address as the
// engine gives it; `origin` is the scheme's origin ("app://localhost"); `csp` the configured
// policy. Lookups: the path, the path + ".html", the path + "/index.html", then "index.html";
// status 500 with the shell's not-found text only when all four yield nothing.
PageResponse serve_page_request(std::string_view url, std::string_view origin,
                                const AssetSource& assets, const std::optional<std::string>& csp);

// The reason phrase of a status the page scheme answers with ("OK", "Not Found", "Internal Server
// Error"); empty for any other.
const char* reason_phrase(int status);

// The steps of that answer that do not touch the store, for tests and for other backends.
// The decoded page path for a request address: query and fragment removed, the origin and one
// trailing "/" removed, percent-decoded (invalid UTF-8 becomes U+FFFD); "index.html" for an empty
// path, else the path without one leading "/".
std::string page_path_for_request(std::string_view url, std::string_view origin);
// The content type for a found key and its bytes.
std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes);
// The policy text for an HTML page: `csp` with the script hashes added to "script-src" and the
// style hashes to "style-src" (directives created when absent).
std::string policy_with_hashes(std::string_view csp, const std::vector<ScriptHash>& hashes);

}  // namespace webshell
