#pragma once
// One install or repair of the product, end to end: read the release feed, download and verify the
// installer, run it silently, remove the download and look the product up again.

#include <string>

#include "engine/install_stage.hpp"
#include "engine/release.hpp"
#include "engine/runtime.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

namespace tovarine::engine {

// The app id that names the download file ("brell-<version>-setup.exe").
inline constexpr std::string_view product_app_id = "brell";

// Installs the feed's current release and answers the version the product's uninstall entry names
// afterwards (empty when it names none), or the failure's text. Reports Downloading, Verifying and
// Installing through `reporter` as the work goes on. Runs on the worker pool; the download's file
// work, the installer run and the removal run on the blocking pool. `installer_started` (when
// given) is told the installer's identity once it has started, before it is waited for, on the
// blocking pool's thread that started it.
Task<Result<std::string>> install_latest(ReleaseSource source, StageReporter reporter,
                                         platform::ProcessStarted installer_started = {});

}  // namespace tovarine::engine
