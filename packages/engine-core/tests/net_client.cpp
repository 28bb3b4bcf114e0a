// The HTTP client on its own: where a time-out falls (before or after the headers), that the limit
// covers a whole redirect chain, and how redirect addresses are resolved.

#include <gtest/gtest.h>

#include "engine/http_client.hpp"
#include "support/linux/net_support.hpp"
#include "support/linux/test_server.hpp"

namespace tovarine::engine {
namespace {

using namespace std::chrono_literals;

struct Collected {
    int status = 0;
    std::optional<std::uint64_t> length;
    std::string body;
    ResponseHandler handler() {
        return {
            .on_head =
                [this](int s, std::optional<std::uint64_t> l) {
                    status = s;
                    length = l;
                    return true;
                },
            .on_data =
                [this](std::span<const std::uint8_t> chunk) {
                    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                    return true;
                },
        };
    }
};

class Client : public ::testing::Test {
  protected:
    std::expected<Completion, HttpFailure> get(const std::string& url, RequestOptions options = {},
                                               RedirectPolicy policy = nullptr) {
        auto client = HttpClient::build(std::move(policy), 10s);
        EXPECT_TRUE(client.has_value());
        return client->get(url, options, handler_);
    }
    test::NoProxyEnvironment no_proxy_;
    Collected got_;
    ResponseHandler handler_ = got_.handler();
};

TEST_F(Client, ATimeOutBeforeTheHeadersIsASendingFailure) {
    test::ScriptedServer server;
    server.accept_silently();
    const auto result = get(server.url("/x"), {.timeout = 500ms});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "error sending request for url (" + server.url("/x") + ")");
}

TEST_F(Client, ATimeOutAfterTheHeadersIsABodyFailure) {
    test::ScriptedServer server;
    server.on("/x", test::headers_then_stall(200, 100));
    const auto result = get(server.url("/x"), {.timeout = 500ms});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "error decoding response body");
    EXPECT_EQ(got_.status, 200);
    EXPECT_EQ(got_.length, 100u);
}

TEST_F(Client, TheTimeOutCoversTheWholeRedirectChain) {
    test::ScriptedServer server;
    server.on("/first", [](test::Connection& c, const test::Request&) {
        c.pause(800ms);
        c.send(test::response_head(
            302, {{"Location", "/second"}, {"Content-Length", "0"}, {"Connection", "close"}}));
    });
    server.on("/second", [](test::Connection& c, const test::Request&) {
        c.pause(800ms);
        c.send(test::response_head(200, {{"Content-Length", "2"}, {"Connection", "close"}}) + "ok");
    });
    const auto result = get(server.url("/first"), {.timeout = 1200ms});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(),
              "error sending request for url (" + server.url("/second") + ")");
    const auto unlimited = get(server.url("/first"));
    ASSERT_TRUE(unlimited.has_value());
    EXPECT_EQ(got_.body, "ok");
}

TEST_F(Client, RedirectAddressesAreResolvedAgainstTheCurrentOne) {
    test::ScriptedServer server;
    server.on("/a/b?q=1", test::redirect(301, "c?d#frag"));
    server.on("/a/c?d", test::redirect(303, "//127.0.0.1:" + std::to_string(server.port()) + "/e"));
    server.on("/e", test::redirect(308, "  /f%20g  "));
    server.on("/f%20g", test::respond(200, "done", {{"Location", "/ignored"}}));
    std::vector<std::string> seen;
    RedirectPolicy record = [&](const RedirectAttempt& attempt) -> Result<void> {
        seen.push_back(std::to_string(attempt.status) + " " + attempt.next.href() + " after " +
                       std::to_string(attempt.previous.size()));
        return {};
    };
    const auto result = get(server.url("/a/b?q=1#top"), {}, record);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(got_.body, "done");
    const std::string origin = server.origin();
    const std::vector<std::string> expected{
        "301 " + origin + "/a/c?d#frag after 1",
        "303 " + origin + "/e after 2",
        "308 " + origin + "/f%20g after 3",
    };
    EXPECT_EQ(seen, expected);
    std::vector<std::string> targets;
    for (const auto& request : server.requests()) targets.push_back(request.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/a/b?q=1", "/a/c?d", "/e", "/f%20g"}));
}

TEST_F(Client, ARedirectThatCannotBeFollowedIsTheAnswer) {
    test::ScriptedServer server;
    server.on("/unparsable", test::redirect(302, "http://exa mple.com/"));
    server.on("/300", test::redirect(300, "/elsewhere"));
    server.on("/ftp", test::redirect(302, "ftp://127.0.0.1/x"));
    EXPECT_TRUE(get(server.url("/unparsable")).has_value());
    EXPECT_EQ(got_.status, 302);
    EXPECT_TRUE(get(server.url("/300")).has_value());
    EXPECT_EQ(got_.status, 300);
    const auto ftp = get(server.url("/ftp"));
    ASSERT_FALSE(ftp.has_value());
    EXPECT_EQ(ftp.error().text(), "builder error for url (ftp://127.0.0.1/x)");
}

TEST_F(Client, TheAnnouncedLength) {
    test::ScriptedServer server;
    server.on("/length", test::respond(200, "12345"));
    server.on("/chunked", test::respond_chunked(200, {"123", "45"}));
    ASSERT_TRUE(get(server.url("/length")).has_value());
    EXPECT_EQ(got_.length, 5u);
    got_ = {};
    ASSERT_TRUE(get(server.url("/chunked")).has_value());
    EXPECT_EQ(got_.length, std::nullopt);
    EXPECT_EQ(got_.body, "12345");
}

}  // namespace
}  // namespace tovarine::engine
