// The install lock on Windows: one holder among all of the user's processes, given up when its
// holder lets it go or ends.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/files.hpp"
#include "platform/install_lock.hpp"
#include "platform/wide.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

// What the other process does: takes the lock, and answers with its exit code (0 taken, 1 held,
// 2 failed).
TEST(InstallLockOther, DISABLED_TakesTheLock) {
    auto lock = InstallLock::try_take();
    std::exit(!lock ? 2 : *lock ? 0 : 1);
}

class InstallLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lock's folder in a temporary folder of the test's own; the other process has it too.
        env.set("TMP", temp.path());
        env.set("TEMP", temp.path());
    }

    // What another process of the user gets: "taken" (and it ends holding the lock), "held" or
    // "failed".
    static std::string in_another_process() {
        std::wstring self(32768, L'\0');
        self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        std::wstring command = L"\"" + self +
                               L"\" --gtest_filter=InstallLockOther.DISABLED_TakesTheLock "
                               L"--gtest_also_run_disabled_tests";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process))
            return "not started";
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 99;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        const char* answers[] = {"taken", "held", "failed"};
        return code <= 2 ? answers[code] : "lost";
    }

    testing::TempFolder temp;
    testing::EnvGuard env;
};

TEST_F(InstallLockTest, OneHolderAmongTheUsersProcesses) {
    auto first = InstallLock::try_take();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(in_another_process(), "held");
    auto again = InstallLock::try_take();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->has_value());
    EXPECT_TRUE(is_file(temp / "tovarine-setup\\install.lock"));

    // Moved to another object, it stays held; let go, another process takes it, and gives it up
    // by ending.
    std::optional<InstallLock> moved(std::move(**first));
    first->reset();
    EXPECT_EQ(in_another_process(), "held");
    moved.reset();
    EXPECT_EQ(in_another_process(), "taken");
    auto last = InstallLock::try_take();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->has_value());
}

}  // namespace
}  // namespace tovarine::platform
