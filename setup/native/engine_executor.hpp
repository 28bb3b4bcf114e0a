#pragma once
// The shell's tasks on the engine's runtime: page requests and program commands share the engine's
// worker threads, so the program runs one pool of workers, not two.

#include <memory>

#include "webshell/app.hpp"

namespace tovarine::setup {

// The engine's worker pool (created on first use) as the shell's executor.
std::shared_ptr<webshell::Executor> engine_executor();

}  // namespace tovarine::setup
