// The harness that runs a windowed program under test and dismisses its dialog. A program that
// crashes ends the run at once, as a failure of its own with the crash's exception code and its
// output: it neither holds the suite up nor leaves the harness unable to clean up. (The suite's
// Wine prefix starts no crash debugger: Wine's own inherits the crashing program's handles, the
// output file among them, and does not always finish.)

#include <gtest/gtest.h>

#include "support/windows/dialog_run.hpp"

namespace {

TEST(DialogRun, AProgramThatCrashesEndsTheRunAtOnce) {
    auto temp = webshell::test::fresh_folder(L"crashing-app");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto program = std::filesystem::path(self).parent_path() / WEBSHELL_CRASHING_APP;
    auto run = webshell::test::run_and_dismiss_dialog(program, temp);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.dialog_seen);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) << run.output;
    EXPECT_NE(run.output.find("about to read through a null pointer"), std::string::npos)
        << run.output;
    std::filesystem::remove_all(temp);
}

}  // namespace
