#pragma once
// The start-up hook: shows the window "main", which the shell creates hidden.

#include "platform/result.hpp"
#include "webshell/app.hpp"

namespace tovarine::setup {

// Called once by the shell when its event loop starts, after the configured windows exist. Shows
// the window of web view "main" when that window is a web-view window; does nothing otherwise.
// Always succeeds: a failed show is dropped, since nothing better can be done at that point.
Result<void> setup_hook(webshell::Application& app);

}  // namespace tovarine::setup
