#pragma once
// A parser of the WHATWG URL Standard: parsing with and without a base, special and non-special
// schemes, hosts (domains through domain-to-ASCII, IPv4, IPv6, opaque hosts) and serialisation.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovarine::url {

struct Ipv4 {
    std::uint32_t address = 0;
};
struct Ipv6 {
    std::uint16_t pieces[8] = {};
};
// A host: a domain (ASCII after domain-to-ASCII), an IPv4 or IPv6 address, an opaque host (for
// non-special schemes) or the empty host.
struct Host {
    enum class Kind { domain, ipv4, ipv6, opaque, empty };
    Kind kind = Kind::empty;
    std::string text;  // domain / opaque text
    Ipv4 ipv4;
    Ipv6 ipv6;

    // The host serializer: "127.0.0.1", "[::1]", "example.com".
    std::string serialize() const;
};

class Url {
  public:
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    const std::optional<Host>& host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }
    // The port, or the scheme's default port when the URL has none.
    std::optional<std::uint16_t> port_or_default() const;
    bool has_opaque_path() const { return opaque_path_; }
    const std::vector<std::string>& path_segments() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool is_special() const;

    // Serialisations as the Standard's API names them.
    std::string href(bool exclude_fragment = false) const;
    std::string protocol() const;   // "https:"
    std::string host_text() const;  // host serialised with ":port" when there is a port
    std::string hostname() const;   // host serialised, "" when none
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;
    // The origin's serialisation: "https://example.com:8443", or "null" for an opaque origin.
    std::string origin() const;

  private:
    friend class Parser;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::vector<std::string> path_;  // for an opaque path: one element
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Parses `input` against an optional base. A failure carries a short English description
// ("relative URL without a base", "invalid domain character", ...).
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// The host parser on its own (special-scheme rules unless `is_opaque`).
std::expected<Host, std::string> parse_host(std::string_view input, bool is_opaque = false);

// Domain to ASCII as the Standard defines it (UTS #46 through libidn2, beStrict false).
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain,
                                                        bool be_strict = false);

}  // namespace tovarine::url
