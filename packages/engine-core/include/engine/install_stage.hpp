#pragma once
// The stages of one install as the install flow reports them to its caller.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace tovarine::engine {

// The installer is being downloaded: bytes received so far, and the size the server announced
// (none when it announced none).
struct Downloading {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    friend bool operator==(const Downloading&, const Downloading&) = default;
};

// The download is complete; the signature check starts.
struct Verifying {
    friend bool operator==(const Verifying&, const Verifying&) = default;
};

// The signature is good; the installer is about to run.
struct Installing {
    friend bool operator==(const Installing&, const Installing&) = default;
};

using InstallStage = std::variant<Downloading, Verifying, Installing>;

// Receives each stage by value. It may be called from any thread of the async runtime, must not
// fail, and the flow waits for it to return before it goes on.
using StageReporter = std::function<void(InstallStage)>;

}  // namespace tovarine::engine
