#pragma once
// The release feed: a small JSON file on the maker's release host naming the current release of the
// product, and for each platform the installer's address and signature.
//
//   {"version": "v1.4.0", "notes": "...", "pub_date": "...",
//    "platforms": {"windows-x86_64-nsis": {"url": "https://...", "signature": "..."}}}

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/http_client.hpp"
#include "engine/runtime.hpp"
#include "platform/result.hpp"

namespace tovarine::engine {

// The purpose label of every request of the install engine.
inline constexpr std::string_view kReleaseCheck = "Release check";

// How long a download may go without receiving a single byte, while it waits for the answer or in
// the middle of the body, before it fails with "Download failed: {err}".
inline constexpr std::chrono::seconds kDownloadStallLimit{30};

// How the install engine makes its requests. The program keeps these defaults; a caller that
// reaches servers of its own (a test, a benchmark) passes its root and its patience here.
struct ReleaseOptions {
    // One more root certificate (PEM) trusted beside the built-in ones; none by default.
    std::string extra_root;
    std::chrono::seconds download_stall_limit = kDownloadStallLimit;
};

// What an install starts from: the feed's address and the minisign public key text (base64 of the
// key file) that installers must be signed with, and how its requests are made.
struct ReleaseSource {
    std::string feed_address;
    std::string public_key;
    ReleaseOptions options;
};

// The release the feed names for this computer.
struct ReleaseInfo {
    std::string version;    // without leading "v"s; names the download file
    std::string url;        // the installer's address, as the feed gives it
    std::string signature;  // the installer's signature text
    friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

// A release, no release at all (the feed address answered 404), or the failure's text.
using FeedResult = Result<std::optional<ReleaseInfo>>;

// The client of every request of the install engine: redirects through the guard for
// "Release check" (at most nine), 10-second connect time-out, the built-in roots and the options'
// extra root. Fails with "builder error".
Result<HttpClient> release_client(const ReleaseOptions& options = {});

// Reads the feed through the connection guard, with a 15-second limit on the whole request.
Task<FeedResult> fetch_release(std::string feed_address, ReleaseOptions options = {});

// Reads a feed's body: the release it names for this computer, or the failure's text (the body is
// not JSON, or a member is missing or of the wrong type). Never answers no release.
FeedResult read_feed(std::string_view body);

// The member's text when `value` is an object whose member `name` is a string.
std::optional<std::string> json_text(const nlohmann::json& value, std::string_view name);

// The failure of fetch_release with a copy of the text.
FeedResult feed_error(std::string_view text);

// The text without its leading run of lower-case "v".
std::string trim_version_prefix(std::string_view text);

}  // namespace tovarine::engine
