#pragma once
// Runs a windowed program under test, waits for the message box it shows, reads it, presses its
// OK button as a user would, and waits for the program to end.

#include <windows.h>

#include <filesystem>
#include <string>

namespace webshell::test {

struct DialogRun {
    bool started = false;
    bool dialog_seen = false;
    std::string dialog_title;
    std::string dialog_text;
    bool ended = false;
    DWORD exit_code = 0;
    std::string output;  // standard output and standard error
};

// The program runs with TEMP and TMP set to `temp_folder`, in `working_folder` when one is given
// (else in the test's own).
DialogRun run_and_dismiss_dialog(const std::filesystem::path& program,
                                 const std::filesystem::path& temp_folder,
                                 const std::filesystem::path& working_folder = {});

// For a message box of the test's own process: the visible one, or null; the text it shows; and
// its OK button pressed as a user would.
HWND visible_dialog(DWORD process);
std::string dialog_text(HWND dialog);
void press_ok(HWND dialog);

// A new empty folder under the test's own temporary folder.
std::filesystem::path fresh_folder(std::wstring_view name);

}  // namespace webshell::test
