// The release feed against the scripted local server: statuses, redirects through the guard, the
// feed's content rules, TLS trust, request headers and the whole-request time-out.

#include <gtest/gtest.h>

#include "engine/guard.hpp"
#include "engine/release.hpp"
#include "support/guard_access.hpp"
#include "support/linux/net_support.hpp"
#include "support/linux/test_server.hpp"

namespace tovarine::engine {
namespace {

using test::redirect;
using test::respond;

// Calls fetch_release against ScriptedServer routes and checks its three outcomes: a release, no
// release, or an error text. The result's value is itself optional, so tests check has_value()
// twice before reading the ReleaseInfo. The Feed fixture makes each call with trusting_test_ca()
// options and resets the host policy after each test. set_allow_policy and the shared connection
// log show which hosts the guard checked. kGoodFeed, the baseline body, has a version with a
// leading v and two platform entries, of which only the nsis one is read.
constexpr const char* kGoodFeed = R"({
  "version": "v1.4.0", "notes": "Faster start.", "pub_date": "2026-05-01T10:00:00Z",
  "platforms": {
    "darwin-aarch64": {"url": "https://example.com/mac.tar.gz", "signature": "mac"},
    "windows-x86_64-nsis": {"url": "https://example.com/brell-1.4.0-setup.exe", "signature": "c2lnbmF0dXJl"}
  }
})";

class Feed : public ::testing::Test {
  protected:
    void TearDown() override { test::set_allow_policy(nullptr); }

    // Static, with fresh options from trusting_test_ca() for each call, waited on with block_on.
    static FeedResult fetch(const std::string& address) {
        return block_on(fetch_release(address, test::trusting_test_ca()));
    }

    test::NoProxyEnvironment no_proxy_;
};

TEST_F(Feed, ReadsTheWindowsBuildOverTls) {
    test::ScriptedServer server(test::Tls::trusted);
    server.on("/apps/brell/stable/latest.json",
              respond(200, kGoodFeed, {{"Content-Type", "application/json"}}));
    const auto release = fetch(server.url("/apps/brell/stable/latest.json"));
    ASSERT_TRUE(release.has_value()) << release.error();
    ASSERT_TRUE(release->has_value());
    // The leading v is dropped from the version and the nsis entry is chosen; the darwin entry
    // plays no part.
    EXPECT_EQ(**release,
              (ReleaseInfo{"1.4.0", "https://example.com/brell-1.4.0-setup.exe", "c2lnbmF0dXJl"}));

    // One GET of HTTP/1.1 that carries only Host and Accept: no User-Agent, no compression.
    const auto requests = server.requests();
    // Exactly two headers, so any added header such as User-Agent or Accept-Encoding fails this
    // check.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    ASSERT_EQ(requests[0].headers.size(), 2u);
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
}

TEST_F(Feed, StatusesOtherThanSuccess) {
    test::ScriptedServer server;
    server.on("/404", respond(404, kGoodFeed));
    server.on("/410", respond(410));
    server.on("/599", respond(599));
    server.on("/503", respond(503, "busy"));
    server.on("/302-without-location", respond(302));
    server.on("/299-empty", respond(299));
    server.on("/200-empty", respond(200));
    server.on("/299-good", respond(299, kGoodFeed));

    // A 404 is not an error: the outer result holds a value that is empty, meaning no release,
    // even though the body is a good feed.
    const auto none = fetch(server.url("/404"));
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_FALSE(none->has_value());

    // Other non-2xx statuses, 410 included, are errors named with their reason phrase. 2xx answers
    // with an empty body fail as invalid content, since an empty body does not parse.
    const std::pair<const char*, const char*> failures[] = {
        {"/410", "The release feed answered 410 Gone."},
        {"/599", "The release feed answered 599 <unknown status code>."},
        {"/503", "The release feed answered 503 Service Unavailable."},
        {"/302-without-location", "The release feed answered 302 Found."},
        {"/299-empty", "The release feed is not valid: error decoding response body"},
        {"/200-empty", "The release feed is not valid: error decoding response body"},
    };
    for (const auto& [path, text] : failures) {
        const auto result = fetch(server.url(path));
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(result.error(), text) << path;
    }
    // 299 counts as success like 200, so a good body under it reads.
    const auto good = fetch(server.url("/299-good"));
    ASSERT_TRUE(good.has_value() && good->has_value());
    EXPECT_EQ((*good)->version, "1.4.0");
}

TEST_F(Feed, ContentRules) {
    struct Case {
        const char* body;
        const char* version_or_error;  // the version when it reads, else the text
        bool reads;
    };
    // Covered here: no usable platforms object (array, string, list, empty object, mis-cased key);
    // no x86_64 Windows key; a missing, non-string or mis-cased version, url or signature; only a
    // lowercase leading v dropped; an empty version still reads; cut-off or non-JSON text. An nsis
    // entry without a url is chosen anyway and fails, with no fall back to the plain entry.
    const Case cases[] = {
        {R"([{"version": "1.0"}])", "The release feed has no platforms.", false},
        {R"("latest")", "The release feed has no platforms.", false},
        {R"({"version": "1.0", "platforms": []})", "The release feed has no platforms.", false},
        {R"({})", "The release feed has no platforms.", false},
        {R"({"version": "1.0", "Platforms": {}})", "The release feed has no platforms.", false},
        {R"({"version": "1.0", "platforms": {"darwin-aarch64": {"url": "u", "signature": "s"},
             "windows-aarch64": {"url": "u", "signature": "s"}}})",
         "No build for this computer in the release feed.", false},
        {R"({"version": 1.4, "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})",
         "The release feed has no version.", false},
        {R"({"Version": "1.4", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})",
         "The release feed has no version.", false},
        {R"({"version": "1.4", "platforms": {"windows-x86_64": {"url": null, "signature": "s"}}})",
         "The release feed has no download link.", false},
        {R"({"version": "1.4", "platforms": {"windows-x86_64": "https://example.com/setup.exe"}})",
         "The release feed has no download link.", false},
        {R"({"version": "1.4", "platforms": {"windows-x86_64": {"URL": "u", "signature": "s"}}})",
         "The release feed has no download link.", false},
        {R"({"version": "1.4", "platforms": {"windows-x86_64-nsis": {"signature": "s"},
             "windows-x86_64": {"url": "u", "signature": "s"}}})",
         "The release feed has no download link.", false},
        {R"({"version": "1.4", "platforms": {"windows-x86_64": {"url": "u", "signature": 5}}})",
         "The release feed has no signature.", false},
        {R"({"version": "1.4", "platforms": {"windows-x86_64": {"url": "u"}}})",
         "The release feed has no signature.", false},
        {R"({"version": "v1.4.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})",
         "1.4.0", true},
        {R"({"version": "V1.4.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})",
         "V1.4.0", true},
        {R"({"version": "", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})", "",
         true},
        {"{\"version\": \"1.4\", \"platforms\": ",
         "The release feed is not valid: error decoding response body", false},
        {"not json", "The release feed is not valid: error decoding response body", false},
    };
    test::ScriptedServer server;
    // Each case gets its own route named by its index: /0, /1 and so on.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        server.on("/" + std::to_string(i), respond(200, cases[i].body));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].body);
        const auto result = fetch(server.url("/" + std::to_string(i)));
        if (cases[i].reads) {
            ASSERT_TRUE(result.has_value()) << result.error();
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ((*result)->version, cases[i].version_or_error);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), cases[i].version_or_error);
        }
    }
}

TEST_F(Feed, TheNsisBuildIsPreferredAndTheOtherIsTheFallback) {
    test::ScriptedServer server;
    // With both keys present the nsis entry wins, whichever comes first in the object.
    server.on("/both", respond(200, R"({"version": "2.0", "platforms": {
        "windows-x86_64": {"url": "https://example.com/plain.msi", "signature": "plain"},
        "windows-x86_64-nsis": {"url": "https://example.com/nsis.exe", "signature": "nsis"}}})"));
    // With only the plain key, its entry is used; unknown fields such as extra and size are
    // ignored.
    server.on("/plain", respond(200, R"({"version": "2.0", "extra": [1, 2], "platforms": {
        "windows-x86_64": {"url": "https://example.com/plain.msi", "signature": "plain", "size": 3}}})"));
    const auto both = fetch(server.url("/both"));
    ASSERT_TRUE(both.has_value() && both->has_value());
    EXPECT_EQ((*both)->url, "https://example.com/nsis.exe");
    EXPECT_EQ((*both)->signature, "nsis");
    const auto plain = fetch(server.url("/plain"));
    ASSERT_TRUE(plain.has_value() && plain->has_value());
    EXPECT_EQ((*plain)->url, "https://example.com/plain.msi");
}

TEST_F(Feed, AddressesTheGuardRefusesAreNeverRequested) {
    test::ScriptedServer server;
    server.on("/feed", respond(200, kGoodFeed));
    test::set_allow_policy([](std::string_view host) { return host != "0.0.0.0"; });
    // 0.0.0.0 reaches this machine, but it is not one of the guard's loopback names.
    const std::string address = "http://0.0.0.0:" + std::to_string(server.port()) + "/feed";
    const auto refused = fetch(address);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "This app does not connect to 0.0.0.0. The connection was blocked.");
    // The guard refuses before connecting: no connection reached the server.
    EXPECT_EQ(server.connections_accepted(), 0u);

    // Without a scheme the address does not parse, and the parser's own text follows "Invalid
    // address:".
    const auto relative = fetch("127.0.0.1/feed");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error(), "Invalid address: relative URL without a base");

    // With the policy cleared, the same address is allowed and logged with the purpose Release
    // check.
    test::set_allow_policy(nullptr);
    const auto allowed = fetch(address);
    ASSERT_TRUE(allowed.has_value()) << allowed.error();
    const auto last = test::connection_log().back();
    EXPECT_EQ(last.host, "0.0.0.0");
    EXPECT_EQ(last.purpose, "Release check");
    EXPECT_TRUE(last.allowed);
}

TEST_F(Feed, AddressesTheClientCannotUse) {
    const auto ftp = fetch("ftp://127.0.0.1/latest.json");
    ASSERT_FALSE(ftp.has_value());
    // An ftp address fails when the client builds the request, and the text quotes the address.
    EXPECT_EQ(
        ftp.error(),
        "Could not reach the release feed: builder error for url (ftp://127.0.0.1/latest.json)");
}

// Nine redirects are followed, each next host guarded and logged; the tenth ends the request.
TEST_F(Feed, RedirectChains) {
    test::ScriptedServer server;
    const std::string hop_origin = "http://0.0.0.0:" + std::to_string(server.port());
    for (int i = 1; i <= 10; ++i) {
        server.on("/nine/" + std::to_string(i),
                  redirect(i % 2 ? 302 : 307, hop_origin + "/nine/" + std::to_string(i + 1)));
        server.on("/ten/" + std::to_string(i), redirect(301, "/ten/" + std::to_string(i + 1)));
    }
    server.on("/nine/10", respond(200, kGoodFeed));
    server.on("/ten/11", respond(200, kGoodFeed));

    const std::size_t logged_before = test::connection_log().size();
    const auto nine = fetch(server.url("/nine/1"));
    ASSERT_TRUE(nine.has_value()) << nine.error();
    ASSERT_TRUE(nine->has_value());
    const auto log = test::connection_log();
    ASSERT_GE(log.size(), 9u);
    // The log holds at most ConnectionLog::capacity entries, so the exact count is checked only
    // when nine more fit; the last nine entries are checked either way.
    if (logged_before + 9 <= ConnectionLog::capacity) {
        EXPECT_EQ(log.size(), logged_before + 9);
    }
    for (std::size_t i = log.size() - 9; i < log.size(); ++i) {
        EXPECT_EQ(log[i].host, "0.0.0.0");
        EXPECT_EQ(log[i].purpose, "Release check");
    }

    // The redirect from /ten/10 would be the tenth and is not followed: the error names /ten/10,
    // and that was the last request the server saw.
    const auto ten = fetch(server.url("/ten/1"));
    ASSERT_FALSE(ten.has_value());
    EXPECT_EQ(ten.error(), "Could not reach the release feed: error following redirect for url (" +
                               server.url("/ten/10") + ")");
    EXPECT_EQ(server.requests().back().target, "/ten/10");
}

TEST_F(Feed, ARedirectToARefusedHost) {
    test::ScriptedServer server;
    // The Location host is mixed case, while the policy refuses only the lowercase form; the
    // refusal and the log entry show the guard checks the lowered host.
    server.on("/feed", redirect(302, "https://Mirror.Blocked.example/latest.json"));
    test::set_allow_policy([](std::string_view host) { return host != "mirror.blocked.example"; });
    const auto result = fetch(server.url("/feed"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "Could not reach the release feed: error following redirect for url (" +
                  server.url("/feed") + ")");
    const auto last = test::connection_log().back();
    EXPECT_EQ(last.host, "mirror.blocked.example");
    EXPECT_FALSE(last.allowed);
}

TEST_F(Feed, ACertificateNoTrustedRootVouchesForIsRefused) {
    test::ScriptedServer server(test::Tls::untrusted);
    server.on("/feed", respond(200, kGoodFeed));
    const auto result = fetch(server.url("/feed"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Could not reach the release feed: error sending request for url (" +
                                  server.url("/feed") + ")");
    // The TLS handshake fails first, so the server parsed no request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Feed, ABodyThatBreaksOffIsNotAFeed) {
    test::ScriptedServer server;
    // The headers announce the whole feed's length, but only its first 40 bytes are sent.
    server.on("/feed",
              test::break_off(std::string(kGoodFeed).size(), std::string(kGoodFeed).substr(0, 40)));
    const auto result = fetch(server.url("/feed"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "The release feed is not valid: error decoding response body");
}

TEST_F(Feed, AChunkedFeedReads) {
    test::ScriptedServer server;
    const std::string feed = kGoodFeed;
    // Three chunks of 10, 100 and the remaining bytes, split inside the JSON.
    server.on("/feed", test::respond_chunked(
                           200, {feed.substr(0, 10), feed.substr(10, 100), feed.substr(110)}));
    const auto result = fetch(server.url("/feed"));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ((*result)->version, "1.4.0");
}

TEST_F(Feed, ProxiesFromTheEnvironment) {
    test::ScriptedServer plain;
    test::ScriptedServer tls(test::Tls::trusted);
    plain.on("/feed", respond(200, kGoodFeed));
    tls.on("/feed", respond(200, kGoodFeed));
    const std::string plain_host = "127.0.0.1:" + std::to_string(plain.port());
    const std::string tls_host = "127.0.0.1:" + std::to_string(tls.port());
    struct Case {
        std::vector<std::pair<const char*, const char*>>
            variables;  // "proxy" stands for the proxy's address
        bool over_tls;
        std::optional<std::string>
            line_seen;  // what the proxy was asked, none when it was bypassed
    };
    const Case cases[] = {
        {{{"HTTP_PROXY", "proxy"}}, false, "GET http://" + plain_host + "/feed HTTP/1.1"},
        {{{"http_proxy", "proxy"}}, false, "GET http://" + plain_host + "/feed HTTP/1.1"},
        {{{"ALL_PROXY", "proxy"}}, false, "GET http://" + plain_host + "/feed HTTP/1.1"},
        {{{"HTTPS_PROXY", "proxy"}}, true, "CONNECT " + tls_host + " HTTP/1.1"},
        {{{"https_proxy", "proxy"}}, true, "CONNECT " + tls_host + " HTTP/1.1"},
        {{{"all_proxy", "proxy"}}, true, "CONNECT " + tls_host + " HTTP/1.1"},
        {{{"HTTPS_PROXY", "proxy"}}, false, std::nullopt},
        {{{"HTTP_PROXY", "proxy"}}, true, std::nullopt},
        {{{"HTTP_PROXY", "proxy"}, {"NO_PROXY", "127.0.0.1"}}, false, std::nullopt},
        {{{"HTTPS_PROXY", "proxy"}, {"no_proxy", "example.com,127.0.0.1"}}, true, std::nullopt},
        {{{"HTTP_PROXY", "proxy"}, {"http_proxy", "http://127.0.0.1:9"}},
         false,
         "GET http://" + plain_host + "/feed HTTP/1.1"},
    };
    for (const auto& c : cases) {
        // A fresh proxy for each case keeps its request lines to this case only; the ScopedEnv
        // objects in env restore the variables when the iteration ends.
        test::TestProxy proxy;
        std::vector<std::unique_ptr<test::ScopedEnv>> env;
        std::string described;
        for (const auto& [name, value] : c.variables) {
            // "proxy" is replaced by this case's proxy address; any other value is used as
            // written.
            const std::string v = std::string(value) == "proxy" ? proxy.url() : value;
            env.push_back(std::make_unique<test::ScopedEnv>(name, v));
            described += std::string(name) + "=" + v + " ";
        }
        SCOPED_TRACE(described + (c.over_tls ? "https" : "http"));
        const auto result = fetch((c.over_tls ? tls : plain).url("/feed"));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ((*result)->version, "1.4.0");
        const auto lines = proxy.request_lines();
        if (c.line_seen) {
            EXPECT_EQ(lines, std::vector<std::string>{*c.line_seen});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// The one test that waits out the real 15-second limit.
TEST_F(Feed, ASilentServerEndsTheRequestAfter15Seconds) {
    test::ScriptedServer server;
    server.accept_silently();
    // Timed with steady_clock so that changes to the wall clock do not skew the wait; the failure
    // must come no sooner than 15 seconds.
    const auto started = std::chrono::steady_clock::now();
    const auto result = fetch(server.url("/apps/brell/stable/latest.json"));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Could not reach the release feed: error sending request for url (" +
                                  server.url("/apps/brell/stable/latest.json") + ")");
    EXPECT_GE(waited, std::chrono::seconds(15));
}

}  // namespace
}  // namespace tovarine::engine
