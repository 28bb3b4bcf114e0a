// The compiled-in notices text: its form, and that it names what this build ships.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tovarine::setup {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

TEST(Notices, TitleCountPackageListAndOneSectionPerLicenceText) {
    const std::string text = notices_text();
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_TRUE(platform::is_unicode(text));

    const auto lines = lines_of(text);
    ASSERT_GT(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Tovarine Setup: third-party notices");
    EXPECT_EQ(lines[1], "");
    EXPECT_FALSE(lines[2].empty());
    EXPECT_FALSE(lines[3].empty());
    EXPECT_EQ(lines[4], "");
    ASSERT_TRUE(lines[5].ends_with(" packages")) << lines[5];
    const std::size_t count = std::stoul(lines[5]);
    EXPECT_EQ(lines[6], "");

    // One indented line per package: name, version and licence in parentheses.
    std::set<std::string> names;
    for (std::size_t i = 7; i < 7 + count; ++i) {
        ASSERT_LT(i, lines.size());
        EXPECT_TRUE(lines[i].starts_with("  ") && lines[i].ends_with(")")) << lines[i];
        names.insert(lines[i].substr(2, lines[i].find(' ', 2) - 2));
    }
    // Then the sections, each opened by a rule of 100 equals signs and a blank line, and every
    // package named in exactly one of them.
    const std::string rule(100, '=');
    ASSERT_EQ(lines.at(7 + count), rule);
    std::size_t sections = 0;
    std::size_t named = 0;
    for (std::size_t i = 7 + count; i < lines.size(); ++i) {
        if (lines[i] != rule) continue;
        ++sections;
        ASSERT_EQ(lines.at(i + 1), "");
        for (std::size_t j = i + 2; j < lines.size() && !lines[j].empty(); ++j) {
            EXPECT_TRUE(names.contains(lines[j].substr(0, lines[j].find(' ')))) << lines[j];
            ++named;
        }
    }
    EXPECT_EQ(named, count);
    EXPECT_GE(sections, 2u);
    EXPECT_LE(sections, count);

    // The page's packages and the native libraries the program links.
    for (const char* shipped :
         {"preact", "lucide-preact", "@fontsource-variable/manrope", "libcurl4", "libsodium23",
          "libwebkit2gtk-4.1-0", "nlohmann-json3-dev", "libasio-dev", "ca-certificates"}) {
        EXPECT_TRUE(names.contains(shipped)) << shipped;
    }
    // Nothing only the build or the tests use.
    for (const char* unshipped :
         {"vite", "vitest", "typescript", "googletest", "playwright-core"}) {
        EXPECT_FALSE(names.contains(unshipped)) << unshipped;
    }
}

// The program holds the text compressed; expanded, it is the build's text file byte for byte, on
// every call.
TEST(Notices, ExpandsToTheBuildsTextFile) {
    const auto made = platform::read_file(TOVARINE_NOTICES_TEXT_FILE);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(notices_text(), *made);
    EXPECT_EQ(notices_text(), *made);
}

}  // namespace
}  // namespace tovarine::setup
