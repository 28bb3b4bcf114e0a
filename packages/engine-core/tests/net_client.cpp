// The HTTP client on its own: where a time-out falls (before or after the headers), that the limit
// covers a whole redirect chain, and how redirect addresses are resolved.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/http_client.hpp"
#include "support/linux/net_support.hpp"
#include "support/linux/test_server.hpp"

namespace tovarine::engine {
namespace {

using namespace std::chrono_literals;

// Records what the client reports: on_head stores status and announced length, on_data appends
// each chunk; both return true so the transfer goes on.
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

using Clock = std::chrono::steady_clock;

class Client : public ::testing::Test {
  protected:
    // Each call builds a fresh client with the given policy, connect limit and extra root and runs
    // one GET into got_. got_ is not cleared here, so tests reset it with got_ = {} where earlier
    // values would mislead.
    std::expected<Completion, HttpFailure> get(const std::string& url, RequestOptions options = {},
                                               RedirectPolicy policy = nullptr,
                                               std::chrono::milliseconds connect_limit = 10s) {
        auto client = HttpClient::build(std::move(policy), connect_limit, extra_root_);
        EXPECT_TRUE(client.has_value());
        return client->get(url, options, handler_);
    }
    test::NoProxyEnvironment no_proxy_;
    std::string extra_root_;  // none: the built-in roots only
    Collected got_;
    // The handler's lambdas capture this fixture, so got_ = {} resets the very fields they write
    // without rebuilding the handler.
    ResponseHandler handler_ = got_.handler();
};

TEST_F(Client, ATimeOutBeforeTheHeadersIsASendingFailure) {
    test::ScriptedServer server;
    // The server takes the connection and never answers, so the 500 ms limit ends before any
    // header and the failure counts as sending the request.
    server.accept_silently();
    const auto result = get(server.url("/x"), {.timeout = 500ms});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "error sending request for url (" + server.url("/x") + ")");
}

TEST_F(Client, ATimeOutAfterTheHeadersIsABodyFailure) {
    test::ScriptedServer server;
    // The head has already reached the handler when the body stalls, so status and length are set
    // while the error is a body error.
    server.on("/x", test::headers_then_stall(200, 100));
    const auto result = get(server.url("/x"), {.timeout = 500ms});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "error decoding response body");
    EXPECT_EQ(got_.status, 200);
    EXPECT_EQ(got_.length, 100u);
}

TEST_F(Client, TheTimeOutCoversTheWholeRedirectChain) {
    test::ScriptedServer server;
    // Each hop waits 800 ms: the first answer comes within the 1200 ms limit, but the second would
    // end near 1600 ms, so the error names the second address.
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
    // Without a timeout in the options the same two-hop chain completes.
    const auto unlimited = get(server.url("/first"));
    ASSERT_TRUE(unlimited.has_value());
    EXPECT_EQ(got_.body, "ok");
}

TEST_F(Client, RedirectAddressesAreResolvedAgainstTheCurrentOne) {
    test::ScriptedServer server;
    // "c?d#frag" resolves against /a/b to /a/c?d; the fragment stays in the next address but is
    // never sent to the server.
    server.on("/a/b?q=1", test::redirect(301, "c?d#frag"));
    // A scheme-relative Location keeps the current scheme and takes its host and port from the
    // text.
    server.on("/a/c?d", test::redirect(303, "//127.0.0.1:" + std::to_string(server.port()) + "/e"));
    // Spaces around the Location are dropped and the %20 escape is kept as written.
    server.on("/e", test::redirect(308, "  /f%20g  "));
    // A Location header on a 200 answer is not followed.
    server.on("/f%20g", test::respond(200, "done", {{"Location", "/ignored"}}));
    std::vector<std::string> seen;
    RedirectPolicy record = [&](const RedirectAttempt& attempt) -> Result<void> {
        // previous.size() counts the addresses visited before this hop, so the first redirect
        // reports 1.
        seen.push_back(std::to_string(attempt.status) + " " + attempt.next.href() + " after " +
                       std::to_string(attempt.previous.size()));
        return {};
    };
    // The starting #top never reaches the server, as the recorded targets below show.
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
    // An unparsable Location and a 300 status end the chain, returning the redirect itself as a
    // success; an ftp target instead fails as a builder error.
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
    // A chunked body announces no length, so on_head receives nullopt while the chunks still join
    // to 12345.
    server.on("/chunked", test::respond_chunked(200, {"123", "45"}));
    ASSERT_TRUE(get(server.url("/length")).has_value());
    EXPECT_EQ(got_.length, 5u);
    got_ = {};
    ASSERT_TRUE(get(server.url("/chunked")).has_value());
    EXPECT_EQ(got_.length, std::nullopt);
    EXPECT_EQ(got_.body, "12345");
}

// A port on 127.0.0.1 that neither accepts nor refuses a connection: its listener's queue is
// full, so the system drops every further attempt unanswered.
class FullListener {
  public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
        // The listener never accepts, so connections stay queued against this zero backlog.
        EXPECT_EQ(::listen(listener_, 0), 0);
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        // Fills the queue; none of these is accepted.
        for (int i = 0; i < 2; ++i) {
            // A nonblocking socket lets connect return at once instead of waiting; its result is
            // ignored because the connection is meant to stay pending.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
            fillers_.push_back(filler);
        }
    }
    ~FullListener() {
        for (int filler : fillers_) ::close(filler);
        ::close(listener_);
    }
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

TEST_F(Client, TheConnectLimitCoversTheConnectionButNotTheTlsHandshake) {
    // The test CA lets the client trust the TLS server, so the connection itself succeeds and only
    // the handshake hangs.
    extra_root_ = test::test_certificates().ca_pem;
    // A server that accepts and stays silent: the connection is made at once and the handshake
    // never ends, so only the request's own limit ends it.
    test::ScriptedServer silent(test::Tls::trusted);
    silent.accept_silently();
    auto start = Clock::now();
    const auto handshake = get(silent.url("/feed"), {.timeout = 1500ms}, nullptr, 300ms);
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(handshake.has_value());
    EXPECT_EQ(handshake.error().text(),
              "error sending request for url (" + silent.url("/feed") + ")");
    // At least 1400 ms passes, close to the 1500 ms request limit, so the 300 ms connect limit did
    // not end the handshake.
    EXPECT_GE(waited, 1400ms);

    // A host that does not take the connection: the connect limit ends the request long before
    // the request's own limit.
    FullListener full;
    start = Clock::now();
    const auto unconnected = get(full.url("/feed"), {.timeout = 20s}, nullptr, 500ms);
    const auto waited_to_connect = Clock::now() - start;
    ASSERT_FALSE(unconnected.has_value());
    EXPECT_EQ(unconnected.error().text(),
              "error sending request for url (" + full.url("/feed") + ")");
    // The wait is bounded below by 450 ms, just under the 500 ms connect limit, and above by 10 s,
    // far below the 20 s request limit.
    EXPECT_GE(waited_to_connect, 450ms);
    EXPECT_LT(waited_to_connect, 10s);

    // The same for each request of a redirect chain.
    test::ScriptedServer redirecting;
    // The redirect leads to the full listener, so the connect limit must also end the second
    // request of the chain.
    redirecting.on("/feed", test::redirect(302, full.url("/moved")));
    start = Clock::now();
    const auto redirected = get(redirecting.url("/feed"), {.timeout = 20s}, nullptr, 500ms);
    ASSERT_FALSE(redirected.has_value());
    EXPECT_EQ(redirected.error().text(),
              "error sending request for url (" + full.url("/moved") + ")");
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(Client, AStallIsLessThanOneByteASecondOverTheStallLimit) {
    // A body that streams for half a second and then stops fails once the limit has passed since
    // its last byte.
    test::ScriptedServer server;
    server.on("/stops", [](test::Connection& c, const test::Request&) {
        // The head announces 100000 bytes; five 4096-byte chunks at 100 ms intervals give the
        // 20480 bytes checked below before the stall.
        if (!c.send(
                test::response_head(200, {{"Content-Length", "100000"}, {"Connection", "close"}})))
            return;
        for (int i = 0; i < 5; ++i) {
            if (!c.send(std::string(4096, 'x'))) return;
            c.pause(100ms);
        }
        c.stall();
    });
    auto start = Clock::now();
    const auto stopped = get(server.url("/stops"), {.stall_limit = 1s});
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().text(), "error decoding response body");
    EXPECT_EQ(got_.body.size(), 20480u);
    // The bounds place the failure about one stall limit after the last byte, not at the request's
    // start.
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 4s);  // the last byte came after half a second

    // A trickle of one byte every 1.2 seconds is less than one byte a second: it fails although
    // no pause is as long as the limit. Two and a half bytes a second go on to the end.
    auto drip = [](std::chrono::milliseconds every) {
        return [every](test::Connection& c, const test::Request&) {
            if (!c.send(
                    test::response_head(200, {{"Content-Length", "6"}, {"Connection", "close"}})))
                return;
            for (int i = 0; i < 6; ++i) {
                c.pause(every);
                if (!c.send("x")) return;
            }
        };
    };
    server.on("/trickle", drip(1200ms));
    server.on("/slow", drip(400ms));
    got_ = {};
    // One byte per 1.2 s stays under one byte a second, so the request fails before all six bytes
    // arrive even though each gap is shorter than the 2 s limit.
    const auto trickle = get(server.url("/trickle"), {.stall_limit = 2s});
    ASSERT_FALSE(trickle.has_value());
    EXPECT_EQ(trickle.error().text(), "error decoding response body");
    EXPECT_LT(got_.body.size(), 6u);
    got_ = {};
    // At 400 ms per byte, two and a half bytes a second, all six bytes arrive in about 2.4 s
    // without tripping the 1 s limit.
    const auto slow = get(server.url("/slow"), {.stall_limit = 1s});
    ASSERT_TRUE(slow.has_value()) << slow.error().text();
    EXPECT_EQ(got_.body, "xxxxxx");
}

}  // namespace
}  // namespace tovarine::engine
