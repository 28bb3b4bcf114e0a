// The install lock on Linux: one holder among all of the user's processes, given up when its
// holder lets it go or ends.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.hpp"
#include "platform/install_lock.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

class InstallLockTest : public testing::SandboxTest {
  protected:
    void SetUp() override {
        testing::SandboxTest::SetUp();
        env.set("XDG_CACHE_HOME", temp / "cache");
    }

    // What another process of the user gets: "taken" (and it ends holding the lock), "held" or
    // "failed".
    static std::string in_another_process() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto lock = InstallLock::try_take();
            ::_exit(!lock ? 2 : *lock ? 0 : 1);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "lost";
        const char* answers[] = {"taken", "held", "failed"};
        return WEXITSTATUS(status) <= 2 ? answers[WEXITSTATUS(status)] : "lost";
    }
};

TEST_F(InstallLockTest, OneHolderAmongTheUsersProcesses) {
    auto first = InstallLock::try_take();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(in_another_process(), "held");
    // In the same process too.
    auto again = InstallLock::try_take();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->has_value());
    // The file is the user's alone, in the program's folder of its own.
    struct stat st {};
    ASSERT_EQ(::lstat((temp / "cache/tovarine-setup/install.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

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

TEST_F(InstallLockTest, ALinkOrAFifoInTheFilesPlaceIsRefused) {
    ASSERT_TRUE(private_folder("tovarine-setup"));
    const std::string lock = temp / "cache/tovarine-setup/install.lock";
    write(temp / "victim", "the user's own file");
    ASSERT_EQ(::symlink((temp / "victim").c_str(), lock.c_str()), 0);
    EXPECT_FALSE(InstallLock::try_take());
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_EQ(InstallLock::try_take(), fail(std::string(not_a_file_text)));
    EXPECT_EQ(read_file(temp / "victim"), "the user's own file");
}

}  // namespace
}  // namespace tovarine::platform
