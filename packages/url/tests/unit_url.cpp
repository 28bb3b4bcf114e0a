// What the rest of the program relies on beyond the shared test data: the failure texts, the host
// serialisation the connection guard logs, the origin the shell compares, ports and the parts of
// a parsed URL.

#include <gtest/gtest.h>

#include <string>

#include "url/url.hpp"

namespace {

namespace url = tovarine::url;

std::string error_of(std::string_view input) {
    auto u = url::parse(input);
    return u ? "parsed as " + u->href() : u.error();
}

TEST(UrlErrors, FailuresCarryShortDescriptions) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com/latest.json", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"//example.com/", "relative URL without a base"},
        {"https://example.com:99999/", "invalid port number"},
        {"https://example.com:80a/", "invalid port number"},
        {"https://exa mple.com/", "invalid domain character"},
        {"https://a%00b/", "invalid domain character"},
        {"https://a%2F\xC3\xA9.com/", "invalid domain character"},
        {"foo://a<b/", "invalid domain character"},
        {"https://1.2.3.256/", "invalid IPv4 address"},
        {"https://0x100000000/", "invalid IPv4 address"},
        {"https://[::1/", "invalid IPv6 address"},
        {"https://[1::2::3]/", "invalid IPv6 address"},
        {"https://?query", "empty host"},
        {"https://:443/", "empty host"},
        {"https://user@/path", "empty host"},
        {"https://xn--a.\xC3\x9F/", "invalid international domain name"},
        {"https://\xEF\xBF\xBD.com/", "invalid international domain name"},
    };
    for (const auto& [input, text] : cases) EXPECT_EQ(error_of(input), text) << input;
}

TEST(UrlErrors, RelativeTextAgainstAnOpaquePathBase) {
    auto base = url::parse("mailto:someone@example.com");
    ASSERT_TRUE(base);
    auto relative = url::parse("other", &*base);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "relative URL with a cannot-be-a-base base");
    auto fragment = url::parse("#top", &*base);
    ASSERT_TRUE(fragment) << fragment.error();
    EXPECT_EQ(fragment->href(), "mailto:someone@example.com#top");
}

TEST(UrlHosts, KindsAndSerialisation) {
    struct Case {
        const char* input;
        url::Host::Kind kind;
        const char* serialized;
    };
    const Case cases[] = {
        {"https://EXAMPLE.com./", url::Host::Kind::domain, "example.com."},
        {"https://B\xC3\xBC"
         "cher.de/",
         url::Host::Kind::domain, "xn--bcher-kva.de"},
        {"https://0x7f.1/", url::Host::Kind::ipv4, "127.0.0.1"},
        {"https://2130706433/", url::Host::Kind::ipv4, "127.0.0.1"},
        {"https://0177.0.0.01/", url::Host::Kind::ipv4, "127.0.0.1"},
        {"https://[0:0:0:0:0:0:0:1]/", url::Host::Kind::ipv6, "[::1]"},
        {"https://[::ffff:127.0.0.1]/", url::Host::Kind::ipv6, "[::ffff:7f00:1]"},
        {"https://[1:0:0:2:0:0:0:3]/", url::Host::Kind::ipv6, "[1:0:0:2::3]"},
        {"foo://Ex%41mple/", url::Host::Kind::opaque, "Ex%41mple"},
        {"file:///C:/x", url::Host::Kind::empty, ""},
        {"file://localhost/x", url::Host::Kind::empty, ""},
    };
    for (const auto& c : cases) {
        auto u = url::parse(c.input);
        ASSERT_TRUE(u) << c.input << ": " << u.error();
        ASSERT_TRUE(u->host()) << c.input;
        EXPECT_EQ(u->host()->kind, c.kind) << c.input;
        EXPECT_EQ(u->host()->serialize(), c.serialized) << c.input;
        EXPECT_EQ(u->hostname(), c.serialized) << c.input;
    }
    auto data = url::parse("data:text/plain,hi");
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->host());
    EXPECT_EQ(data->hostname(), "");
    EXPECT_EQ(data->host_text(), "");
}

TEST(UrlHosts, HostParserOnItsOwn) {
    auto ipv4 = url::parse_host("0xC0.168.1");
    ASSERT_TRUE(ipv4);
    EXPECT_EQ(ipv4->kind, url::Host::Kind::ipv4);
    EXPECT_EQ(ipv4->ipv4.address, 0xC0A80001u);

    auto opaque = url::parse_host("0xffffffff", true);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->kind, url::Host::Kind::opaque);
    EXPECT_EQ(opaque->serialize(), "0xffffffff");

    auto encoded = url::parse_host("fa\xC3\x9F.example", true);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->serialize(), "fa%C3%9F.example");

    auto ipv6 = url::parse_host("[2001:db8::ff00:42:8329]");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->ipv6.pieces[0], 0x2001);
    EXPECT_EQ(ipv6->ipv6.pieces[7], 0x8329);

    EXPECT_FALSE(url::parse_host("09"));
    EXPECT_FALSE(url::parse_host("example.255"));
    EXPECT_FALSE(url::parse_host("example^example"));
    EXPECT_FALSE(url::parse_host(""));
    auto empty = url::parse_host("", true);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind, url::Host::Kind::empty);
}

TEST(UrlHosts, DomainToAscii) {
    EXPECT_EQ(url::domain_to_ascii("Example.COM").value_or("fail"), "example.com");
    EXPECT_EQ(url::domain_to_ascii("\xE2\x98\x95.example").value_or("fail"), "xn--53h.example");
    EXPECT_EQ(url::domain_to_ascii("-x.\xC3\x9F").value_or("fail"), "-x.xn--zca");
    // Without the STD3 rules "=" and "_" are valid code points of a label.
    EXPECT_EQ(url::domain_to_ascii("a=\xC3\xA9.com").value_or("fail"), "xn--a=-cja.com");
    EXPECT_EQ(url::domain_to_ascii("a_\xC3\xA9.com").value_or("fail"), "xn--a_-cja.com");
    // Capital sharp s maps to the small one, which non-transitional processing keeps.
    EXPECT_EQ(url::domain_to_ascii("FA\xE1\xBA\x9E.de").value_or("fail"), "xn--fa-hia.de");
    // Not a valid A-label, but an ASCII domain is only lower-cased.
    EXPECT_EQ(url::domain_to_ascii("xn--a").value_or("fail"), "xn--a");

    // beStrict adds the STD3 rules, the hyphen rules and the DNS lengths.
    EXPECT_EQ(url::domain_to_ascii("B\xC3\xBC"
                                   "cher.de",
                                   true)
                  .value_or("fail"),
              "xn--bcher-kva.de");
    EXPECT_FALSE(url::domain_to_ascii("-x.example", true));
    EXPECT_FALSE(url::domain_to_ascii("a_b.example", true));
    EXPECT_FALSE(url::domain_to_ascii(std::string(64, 'a') + ".example", true));
    EXPECT_FALSE(url::domain_to_ascii("a..example", true));
    EXPECT_FALSE(url::domain_to_ascii("ab--c.example", true));
    EXPECT_FALSE(url::domain_to_ascii("\xE2\x89\xA0.example", true));
    EXPECT_EQ(url::domain_to_ascii("example.com.", true).value_or("fail"), "example.com.");
}

TEST(UrlParts, PortsAndDefaults) {
    auto explicit_default = url::parse("https://example.com:443/");
    ASSERT_TRUE(explicit_default);
    EXPECT_FALSE(explicit_default->port());
    EXPECT_EQ(explicit_default->port_or_default(), 443);
    EXPECT_EQ(explicit_default->href(), "https://example.com/");

    auto other = url::parse("http://example.com:00080/");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->port());
    EXPECT_EQ(other->port_or_default(), 80);

    auto custom = url::parse("wss://example.com:8443");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->port(), 8443);
    EXPECT_EQ(custom->host_text(), "example.com:8443");

    auto none = url::parse("app://localhost/index.html");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->port_or_default());
    EXPECT_FALSE(none->is_special());
}

TEST(UrlParts, Origins) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://Example.com:443/a?b#c", "https://example.com"},
        {"http://127.0.0.1:1430/index.html", "http://127.0.0.1:1430"},
        {"wss://[::1]:9000/socket", "wss://[::1]:9000"},
        {"blob:https://example.com:8443/uuid", "https://example.com:8443"},
        {"blob:data:text/plain,x", "null"},
        {"file:///C:/Users/me/page.html", "null"},
        {"app://localhost/index.html", "null"},
        {"about:blank", "null"},
    };
    for (const auto& [input, origin] : cases) {
        auto u = url::parse(input);
        ASSERT_TRUE(u) << input;
        EXPECT_EQ(u->origin(), origin) << input;
    }
}

TEST(UrlParts, ComponentsOfAParsedUrl) {
    auto u = url::parse(
        "  HTTPS://us%65r:p@ss@Example.com/a/./b/../c%2e/\xC3\xA9?q=\"x\"&y='1'#fr ag\t\n ");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->username(), "us%65r");
    EXPECT_EQ(u->password(), "p%40ss");
    EXPECT_EQ(u->path_segments(), (std::vector<std::string>{"a", "c%2e", "%C3%A9"}));
    EXPECT_EQ(u->query(), "q=%22x%22&y=%271%27");
    EXPECT_EQ(u->fragment(), "fr%20ag");
    EXPECT_EQ(u->href(),
              "https://us%65r:p%40ss@example.com/a/c%2e/%C3%A9?q=%22x%22&y=%271%27#fr%20ag");
    EXPECT_EQ(u->href(true), "https://us%65r:p%40ss@example.com/a/c%2e/%C3%A9?q=%22x%22&y=%271%27");
    EXPECT_EQ(u->protocol(), "https:");
    EXPECT_EQ(u->search(), "?q=%22x%22&y=%271%27");
    EXPECT_EQ(u->hash(), "#fr%20ag");

    auto opaque = url::parse("mailto:Someone@Example.com?subject=hi");
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_EQ(opaque->pathname(), "Someone@Example.com");
    EXPECT_EQ(opaque->search(), "?subject=hi");
}

TEST(UrlParts, RelativeResolution) {
    auto base = url::parse("https://example.com/apps/brell/stable/latest.json?x#y");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"setup.exe", "https://example.com/apps/brell/stable/setup.exe"},
        {"../../other/", "https://example.com/apps/other/"},
        {"/root", "https://example.com/root"},
        {"//cdn.example.net/file", "https://cdn.example.net/file"},
        {"?v=2", "https://example.com/apps/brell/stable/latest.json?v=2"},
        {"#part", "https://example.com/apps/brell/stable/latest.json?x#part"},
        {"", "https://example.com/apps/brell/stable/latest.json?x"},
        {"\\\\other.example\\x", "https://other.example/x"},
        {"http://plain.example/", "http://plain.example/"},
    };
    for (const auto& [input, href] : cases) {
        auto u = url::parse(input, &*base);
        ASSERT_TRUE(u) << input << ": " << u.error();
        EXPECT_EQ(u->href(), href) << input;
    }
}

TEST(UrlParts, IllFormedUtf8BecomesReplacementCharacters) {
    auto u = url::parse("https://example.com/a\xFF\xC3(b?\xE2\x82");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->pathname(), "/a%EF%BF%BD%EF%BF%BD(b");
    EXPECT_EQ(u->search(), "?%EF%BF%BD");
}

}  // namespace
