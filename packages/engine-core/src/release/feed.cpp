/*
 * Fetches the release feed over HTTP and turns its JSON into the version, download link and
 * signature of the Windows build. fetch_release first has the guard check the feed's address. It
 * then runs a blocking GET off the coroutine with a 15-second limit and collects the body up to a
 * size cap. A 404 means there is no release to report. Other failures become messages that start
 * with a fixed prefix, and a complete 2xx body goes to read_feed.
 */
#include <chrono>

#include "engine/release.hpp"
#include "json_text.hpp"

namespace tovarine::engine {
namespace {

// A feed is a few hundred bytes; anything near this size is not a feed.
constexpr std::size_t kMaxFeedBytes = 1 << 20;

constexpr std::string_view kNotValid = "The release feed is not valid: ";

// The failure of a body that broke off or is not JSON.
std::string not_valid() {
    // Reads "The release feed is not valid: error decoding response body", the same text a
    // broken-off body gives in fetch_release.
    return std::string(kNotValid) + HttpFailure{HttpFailure::Kind::body, std::nullopt}.text();
}

}  // namespace

// Answers nullopt unless value is an object whose member name holds a string, so a number or null
// member counts as missing.
std::optional<std::string> json_text(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return std::nullopt;
    const auto member = value.find(name);
    if (member == value.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

FeedResult feed_error(std::string_view text) {
    return fail(std::string(text));
}

// Strips every leading 'v': "v1.2.3" gives "1.2.3" and "vv2" gives "2".
std::string trim_version_prefix(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return std::string(text);
}

FeedResult read_feed(std::string_view body) {
    const nlohmann::json feed = detail::parse_json_text(body);
    if (feed.is_discarded()) return fail(not_valid());

    // find is only called on an object, so a top-level array or string ends here as "no
    // platforms".
    const auto platforms = feed.is_object() ? feed.find("platforms") : feed.end();
    if (platforms == feed.end() || !platforms->is_object())
        return feed_error("The release feed has no platforms.");
    // The NSIS build wins when both keys are present; the plain windows-x86_64 entry is the
    // fallback.
    auto build = platforms->find("windows-x86_64-nsis");
    if (build == platforms->end()) build = platforms->find("windows-x86_64");
    if (build == platforms->end())
        return feed_error("No build for this computer in the release feed.");

    auto version = json_text(feed, "version");
    if (!version) return feed_error("The release feed has no version.");
    auto url = json_text(*build, "url");
    if (!url) return feed_error("The release feed has no download link.");
    auto signature = json_text(*build, "signature");
    if (!signature) return feed_error("The release feed has no signature.");
    return ReleaseInfo{trim_version_prefix(*version), std::move(*url), std::move(*signature)};
}

Task<FeedResult> fetch_release(std::string feed_address, ReleaseOptions options) {
    if (auto allowed = check_address(feed_address, kReleaseCheck); !allowed)
        co_return fail(allowed.error());
    auto client = release_client(options);
    if (!client) co_return fail(client.error());

    int status = 0;
    std::string body;
    const ResponseHandler handler{
        .on_head =
            [&](int answered, std::optional<std::uint64_t>) {
                status = answered;
                // Returning false for a non-2xx status stops the transfer, so no error body is
                // read; status keeps the code for the checks below.
                return answered >= 200 && answered <= 299;
            },
        .on_data =
            [&](std::span<const std::uint8_t> chunk) {
                // With 1,048,000 bytes held, a 1,000-byte chunk would give 1,049,000, more than
                // 1,048,576, so the transfer is aborted.
                if (body.size() + chunk.size() > kMaxFeedBytes) return false;
                body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return true;
            },
    };
    const RequestOptions request{.timeout = std::chrono::seconds(15)};
    auto sent = co_await run_blocking([&] { return client->get(feed_address, request, handler); });
    if (!sent) co_return fail(sent.error());
    const auto& outcome = *sent;
    if (!outcome) {
        if (outcome.error().kind == HttpFailure::Kind::body) {
            co_return fail(std::string(kNotValid) + outcome.error().text());
        }
        co_return fail("Could not reach the release feed: " + outcome.error().text());
    }
    // A missing feed is not an error: nullopt reports that no release is available.
    if (status == 404) co_return std::nullopt;
    if (status < 200 || status > 299)
        co_return fail("The release feed answered " + status_text(status) + ".");
    // A 2xx answer that was aborted by the size cap arrives here and is reported as not valid.
    if (*outcome != Completion::complete) co_return fail(not_valid());
    co_return read_feed(body);
}

}  // namespace tovarine::engine
