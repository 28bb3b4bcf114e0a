#pragma once
// The installer download: fetches the release's installer into <temp>/tovarine-setup, keeps every
// byte in memory as it writes the file, reports progress, and has the in-memory copy checked
// against the release's signature.

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/install_stage.hpp"
#include "engine/release.hpp"
#include "engine/runtime.hpp"
#include "platform/result.hpp"

namespace tovarine::engine {

// The largest installer the download takes: the whole installer is held in memory.
inline constexpr std::uint64_t kMaxInstallerBytes = std::uint64_t{4} << 30;  // 4 GiB

// How long a download may go without receiving a single byte, while it waits for the answer or in
// the middle of the body, before it fails with "Download failed: {err}".
inline constexpr std::chrono::seconds kDownloadStallLimit{30};

// The folder downloads go to: the system's temporary folder joined with "tovarine-setup".
std::string download_folder();

// Downloads `release.url` to <download folder>/<app id>-<version>-setup.exe, reporting Downloading
// stages and Verifying, and answers the path of the file once its signature checks out with the
// key. A failed check removes the file.
Task<Result<std::string>> download_installer(ReleaseInfo release, std::string app_id,
                                             std::string public_key, StageReporter reporter);

// For tests only; the program never calls it. Replaces the stall limit of later downloads.
void set_download_stall_limit_for_tests(std::chrono::seconds limit);

}  // namespace tovarine::engine
