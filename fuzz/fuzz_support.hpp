#pragma once
// Small helpers shared by the fuzz targets.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tovarine::fuzz {

// The input as text.
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with both sides shown when a property does not hold; libFuzzer keeps the input.
inline void check(bool holds, std::string_view what, std::string_view got = {},
                  std::string_view want = {}) {
    if (holds) return;
    std::fprintf(stderr, "property failed: %.*s\n  got:  \"%.*s\"\n  want: \"%.*s\"\n",
                 static_cast<int>(what.size()), what.data(), static_cast<int>(got.size()),
                 got.data(), static_cast<int>(want.size()), want.data());
    std::abort();
}

// The input's parts between NUL bytes, at most `parts` of them (the last one keeps any further
// NULs).
inline std::vector<std::string_view> split_parts(std::string_view text, std::size_t parts) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        const auto end = text.find('\0');
        if (end == std::string_view::npos) break;
        out.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    out.push_back(text);
    return out;
}

}  // namespace tovarine::fuzz
