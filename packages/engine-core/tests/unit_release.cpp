// The small pieces of the release feed and the HTTP client's texts.

#include <gtest/gtest.h>

#include "engine/release.hpp"

namespace tovarine::engine {
namespace {

// Only a member whose value is a string counts, even an empty one. Member names match case
// exactly. Arrays and bare strings have no members to take.
TEST(ReleaseFeed, JsonTextTakesOnlyStringMembersOfObjects) {
    const auto feed = nlohmann::json::parse(R"({"version": "1.4.0", "number": 1.4, "none": null,
                                               "Version": "x", "list": ["a"], "empty": ""})");
    EXPECT_EQ(json_text(feed, "version"), "1.4.0");
    EXPECT_EQ(json_text(feed, "empty"), "");
    EXPECT_EQ(json_text(feed, "number"), std::nullopt);
    EXPECT_EQ(json_text(feed, "none"), std::nullopt);
    EXPECT_EQ(json_text(feed, "list"), std::nullopt);
    EXPECT_EQ(json_text(feed, "missing"), std::nullopt);
    EXPECT_EQ(json_text(feed, "VERSION"), std::nullopt);
    EXPECT_EQ(json_text(nlohmann::json::parse(R"(["version"])"), "version"), std::nullopt);
    EXPECT_EQ(json_text(nlohmann::json("version"), "version"), std::nullopt);
}

TEST(ReleaseFeed, TrimVersionPrefixRemovesOnlyLeadingLowerCaseV) {
    // Every leading lower-case v is removed ("vv2.0" gives "2.0"). An upper-case V, a v after a
    // space, or a v at the end is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"v1.4.0", "1.4.0"}, {"vv2.0", "2.0"},   {"v", ""},        {"", ""},
        {"V2.0", "V2.0"},    {" v2.0", " v2.0"}, {"1.0v", "1.0v"}, {"v-beta", "-beta"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_version_prefix(in), out) << in;
}

TEST(ReleaseFeed, FeedErrorCarriesItsText) {
    // feed_error builds a failed FeedResult that carries the given text as its error.
    const FeedResult failed = feed_error("The release feed has no version.");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "The release feed has no version.");
}

// Both keys start with windows-x86_64; the -nsis entry is the one taken. The version's leading v
// is trimmed on the way.
TEST(ReleaseFeed, ReadFeedTakesTheBuildForThisComputer) {
    const auto read = read_feed(R"({"version": "v1.4.0", "platforms": {
        "windows-x86_64": {"url": "https://example.com/other.exe", "signature": "other"},
        "windows-x86_64-nsis": {"url": "https://example.com/setup.exe", "signature": "sig"}}})");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, (ReleaseInfo{"1.4.0", "https://example.com/setup.exe", "sig"}));

    // An empty body gives the HTTP client's body-decoding text, behind the feed's own prefix.
    EXPECT_EQ(read_feed("").error(), "The release feed is not valid: error decoding response body");
    // A version with no platforms object fails with its own message rather than the decoding text.
    EXPECT_EQ(read_feed(R"({"version": "1.0"})").error(), "The release feed has no platforms.");
}

TEST(ReleaseFeed, ReadFeedReadsEveryByte) {
    using namespace std::string_literals;
    const std::string feed = R"({"version": "1.4.0", "platforms": {
        "windows-x86_64": {"url": "https://example.com/setup.exe", "signature": "sig"}}})";
    ASSERT_TRUE(read_feed(feed).has_value());
    // JSON white space around the text is allowed.
    ASSERT_TRUE(read_feed(" \r\n" + feed + "\n\t ").has_value());
    // A NUL byte anywhere, or a byte-order mark before the text, is no JSON text: what follows a
    // NUL is not ignored.
    for (const std::string& body : {feed + "\0"s, feed + "\0garbage"s, feed + "\n\0{}"s,
                                    "\0"s + feed, "\xEF\xBB\xBF" + feed, "\xEF\xBB\xBF"s, "\0"s}) {
        // Each body fails with the same decoding text, whether the NUL or byte-order mark comes
        // first or last.
        const auto read = read_feed(body);
        ASSERT_FALSE(read.has_value()) << body;
        EXPECT_EQ(read.error(), "The release feed is not valid: error decoding response body");
    }
}

// Known codes get their reason phrase. Codes with no phrase, even ones inside a known class like
// 299, get "<unknown status code>".
TEST(HttpTexts, StatusWithItsReasonPhrase) {
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(410), "410 Gone");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// With a URL the text ends in "for url (...)". Without one it is the bare kind text.
TEST(HttpTexts, FailureForms) {
    using Kind = HttpFailure::Kind;
    EXPECT_EQ((HttpFailure{Kind::request, "https://example.com/latest.json"}.text()),
              "error sending request for url (https://example.com/latest.json)");
    EXPECT_EQ((HttpFailure{Kind::redirect, "https://example.com/a"}.text()),
              "error following redirect for url (https://example.com/a)");
    EXPECT_EQ((HttpFailure{Kind::builder, "ftp://example.com/x"}.text()),
              "builder error for url (ftp://example.com/x)");
    EXPECT_EQ((HttpFailure{Kind::builder, std::nullopt}.text()), "builder error");
    EXPECT_EQ((HttpFailure{Kind::body, std::nullopt}.text()), "error decoding response body");
}

}  // namespace
}  // namespace tovarine::engine
