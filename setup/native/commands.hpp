#pragma once
// The wizard page's commands: the quick ones answered on the main thread, the slow ones (the folder
// picker and the install) started as tasks on the engine's runtime.

#include "webshell/invoke.hpp"

namespace tovarine::setup {

// Takes the call when its name is one of the wizard's commands (names are matched exactly) and
// answers it now or from a task; returns false for any other name so the shell answers "not found".
bool handle_command(webshell::Invocation& call);

}  // namespace tovarine::setup
