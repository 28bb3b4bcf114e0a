// The connection guard: loopback test, policy slot, decision log, address check and redirect
// policy.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/guard.hpp"
#include "platform/clock.hpp"
#include "support/guard_access.hpp"

namespace tovarine::engine {
namespace {

class Guard : public ::testing::Test {
  protected:
    // The policy slot is shared by the whole process, so each test empties it afterwards. With the
    // slot empty, every host is allowed and logged.
    void TearDown() override { test::set_allow_policy(nullptr); }

    // The log is shared by the whole process; each test tells its own records by a purpose of its
    // own.
    static std::vector<ConnectionRecord> records_for(std::string_view purpose) {
        std::vector<ConnectionRecord> out;
        // The log keeps only the latest 300 decisions (see the bounded test), so a test must read
        // its records before enough later decisions push them out.
        for (auto& record : test::connection_log()) {
            if (record.purpose == purpose) out.push_back(record);
        }
        return out;
    }
};

// The accepted forms are ::1 with or without brackets, localhost and any subdomain of it in any
// case, and IPv4 in short (127.1), hex (0x7F.1) or single-number form. For example, 2130706433 is
// 127 × 2^24 + 1, which is 127.0.0.1.
TEST_F(Guard, LoopbackHostsPassUnaskedAndUnlogged) {
    // Any IPv4 address in 127.0.0.0/8, in whichever form the URL parser reads as one.
    for (const char* host : {"[::1]", "::1", "LOCALHOST", "localhost", "127.0.0.1", "127.200.1.9",
                             "127.255.255.255", "127.1", "0x7F.1", "2130706433", "app.localhost",
                             "APP.LocalHost", ".localhost", "[[::1]]"}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(is_loopback_host(host));
    }
    // This policy refuses everything, so each pass below shows that loopback is decided before the
    // slot is consulted, and asked stays 0.
    std::atomic<int> asked = 0;
    test::set_allow_policy([&](std::string_view) {
        ++asked;
        return false;
    });
    for (const char* host : {"[::1]", "LOCALHOST", "127.0.0.1", "app.localhost", ".localhost"}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(policy_allows(host));
        EXPECT_TRUE(guard_connection(host, "loopback test").has_value());
    }
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(records_for("loopback test").empty());
}

// Only exact forms count. A trailing dot, the long IPv6 spelling, the IPv4-mapped address, the
// unspecified address, and empty or lone brackets are all refused.
TEST_F(Guard, OtherFormsOfTheLocalMachineAreNotLoopback) {
    for (const char* host :
         {"localhost.", "0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]", "127", "[", "]", "[]", "",
          "::ffff:127.0.0.1", "0.0.0.0", "[::]", "localhost.example", "mylocalhost", "127x.1"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(is_loopback_host(host));
    }
    // Addresses outside 127.0.0.0/8, and names that only begin like such an address.
    for (const char* host : {"128.0.0.1", "126.255.255.255", "127.attacker.example",
                             "127.0.0.1.example", "127.0.0.256.1", "127.0.0.0x100"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(is_loopback_host(host));
    }
    // With the slot empty each of them is allowed and logged.
    for (const char* host : {"localhost.", "0:0:0:0:0:0:0:1", "127", "127.attacker.example", "["}) {
        // guard_connection does not reject malformed host text such as "[": with no policy, it
        // allows and logs whatever it is given.
        EXPECT_TRUE(guard_connection(host, "not loopback").has_value());
    }
    const auto records = records_for("not loopback");
    // Records keep the order of the calls, so index 3 is the fourth host passed.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].host, "localhost.");
    EXPECT_EQ(records[3].host, "127.attacker.example");
    EXPECT_EQ(records[4].host, "[");
    for (const auto& record : records) EXPECT_TRUE(record.allowed);
}

TEST_F(Guard, EveryDecisionIsLoggedWithItsTime) {
    // The record's time must fall between two readings of the same wall clock taken around the
    // call.
    const std::uint64_t before = unix_millis(platform::wall_clock_unix_nanos());
    ASSERT_TRUE(guard_connection("Releases.Example.com", "timed").has_value());
    const std::uint64_t after = unix_millis(platform::wall_clock_unix_nanos());
    const auto records = records_for("timed");
    ASSERT_EQ(records.size(), 1u);
    // The log keeps the host as the caller gave it, mixed case included.
    EXPECT_EQ(records[0].host, "Releases.Example.com");
    EXPECT_TRUE(records[0].allowed);
    EXPECT_GE(records[0].time_ms, before);
    EXPECT_LE(records[0].time_ms, after);
}

TEST_F(Guard, TheLogKeepsTheLatest300Decisions) {
    // There are 301 decisions, host0 to host300. The oldest, host0, is dropped, which leaves host1
    // to host300.
    for (int i = 0; i <= 300; ++i) {
        ASSERT_TRUE(
            guard_connection("host" + std::to_string(i) + ".example", "bounded").has_value());
    }
    // This checks the whole log rather than records_for, because the 301 calls fill it entirely
    // with this test's records.
    const auto all = test::connection_log();
    ASSERT_EQ(all.size(), 300u);
    EXPECT_EQ(all.front().host, "host1.example");
    EXPECT_EQ(all.back().host, "host300.example");
}

TEST_F(Guard, MillisecondsSince1970) {
    // unix_millis takes nanoseconds. Negative values clamp to 0, and the rest are divided down
    // with truncation, so 1'999'999 ns gives 1 ms.
    EXPECT_EQ(unix_millis(-1), 0u);
    EXPECT_EQ(unix_millis(-5'000'000'000), 0u);
    EXPECT_EQ(unix_millis(0), 0u);
    EXPECT_EQ(unix_millis(1'999'999), 1u);
    EXPECT_EQ(unix_millis(1'700'000'000'123'456'789), 1'700'000'000'123u);
}

TEST_F(Guard, ARefusingPolicySeesTheLowerCasedHost) {
    std::vector<std::string> asked;
    std::mutex mutex;
    test::set_allow_policy([&](std::string_view host) {
        std::lock_guard lock(mutex);
        asked.emplace_back(host);
        return false;
    });
    // The policy sees the lower-cased host, while the error message and the log keep the caller's
    // spelling.
    auto refused = guard_connection("Mirror.EXAMPLE.com", "refusing");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "This app does not connect to Mirror.EXAMPLE.com. The connection was blocked.");
    EXPECT_EQ(asked, std::vector<std::string>{"mirror.example.com"});
    const auto records = records_for("refusing");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].host, "Mirror.EXAMPLE.com");
    EXPECT_FALSE(records[0].allowed);
    // A bracketed IPv6 literal reaches the policy with its brackets and lower-cased.
    EXPECT_FALSE(policy_allows("[2001:DB8::1]"));
    EXPECT_EQ(asked.back(), "[2001:db8::1]");
}

TEST_F(Guard, CheckAddressGuardsTheSerialisedHost) {
    std::vector<std::string> asked;
    test::set_allow_policy([&](std::string_view host) {
        asked.emplace_back(host);
        return host != "blocked.example";
    });
    EXPECT_TRUE(
        check_address("https://RELEASES.Example.com:8443/apps/latest.json", "address").has_value());
    // The literal is split because a hex escape would otherwise swallow the following c as one
    // more hex digit.
    EXPECT_TRUE(check_address("https://b\xC3\xBC"
                              "cher.example/",
                              "address")
                    .has_value());
    EXPECT_TRUE(check_address("http://0x7f.1/", "address").has_value());     // 127.0.0.1: loopback
    EXPECT_TRUE(check_address("https://[0:0::1]/", "address").has_value());  // [::1]
    EXPECT_TRUE(check_address("data:text/plain,hello", "address").has_value());
    EXPECT_TRUE(check_address("https://127.Attacker.example/", "address").has_value());
    auto refused = check_address("https://user:pw@Blocked.Example/x", "address");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "This app does not connect to blocked.example. The connection was blocked.");

    const std::vector<std::string> expected{"releases.example.com", "xn--bcher-kva.example", "",
                                            "127.attacker.example", "blocked.example"};
    EXPECT_EQ(asked, expected);
    const auto records = records_for("address");
    // Seven calls leave five records, because the two loopback addresses are neither asked about
    // nor logged.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2].host, "");
    EXPECT_EQ(records[4].host, "blocked.example");
}

TEST_F(Guard, CheckAddressRefusesWhatDoesNotParse) {
    // A URL that does not parse returns the parser's text after "Invalid address: " and adds no
    // record.
    auto relative = check_address("releases.example.com/latest.json", "unparsed");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error(), "Invalid address: relative URL without a base");
    auto bad_host = check_address("https://exa mple.com/", "unparsed");
    ASSERT_FALSE(bad_host.has_value());
    EXPECT_TRUE(bad_host.error().starts_with("Invalid address: ")) << bad_host.error();
    EXPECT_TRUE(records_for("unparsed").empty());
}

TEST_F(Guard, RedirectPolicyFollowsNineAndRefusesTheTenth) {
    // The span holds the URLs requested so far. With 1 to 9 entries the target is guarded and
    // logged. With 10 it is refused without reaching the guard, so the count stays 9.
    const auto policy = check_redirect("redirects");
    std::vector<url::Url> chain;
    for (int i = 0; i < 10; ++i)
        chain.push_back(*url::parse("https://hop" + std::to_string(i) + ".example/"));
    const url::Url next = *url::parse("https://Next.Example/latest.json");

    for (std::size_t requested = 1; requested <= 9; ++requested) {
        const RedirectAttempt attempt{302, next, std::span(chain).first(requested)};
        EXPECT_TRUE(policy(attempt).has_value()) << requested;
    }
    const auto records = records_for("redirects");
    ASSERT_EQ(records.size(), 9u);
    // The log records the redirect target, lower-cased, not the hops in the chain.
    EXPECT_EQ(records[0].host, "next.example");

    const RedirectAttempt tenth{302, next, chain};
    auto refused = policy(tenth);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Too many redirects.");
    EXPECT_EQ(records_for("redirects").size(), 9u);
}

TEST_F(Guard, RedirectPolicyCarriesTheGuardsRefusal) {
    test::set_allow_policy([](std::string_view host) { return host != "blocked.example"; });
    const auto policy = check_redirect("redirect refusal");
    const url::Url first = *url::parse("https://127.0.0.1/feed");
    const url::Url next = *url::parse("http://BLOCKED.example:81/x");
    auto refused = policy(RedirectAttempt{301, next, std::span(&first, 1)});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "This app does not connect to blocked.example. The connection was blocked.");
    const url::Url local = *url::parse("http://localhost:81/x");
    // A loopback target passes without a record, so the only record is the refused one for
    // BLOCKED.example.
    EXPECT_TRUE(policy(RedirectAttempt{301, local, std::span(&first, 1)}).has_value());
    const auto records = records_for("redirect refusal");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].allowed);
}

}  // namespace
}  // namespace tovarine::engine
