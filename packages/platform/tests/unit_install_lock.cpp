// The install lock on Linux: one holder among all of the user's processes, wherever their cache
// folders are, given up when its holder lets it go or ends.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/install_lock.hpp"
#include "platform/registry.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

class InstallLockTest : public testing::SandboxTest {
  protected:
    void SetUp() override {
        testing::SandboxTest::SetUp();
        env.set("XDG_CACHE_HOME", temp / "cache");
        env.set("TMPDIR", temp.path());
    }

    // What another process of the user gets, one whose cache and temporary folders are not this
    // one's: "taken" (and it ends holding the lock), "held" or "failed".
    std::string in_another_process() const {
        const std::string cache = temp / "other cache";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            ::setenv("TMPDIR", cache.c_str(), 1);
            auto lock = InstallLock::try_take();
            ::_exit(!lock ? 2 : *lock ? 0 : 1);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "lost";
        const char* answers[] = {"taken", "held", "failed"};
        return WEXITSTATUS(status) <= 2 ? answers[WEXITSTATUS(status)] : "lost";
    }

    std::string lock_file() const { return uninstall_store_folder() + "/install.lock"; }
};

TEST_F(InstallLockTest, OneHolderAmongTheUsersProcessesWhateverTheirCacheFolders) {
    auto first = InstallLock::try_take();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(in_another_process(), "held");
    // In the same process too.
    auto again = InstallLock::try_take();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->has_value());
    // The file is the user's alone, in the uninstall store's folder, made the user's alone too;
    // nothing of the lock is in either cache folder.
    struct stat st {};
    ASSERT_EQ(::lstat(lock_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& folder : {temp / "config/tovarine", uninstall_store_folder()}) {
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "cache/tovarine-setup"));
    EXPECT_FALSE(std::filesystem::exists(temp / "other cache/tovarine-setup"));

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
    ASSERT_TRUE(create_folders(uninstall_store_folder()));
    write(temp / "victim", "the user's own file");
    ASSERT_EQ(::symlink((temp / "victim").c_str(), lock_file().c_str()), 0);
    EXPECT_FALSE(InstallLock::try_take());
    ASSERT_EQ(::unlink(lock_file().c_str()), 0);
    ASSERT_EQ(::mkfifo(lock_file().c_str(), 0600), 0);
    EXPECT_EQ(InstallLock::try_take(), fail(std::string(not_a_file_text)));
    EXPECT_EQ(read_file(temp / "victim"), "the user's own file");
}

TEST_F(InstallLockTest, AConfigFolderThatIsNoFullPathIsRefused) {
    // Found from the current folder, it would be another lock in each.
    env.set("XDG_CONFIG_HOME", "config");
    env.set("HOME", "home");
    EXPECT_EQ(InstallLock::try_take(),
              fail(std::string("The folder home/.config is not a full path, so the program keeps "
                               "none of its files in it.")));
}

}  // namespace
}  // namespace tovarine::platform
