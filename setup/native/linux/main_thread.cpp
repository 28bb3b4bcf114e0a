#include "main_thread.hpp"

#include "platform/process.hpp"

namespace tovarine::setup {

// The main thread is named by the system after the program, and a stack overflow ends the process
// with SIGSEGV. The process is closed to the user's other processes from here to its end: no
// descriptor opened on it before the download can reach the installer's bytes later.
void prepare_main_thread() {
    platform::protect_process();
}

}  // namespace tovarine::setup
