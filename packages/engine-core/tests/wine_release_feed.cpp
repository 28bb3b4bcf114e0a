// The release feed under Wine, over curl with Schannel and the compiled-in roots, against the
// scripted HTTPS server on Linux: answers, statuses, redirect limits, a proxy from HTTPS_PROXY and
// a server whose certificate no trusted root signed.

#include "engine/release.hpp"
#include "sandbox.hpp"
#include "support/windows/servers.hpp"

namespace tovarine::engine {
namespace {

using testing::servers;

class WineFeed : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                 "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
            env.unset(name);
        }
    }
    static FeedResult fetch(const std::string& address) { return block_on(fetch_release(address)); }

    testing::EnvGuard env;
};

TEST_F(WineFeed, ReadsTheFeedOverSchannel) {
    auto feed = fetch(servers().scripted("/feed/good"));
    ASSERT_TRUE(feed.has_value()) << feed.error();
    ASSERT_TRUE(feed->has_value());
    EXPECT_EQ(**feed, (ReleaseInfo{"1.2.3", servers().scripted("/installer/slow"),
                                   servers().prehashed_signature}));
}

TEST_F(WineFeed, AnswersAndRedirects) {
    const std::string last_hop = servers().scripted("/redirect/1");
    const struct {
        const char* path;
        const char* error;  // empty: the good feed; "none": no release
    } cases[] = {
        {"/feed/missing", "none"},
        {"/feed/broken", "The release feed answered 500 Internal Server Error."},
        {"/feed/not-json", "The release feed is not valid: error decoding response body"},
        {"/redirect/9", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto feed = fetch(servers().scripted(c.path));
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(feed.has_value()) << feed.error();
            ASSERT_TRUE(feed->has_value());
            EXPECT_EQ((*feed)->version, "1.2.3");
        } else if (std::string_view(c.error) == "none") {
            ASSERT_TRUE(feed.has_value()) << feed.error();
            EXPECT_FALSE(feed->has_value());
        } else {
            ASSERT_FALSE(feed.has_value());
            EXPECT_EQ(feed.error(), c.error);
        }
    }
    // The tenth redirect ends the request; the text names the address that answered with it.
    auto feed = fetch(servers().scripted("/redirect/10"));
    ASSERT_FALSE(feed.has_value());
    EXPECT_EQ(feed.error(), "Could not reach the release feed: error following redirect for url (" +
                                last_hop + ")");
}

TEST_F(WineFeed, GoesThroughTheProxyOfHttpsProxy) {
    env.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(servers().proxy_port));
    auto feed = fetch(servers().scripted("/feed/good"));
    ASSERT_TRUE(feed.has_value()) << feed.error();
    ASSERT_TRUE(feed->has_value());

    // The proxy's own record of the tunnels it opened.
    env.unset("HTTPS_PROXY");
    auto client = HttpClient::build(nullptr, std::chrono::seconds(10));
    ASSERT_TRUE(client.has_value());
    std::string log;
    const ResponseHandler handler{
        .on_head = [](int, std::optional<std::uint64_t>) { return true; },
        .on_data =
            [&](std::span<const std::uint8_t> chunk) {
                log.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return true;
            },
    };
    ASSERT_TRUE(client->get(servers().scripted("/proxy-log"), {}, handler).has_value());
    EXPECT_NE(log.find("127.0.0.1:" + std::to_string(servers().scripted_port) + "\n"),
              std::string::npos)
        << log;
}

TEST_F(WineFeed, RefusesACertificateOfAnotherCa) {
    const std::string address = servers().other_ca("/feed/good");
    auto feed = fetch(address);
    ASSERT_FALSE(feed.has_value());
    EXPECT_EQ(feed.error(),
              "Could not reach the release feed: error sending request for url (" + address + ")");
}

}  // namespace
}  // namespace tovarine::engine
