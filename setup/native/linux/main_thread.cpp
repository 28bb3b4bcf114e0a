#include "main_thread.hpp"

namespace tovarine::setup {

// The main thread is named by the system after the program, and a stack overflow ends the process
// with SIGSEGV; nothing to prepare.
void prepare_main_thread() {}

}  // namespace tovarine::setup
