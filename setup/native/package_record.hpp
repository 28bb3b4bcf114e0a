#pragma once
// The package facts of the application, with its version as a semantic version.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tovarine::setup {

// MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], as Semantic Versioning 2.0.0 writes it.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::vector<std::string> build_metadata;

    std::string to_string() const;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// A failure names what was wrong and where.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageRecord {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

}  // namespace tovarine::setup
