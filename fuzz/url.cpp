// The URL parser. The first byte picks the entry point (its value modulo 5, so the letters below
// name them in seeds):
//   U  parse the rest without a base
//   B  parse the rest's first part against its second (parts split at a NUL byte)
//   H  the host parser, special-scheme rules
//   D  domain to ASCII
//   O  the host parser, opaque-host rules
// Every URL that parses must parse again from its serialisation to the same serialisation, and
// every host and domain likewise.

#include "url/url.hpp"

#include <cstdint>

#include "fuzz_support.hpp"

namespace url = tovarine::url;
using tovarine::fuzz::check;

namespace {

void check_url(const url::Url& parsed) {
    const std::string href = parsed.href();
    const auto again = url::parse(href);
    check(again.has_value(), "a serialised URL parses again", again ? "" : again.error(), href);
    check(again->href() == href, "a serialised URL reparses to the same serialisation",
          again->href(), href);
    // Every other serialisation is taken from the same record; they must not fail either.
    check(again->origin() == parsed.origin(), "the origin stays", again->origin(), parsed.origin());
    (void)parsed.protocol();
    (void)parsed.host_text();
    (void)parsed.hostname();
    (void)parsed.pathname();
    (void)parsed.search();
    (void)parsed.hash();
    (void)parsed.port_or_default();
    (void)parsed.href(/*exclude_fragment=*/true);
}

void check_host(std::string_view input, bool opaque) {
    const auto host = url::parse_host(input, opaque);
    if (!host) return;
    const std::string text = host->serialize();
    const auto again = url::parse_host(text, opaque);
    check(again.has_value(), "a serialised host parses again", again ? "" : again.error(), text);
    check(again->serialize() == text, "a serialised host reparses to itself", again->serialize(),
          text);
    check(again->kind == host->kind, "a serialised host keeps its kind", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = tovarine::fuzz::text_of(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0: {  // U
            if (const auto parsed = url::parse(rest)) check_url(*parsed);
            break;
        }
        case 1: {  // B
            const auto parts = tovarine::fuzz::split_parts(rest, 2);
            const auto base = url::parse(parts.size() > 1 ? parts[1] : std::string_view());
            if (!base) break;
            check_url(*base);
            if (const auto parsed = url::parse(parts[0], &*base)) check_url(*parsed);
            break;
        }
        case 2:  // H
            check_host(rest, false);
            break;
        case 3: {  // D
            const auto ascii = url::domain_to_ascii(rest);
            if (!ascii) break;
            const auto again = url::domain_to_ascii(*ascii);
            check(again.has_value(), "an ASCII domain stays valid", again ? "" : again.error(),
                  *ascii);
            check(*again == *ascii, "domain to ASCII of an ASCII domain is itself", *again, *ascii);
            break;
        }
        case 4:  // O
            check_host(rest, true);
            break;
    }
    return 0;
}
