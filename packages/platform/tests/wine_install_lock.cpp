// The install lock on Windows: one holder among all of the user's processes, whatever their
// temporary folders, given up when its holder lets it go or ends, unless the installer its holder
// started still runs.

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/install_lock.hpp"
#include "platform/process.hpp"
#include "platform/wide.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

// What the other process does: takes the lock, and answers with its exit code (0 taken, 1 held,
// 2 failed). With TOVARINE_TEST_RECORD ("<id> <start>") it records that process as the
// installer it started and is ended there and then, without letting go, as a killed window is.
TEST(InstallLockOther, DISABLED_TakesTheLock) {
    auto lock = InstallLock::try_take();
    if (lock && *lock) {
        if (auto record = env_var("TOVARINE_TEST_RECORD")) {
            ProcessIdentity installer;
            installer.id = static_cast<std::uint32_t>(std::stoul(*record));
            installer.start = std::stoull(record->substr(record->find(' ') + 1));
            if (!(*lock)->record_installer(installer)) std::exit(3);
            ::TerminateProcess(::GetCurrentProcess(), 9);
        }
    }
    std::exit(!lock ? 2 : *lock ? 0 : 1);
}

// A process that runs until it is ended.
TEST(InstallLockOther, DISABLED_Waits) {
    ::Sleep(INFINITE);
}

std::wstring self() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

PROCESS_INFORMATION start_self(const std::wstring& test) {
    std::wstring command = L"\"" + self() + L"\" --gtest_filter=InstallLockOther." + test +
                           L" --gtest_also_run_disabled_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(::CreateProcessW(self().c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, nullptr, &startup, &process));
    return process;
}

class InstallLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.unset("TOVARINE_TEST_RECORD");
        mine();
    }

    // This process's temporary folder.
    void mine() {
        (void)create_folders(temp / "mine");
        env.set("TMP", temp / "mine");
        env.set("TEMP", temp / "mine");
    }

    // What another process of the user gets, one whose temporary folder is not this one's:
    // "taken" (and it ends holding the lock), "held", "failed", or "killed" once it has recorded
    // `installer`.
    std::string in_another_process(const ProcessIdentity* installer = nullptr) {
        (void)create_folders(temp / "other");
        env.set("TMP", temp / "other");
        env.set("TEMP", temp / "other");
        if (installer)
            env.set("TOVARINE_TEST_RECORD",
                    std::to_string(installer->id) + " " + std::to_string(installer->start));
        const PROCESS_INFORMATION process = start_self(L"DISABLED_TakesTheLock");
        env.unset("TOVARINE_TEST_RECORD");
        mine();
        if (!process.hProcess) return "not started";
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 99;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        const char* answers[] = {"taken", "held", "failed"};
        if (code == 9) return "killed";
        return code <= 2 ? answers[code] : "lost";
    }

    static std::string lock_file() {
        PWSTR path = nullptr;
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
        const std::string folder = path ? from_wide(path) : "";
        ::CoTaskMemFree(path);
        return folder + "\\tovarine-setup\\install.lock";
    }

    testing::TempFolder temp;
    testing::EnvGuard env;
};

TEST_F(InstallLockTest, OneHolderAmongTheUsersProcessesWhateverTheirTemporaryFolders) {
    auto first = InstallLock::try_take();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(in_another_process(), "held");
    auto again = InstallLock::try_take();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->has_value());
    // In the user's local application data, not in either temporary folder.
    EXPECT_TRUE(is_file(lock_file())) << lock_file();
    EXPECT_FALSE(is_folder(temp / "mine\\tovarine-setup"));
    EXPECT_FALSE(is_folder(temp / "other\\tovarine-setup"));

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

// The window that held the lock was ended while its installer ran; the installer is recorded.
TEST_F(InstallLockTest, AnInstallerThatRunsOnHoldsTheLockAfterItsWindowEnded) {
    const PROCESS_INFORMATION installer = start_self(L"DISABLED_Waits");
    ASSERT_TRUE(installer.hProcess);
    const auto identity = identify_process(installer.dwProcessId);
    ASSERT_TRUE(identity);
    EXPECT_TRUE(is_running(*identity));

    // The same id, started at another time: a process that ran before under that id.
    ProcessIdentity earlier = *identity;
    earlier.start -= 1;
    EXPECT_EQ(in_another_process(&earlier), "killed");
    EXPECT_EQ(in_another_process(), "taken");

    EXPECT_EQ(in_another_process(&*identity), "killed");
    EXPECT_EQ(in_another_process(), "held");
    auto here = InstallLock::try_take();
    ASSERT_TRUE(here) << here.error();
    EXPECT_FALSE(here->has_value());

    // Ended, while this process still holds a handle of it: ended all the same.
    ::TerminateProcess(installer.hProcess, 1);
    ::WaitForSingleObject(installer.hProcess, INFINITE);
    EXPECT_FALSE(is_running(*identity));
    EXPECT_EQ(in_another_process(), "taken");
    ::CloseHandle(installer.hThread);
    ::CloseHandle(installer.hProcess);
    EXPECT_EQ(read_file(lock_file()), "");
}

}  // namespace
}  // namespace tovarine::platform
