#pragma once
// The release feed: a small JSON file on the maker's release host naming the current release of the
// product, and for each platform the installer's address and signature.
//
//   {"version": "v1.4.0", "notes": "...", "pub_date": "...",
//    "platforms": {"windows-x86_64-nsis": {"url": "https://...", "signature": "..."}}}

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

// What an install starts from: the feed's address and the minisign public key text (base64 of the
// key file) that installers must be signed with.
struct ReleaseSource {
    std::string feed_address;
    std::string public_key;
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
// "Release check" (at most nine), 10-second connect time-out. Fails with "builder error".
Result<HttpClient> release_client();

// Reads the feed through the connection guard, with a 15-second limit on the whole request.
Task<FeedResult> fetch_release(std::string feed_address);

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
