// The install lock on Linux: one holder among all of the user's processes, wherever their cache
// folders are, given up when its holder lets it go or ends, unless the installer its holder
// started still runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/install_lock.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

// A process of the test's own that runs until it is ended; its identity is one that runs.
class Sleeper {
  public:
    Sleeper() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    ~Sleeper() { end(); }
    ProcessIdentity identity() const {
        auto found = identify_process(static_cast<std::uint32_t>(pid_));
        EXPECT_TRUE(found.has_value());
        return found.value_or(ProcessIdentity{});
    }
    // Killed; `collect` false leaves it ended but not collected (its /proc entry stays).
    void end(bool collect = true) {
        if (pid_ <= 0) return;
        if (!killed_) ::kill(pid_, SIGKILL);
        killed_ = true;
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | (collect ? 0 : WNOWAIT));
        if (collect) pid_ = -1;
    }

  private:
    pid_t pid_;
    bool killed_ = false;
};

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

    // A window that takes the lock, starts an installer (`installer`) and is killed while it
    // runs: another process takes the lock, records the installer and ends without letting go.
    static void killed_during_install(const ProcessIdentity& installer) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto lock = InstallLock::try_take();
            if (!lock || !*lock || !(*lock)->record_installer(installer)) ::_exit(1);
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the holder could not record the installer";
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

// The window that held the lock was killed; the installer it started is recorded in the file.
TEST_F(InstallLockTest, AnInstallerThatRunsOnHoldsTheLockAfterItsWindowEnded) {
    Sleeper installer;
    killed_during_install(installer.identity());
    EXPECT_EQ(in_another_process(), "held");
    auto here = InstallLock::try_take();
    ASSERT_TRUE(here) << here.error();
    EXPECT_FALSE(here->has_value());
    // Ended, but not yet collected by its parent: ended all the same.
    installer.end(false);
    EXPECT_EQ(in_another_process(), "taken");
    installer.end();
    EXPECT_EQ(in_another_process(), "taken");
}

TEST_F(InstallLockTest, ARecordOfAnotherProcessWithTheSameIdDoesNotHold) {
    // The id of a process that runs now, as a process that ran before under that id would have
    // left it: started at another time, or the same ticks after another start of the system.
    Sleeper running;
    ProcessIdentity earlier = running.identity();
    earlier.start -= 1;
    ProcessIdentity other_boot = running.identity();
    other_boot.boot = "00000000-0000-0000-0000-000000000000";
    for (const auto& record : {earlier, other_boot}) {
        SCOPED_TRACE(record.start);
        killed_during_install(record);
        EXPECT_EQ(in_another_process(), "taken");
    }
}

TEST_F(InstallLockTest, AFileThatNamesNoInstallerWholeDoesNotHold) {
    Sleeper installer;
    killed_during_install(installer.identity());
    const std::string whole = read_file(lock_file()).value_or("");
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(in_another_process(), "held");

    // Every write cut short, and what no record is: garbage, more after the record, a file far
    // longer than a record that starts with one.
    std::vector<std::string> contents;
    for (std::size_t size = 0; size < whole.size(); ++size)
        contents.push_back(whole.substr(0, size));
    contents.push_back("garbage\n");
    contents.push_back(whole + "x");
    contents.push_back(whole + whole);
    contents.push_back(whole + std::string(std::size_t{1} << 20, '\n'));
    for (const auto& content : contents) {
        SCOPED_TRACE(content.size());
        write(lock_file(), content);
        EXPECT_EQ(in_another_process(), "taken");
    }
    write(lock_file(), whole);
    EXPECT_EQ(in_another_process(), "held");
}

TEST_F(InstallLockTest, LettingGoClearsAnInstallerThatHasEndedOnly) {
    Sleeper installer;
    {
        auto lock = InstallLock::try_take();
        ASSERT_TRUE(lock && *lock);
        ASSERT_TRUE((*lock)->record_installer(installer.identity()));
        EXPECT_EQ(in_another_process(), "held");
        // Its wait failed: the installer runs on after the lock was let go, and still holds it.
    }
    EXPECT_EQ(in_another_process(), "held");
    installer.end();
    {
        auto lock = InstallLock::try_take();
        ASSERT_TRUE(lock && *lock);
        // The stale record is gone as soon as the lock is taken.
        EXPECT_EQ(read_file(lock_file()), "");
        Sleeper next;
        ASSERT_TRUE((*lock)->record_installer(next.identity()));
        EXPECT_NE(read_file(lock_file()), "");
        next.end();
    }
    // The installer ended before the lock was let go: the file names nothing any more.
    EXPECT_EQ(read_file(lock_file()), "");
    EXPECT_EQ(in_another_process(), "taken");
}

}  // namespace
}  // namespace tovarine::platform
