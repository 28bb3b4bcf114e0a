// The compiled-in root certificates: the build stores them compressed, and the program must get
// back exactly the text of the files they were made from, in the same order.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "release/builtin_roots.hpp"

namespace tovarine::engine {
namespace {

std::string read_trimmed(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto blank = " \t\r\n";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

TEST(BuiltinRoots, ExpandToTheMozillaSetThenTheExtraRoot) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/share/ca-certificates/mozilla")) {
        if (entry.path().extension() == ".crt") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 100u);
    const std::string extra = TOVARINE_EXTRA_CA_FILE_FOR_TESTS;
    if (!extra.empty()) files.emplace_back(extra);

    std::string expected;
    for (const auto& file : files) expected += read_trimmed(file) + "\n";

    const auto roots = detail::builtin_roots_pem();
    ASSERT_EQ(roots.size(), expected.size());
    EXPECT_TRUE(roots == expected);
    // Expanded once: later calls see the same text.
    EXPECT_EQ(detail::builtin_roots_pem().data(), roots.data());
}

}  // namespace
}  // namespace tovarine::engine
