// Runs the main thread's start-up, then overflows the main thread's stack. Its standard error goes
// to the file named by its argument, where the test reads the report.

#include <windows.h>

#include "main_thread.hpp"

namespace {

volatile int sink = 0;

[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    sink = sink + frame[0];
    return recurse(depth + 1) + frame[0];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HANDLE report = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (report == INVALID_HANDLE_VALUE) return 3;
    SetStdHandle(STD_ERROR_HANDLE, report);
    tovarine::setup::prepare_main_thread();
    return recurse(0);
}
