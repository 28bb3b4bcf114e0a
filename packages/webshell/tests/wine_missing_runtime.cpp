// The shell with the compiled-in WebView2 loader on a system without the WebView2 runtime (Wine has
// none): the user is told in plain words, the start-up ends with exit code 101, and the loader's
// copy is gone again.

#include <gtest/gtest.h>

#include "support/windows/dialog_run.hpp"

namespace {

TEST(MissingRuntime, TellsTheUserAndEndsWith101) {
    auto temp = webshell::test::fresh_folder(L"missing-runtime");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto program = std::filesystem::path(self).parent_path() / WEBSHELL_FIXTURE_APP;
    auto run = webshell::test::run_and_dismiss_dialog(program, temp);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.dialog_seen) << run.output;
    EXPECT_NE(run.dialog_text.find("Microsoft Edge WebView2 Runtime"), std::string::npos)
        << run.dialog_text;
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 101u) << run.output;
    EXPECT_NE(run.output.find("The Microsoft Edge WebView2 Runtime is not installed"),
              std::string::npos)
        << run.output;
    // Nothing is left in the temporary folder: the loader's copy and its folder are removed.
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    std::filesystem::remove_all(temp);
}

}  // namespace
