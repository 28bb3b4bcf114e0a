// The parser against the URL Standard's shared test data (tests/data, copied unchanged from the
// web-platform-tests): urltestdata.json (parsing and every serialisation) and toascii.json
// (domain to ASCII, through the host parser of a special URL).
//
// Cases that this parser is known to answer differently are listed below with the reason; every
// other case must pass.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.hpp"

namespace {

namespace url = tovarine::url;
using nlohmann::json;

// libidn2 2.3.3 carries an older UTS #46 mapping table than the test data expects; these code
// points changed status in later Unicode versions and libidn2 still refuses them.
const std::map<std::string, std::string> known_toascii_differences = {
    {"look\u180Eout.net", "U+180E is ignored in current tables, disallowed in libidn2's"},
    {"look\u206Bout.net", "U+206B is ignored in current tables, disallowed in libidn2's"},
    {"\u04C0.com", "U+04C0 maps to U+04CF in current tables, disallowed in libidn2's"},
    {"\U0002F868.com", "U+2F868 maps to U+36FC in current tables, disallowed in libidn2's"},
    {"\u2183.com", "U+2183 maps to U+2184 in current tables, disallowed in libidn2's"},
};

// Input (followed by a line break and the base when there is one) -> why it differs. None now.
const std::map<std::string, std::string> known_url_differences = {};

json load(const char* name) {
    const char* source = std::getenv("TOVARINE_SOURCE_DIR");
    const auto dir = source ? std::filesystem::path(source) / "packages/url/tests/data"
                            : std::filesystem::path(__FILE__).parent_path() / "data";
    const auto path = dir / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return json::parse(in);
}

std::string port_text(const url::Url& u) {
    return u.port() ? std::to_string(*u.port()) : std::string();
}

// Compares a parse against one expectation; returns the first mismatch, or "" when all match.
std::string mismatch(const std::expected<url::Url, std::string>& got, const json& want) {
    if (want.value("failure", false))
        return got ? "parsed as " + got->href() + ", expected failure" : "";
    if (!got)
        return "failed with \"" + got.error() + "\", expected " + want["href"].get<std::string>();
    const url::Url& u = *got;
    const std::pair<const char*, std::string> fields[] = {
        {"href", u.href()},         {"protocol", u.protocol()}, {"username", u.username()},
        {"password", u.password()}, {"host", u.host_text()},    {"hostname", u.hostname()},
        {"port", port_text(u)},     {"pathname", u.pathname()}, {"search", u.search()},
        {"hash", u.hash()},         {"origin", u.origin()},
    };
    for (const auto& [name, value] : fields) {
        if (!want.contains(name)) continue;
        const auto expected = want[name].get<std::string>();
        if (value != expected)
            return std::string(name) + " is \"" + value + "\", expected \"" + expected + "\"";
    }
    return "";
}

TEST(WptUrlTestData, EveryCasePassesExceptTheListedOnes) {
    const json cases = load("urltestdata.json");
    int total = 0, passed = 0, excepted = 0;
    for (const auto& c : cases) {
        if (!c.is_object()) continue;  // comments
        ++total;
        const std::string input = c["input"];
        const bool has_base = c["base"].is_string();
        const std::string key = has_base ? input + "\n" + c["base"].get<std::string>() : input;

        std::expected<url::Url, std::string> got;
        if (has_base) {
            auto base = url::parse(c["base"].get<std::string>());
            got = base ? url::parse(input, &*base)
                       : std::unexpected(std::string("base does not parse"));
        } else {
            got = url::parse(input);
        }
        const std::string problem = mismatch(got, c);
        if (problem.empty()) {
            ++passed;
            if (known_url_differences.contains(key))
                std::printf("listed difference now passes: %s\n", input.c_str());
        } else if (known_url_differences.contains(key)) {
            ++excepted;
        } else {
            ADD_FAILURE() << "input \"" << input << "\""
                          << (has_base ? " base \"" + c["base"].get<std::string>() + "\"" : "")
                          << ": " << problem;
        }
    }
    std::printf("urltestdata.json: %d of %d cases pass, %d listed differences\n", passed, total,
                excepted);
    EXPECT_GT(total, 800);
}

TEST(WptToAscii, EveryCasePassesExceptTheListedOnes) {
    const json cases = load("toascii.json");
    int total = 0, passed = 0, excepted = 0;
    for (const auto& c : cases) {
        if (!c.is_object()) continue;
        ++total;
        const std::string input = c["input"];
        // The wpt harness runs each case through the host of a special URL.
        auto got = url::parse("https://" + input + "/x");
        std::string problem;
        if (c["output"].is_null()) {
            if (got) problem = "gave host " + got->hostname() + ", expected failure";
        } else {
            const std::string want = c["output"];
            if (!got) {
                problem = "failed with \"" + got.error() + "\", expected " + want;
            } else if (got->hostname() != want) {
                problem = "gave " + got->hostname() + ", expected " + want;
            } else if (got->pathname() != "/x") {
                problem = "path is " + got->pathname();
            }
        }
        if (problem.empty()) {
            ++passed;
            if (known_toascii_differences.contains(input))
                std::printf("listed difference now passes: %s\n", input.c_str());
        } else if (known_toascii_differences.contains(input)) {
            ++excepted;
        } else {
            ADD_FAILURE() << "input \"" << input << "\": " << problem;
        }
    }
    std::printf("toascii.json: %d of %d cases pass, %d listed differences\n", passed, total,
                excepted);
    EXPECT_GT(total, 80);
}

}  // namespace
