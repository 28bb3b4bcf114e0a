// The installer run on Linux: posix_spawn of the recording stand-in in place of the installer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "engine/installer_run.hpp"
#include "engine/product.hpp"
#include "platform/registry.hpp"
#include "programs.hpp"
#include "sandbox.hpp"

namespace tovarine::engine {
namespace {

using testing::copy_program;
using testing::run_installer_file;

class InstallerRun : public ::testing::Test {
  protected:
    // Each test gets a fresh copy of the recording program in a folder whose name has a space. The
    // exit and signal knobs are cleared, so only the tests that set them see them.
    void SetUp() override {
        ASSERT_TRUE(platform::create_folders(temp / "tovarine setup"));
        copy_program(testing::recorder_program(), installer);
        env.set("TOVARINE_RECORD_FILE", record);
        env.unset("TOVARINE_RECORD_EXIT");
        env.unset("TOVARINE_RECORD_SIGNAL");
    }

    // The arguments the stand-in got, argv[0] included.
    std::vector<std::string> recorded_arguments() {
        auto bytes = platform::read_file(record);
        // The run is expected to have written the record. A missing record counts as a failure and
        // is parsed as an empty string.
        EXPECT_TRUE(bytes.has_value());
        return testing::recorded_arguments(bytes.value_or(""));
    }

    testing::TempFolder temp;
    testing::EnvGuard env;
    const std::string installer = temp / "tovarine setup/brell-1.0.0-setup.exe";
    const std::string record = temp / "record";
};

TEST_F(InstallerRun, SilentWithTheFolderAsLastArgument) {
    const std::string folder = temp / "My Apps/Tovarine Brell";
    auto code = run_installer_file(installer, folder);
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 0u);
    // The folder goes after /S as a single /D= argument, with its spaces and without added quotes.
    EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{installer, "/S", "/D=" + folder}));
}

TEST_F(InstallerRun, WithoutAFolderOnlySilent) {
    ASSERT_EQ(run_installer_file(installer, std::nullopt).value(), 0u);
    EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{installer, "/S"}));
}

TEST_F(InstallerRun, FolderGoesAsItsDisplayText) {
    ASSERT_EQ(run_installer_file(installer, "/opt/caf\xe9/Tovarine Brell").value(), 0u);
    // A lone byte that is not valid UTF-8 reaches the installer replaced by U+FFFD, because the
    // folder is passed as its display text.
    EXPECT_EQ(recorded_arguments().back(), "/D=/opt/caf\uFFFD/Tovarine Brell");
}

TEST_F(InstallerRun, ExitCodesPassUnchanged) {
    // Exit codes up to and including 255 come back unchanged.
    for (std::uint32_t code : {0u, 1u, 2u, 255u}) {
        env.set("TOVARINE_RECORD_EXIT", std::to_string(code));
        EXPECT_EQ(run_installer_file(installer, std::nullopt).value(), code);
    }
}

TEST_F(InstallerRun, DeathBySignalIs128PlusTheSignal) {
    for (int sig : {SIGKILL, SIGTERM, SIGABRT}) {
        env.set("TOVARINE_RECORD_SIGNAL", std::to_string(sig));
        auto code = run_installer_file(installer, std::nullopt);
        ASSERT_TRUE(code.has_value()) << code.error();
        // A child killed by signal N reports 128 + N, so SIGKILL (9) would give 137.
        EXPECT_EQ(*code, static_cast<std::uint32_t>(128 + sig)) << sig;
    }
}

TEST_F(InstallerRun, TheInstallerGetsTheSystemsSignalDefaults) {
    // The async runtime's threads block signals, and a program may ignore some; the installer must
    // not inherit either.
    sigset_t block, before;
    // SIGTERM is blocked in this thread and SIGPIPE is ignored before both runs. The expected 128
    // + signal codes show the child starts with an empty mask and default handling.
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &before), 0);
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    env.set("TOVARINE_RECORD_SIGNAL", std::to_string(SIGPIPE));
    auto pipe = run_installer_file(installer, std::nullopt);
    env.set("TOVARINE_RECORD_SIGNAL", std::to_string(SIGTERM));
    auto term = run_installer_file(installer, std::nullopt);
    ::signal(SIGPIPE, old_pipe);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(pipe.value(), static_cast<std::uint32_t>(128 + SIGPIPE));
    EXPECT_EQ(term.value(), static_cast<std::uint32_t>(128 + SIGTERM));
}

TEST_F(InstallerRun, AnInstallerThatCannotStartIsAStartError) {
    auto missing = run_installer_file(temp / "gone-setup.exe", temp / "x");
    ASSERT_FALSE(missing.has_value());
    // A missing file fails at start with ENOENT (2), and the recorder never runs, so no record
    // exists.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(platform::is_file(record));

    ASSERT_TRUE(platform::write_file(temp / "text-setup.exe", "not a program\n"));
    ASSERT_EQ(::chmod((temp / "text-setup.exe").c_str(), 0755), 0);
    auto not_a_program = run_installer_file(temp / "text-setup.exe", std::nullopt);
    ASSERT_FALSE(not_a_program.has_value());
    // An executable text file with no interpreter line fails with ENOEXEC (8) instead of being run
    // by a shell.
    EXPECT_EQ(not_a_program.error(), "Exec format error (os error 8)");
    EXPECT_FALSE(platform::is_file(record));
}

TEST_F(InstallerRun, ADownloadedFileWithoutTheRightToRunIsRunAllTheSame) {
    // The checked bytes run from a copy of their own: the file needs no right to run, and is
    // left as it is.
    ASSERT_EQ(::chmod(installer.c_str(), 0600), 0);
    ASSERT_EQ(run_installer_file(installer, std::nullopt).value(), 0u);
    EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{installer, "/S"}));
    struct stat st {};
    ASSERT_EQ(::stat(installer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstallerRun, WhatRunsIsWhatWasHeldWhateverBecomesOfTheFile) {
    const std::string swapped = temp / "swapped-ran";
    // The replacement is a shell script that leaves a marker file if it ever runs, so the marker
    // must never appear.
    const std::string other = "#!/bin/sh\necho ran > '" + swapped + "'\n";
    auto bytes = platform::read_file(installer, testing::whole_program);
    ASSERT_TRUE(bytes);
    auto held = platform::HeldProgram::hold(
        installer, {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    ASSERT_TRUE(held) << held.error().text;

    // Written over in place, replaced by another file, or gone: the held installer runs.
    const std::vector<std::function<void()>> swaps{
        [&] { ASSERT_TRUE(platform::write_file(installer, other)); },
        [&] {
            ASSERT_TRUE(platform::write_file(temp / "other", other));
            ASSERT_EQ(::chmod((temp / "other").c_str(), 0755), 0);
            ASSERT_TRUE(platform::rename_replace(temp / "other", installer));
        },
        [&] { ASSERT_TRUE(platform::remove_file(installer)); },
    };
    for (const auto& swap : swaps) {
        swap();
        (void)platform::remove_file(record);
        ASSERT_EQ(run_installer(*held, std::nullopt).value(), 0u);
        // argv[0] is still the installer path, even after the file on disk is gone.
        EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{installer, "/S"}));
        EXPECT_FALSE(platform::is_file(swapped));
    }
}

// The installer keeps nothing of this program's but its standard streams and the descriptor of
// the memory file it runs from (the script's interpreter reads the script through it).
// Descriptors that libraries leave open without close-on-exec stay here.
TEST_F(InstallerRun, TheInstallerInheritsOnlyTheStandardStreamsAndItsOwnFile) {
    const std::string handles = temp / "handles";
    env.set("TOVARINE_RECORD_HANDLES", handles);
    int pipe_ends[2];
    // The pipe and /dev/urandom are opened without close-on-exec, as extra descriptors that the
    // child must not receive.
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int urandom = ::open("/dev/urandom", O_RDONLY);
    ASSERT_GE(urandom, 0);
    std::string standard;
    // The expected text is built from whichever of fds 0 to 2 the test runner actually left open.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) standard += "fd " + std::to_string(fd) + "\n";
    }
    const std::string elsewhere = temp / "elsewhere";
    ASSERT_TRUE(platform::create_folders(elsewhere));
    const auto cwd = std::filesystem::current_path();
    // Changing the working folder lets the record show that the child starts in the parent's
    // current folder.
    std::filesystem::current_path(elsewhere);

    auto code = run_installer_file(installer, std::nullopt);
    const auto held = platform::read_file(handles);
    // The handles file is removed between the runs, so the second read holds only the plain run's
    // output.
    ASSERT_TRUE(platform::remove_file(handles));
    auto plain = platform::run_and_wait(platform::Command(installer));
    const auto started = platform::read_file(handles);

    std::filesystem::current_path(cwd);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::close(urandom);
    ASSERT_EQ(code.value_or(1), 0u);
    // The held-program run also has fd 3, which is its memory file. A plain run_and_wait of the
    // same program shows only the standard streams.
    EXPECT_EQ(held.value_or(""), "cwd " + elsewhere + "\n" + standard + "fd 3\n");
    // Any other program it starts (the openers, the product) keeps only its standard streams.
    ASSERT_EQ(plain.value_or(1), 0u);
    EXPECT_EQ(started.value_or(""), "cwd " + elsewhere + "\n" + standard);
}

// The demo installer writes the platform's stand-in of the uninstall entry, here inside the
// sandbox's config folder, which find_installed then reads.
class DemoInstaller : public testing::SandboxTest {
  protected:
    // The demo installer's knobs are cleared so each test starts from the demo's default
    // behaviour.
    void SetUp() override {
        SandboxTest::SetUp();
        for (const char* knob :
             {"TOVARINE_DEMO_RECORD", "TOVARINE_DEMO_SLEEP_MS", "TOVARINE_DEMO_EXIT_CODE",
              "TOVARINE_DEMO_SKIP_ENTRY", "TOVARINE_DEMO_VERSION", "TOVARINE_DEMO_NO_VERSION",
              "TOVARINE_DEMO_WAIT_FOR"}) {
            env.unset(knob);
        }
    }
    std::optional<InstalledProduct> installed() {
        return find_installed(product_display_name, product_program_name);
    }
};

TEST_F(DemoInstaller, InstallsTheProductAndItsEntry) {
    const std::string folder = temp / "My Apps/Tovarine Brell";
    env.set("TOVARINE_DEMO_RECORD", temp / "record");
    ASSERT_EQ(run_installer_file(testing::demo_installer_program(), folder).value(), 0u);
    // The demo records its arguments one per line, without argv[0].
    EXPECT_EQ(platform::read_file(temp / "record").value(), "/S\n/D=" + folder + "\n");
    auto product = installed();
    ASSERT_TRUE(product);
    // find_installed reads back the folder, version 1.0.0 and the program path inside the folder,
    // all from the entry the demo wrote.
    EXPECT_EQ(*product, (InstalledProduct{folder, "1.0.0", folder + "/tovarine-brell.exe"}));

    const std::string marker = temp / "started";
    env.set("TOVARINE_DEMO_PRODUCT_MARKER", marker);
    ASSERT_EQ(platform::run_and_wait(platform::Command(product->program_file)).value(), 0u);
    EXPECT_TRUE(platform::is_file(marker));
}

TEST_F(DemoInstaller, DefaultFolderAndKnobs) {
    // Without a folder argument, the demo installs under XDG_DATA_HOME.
    env.set("XDG_DATA_HOME", temp / "data");
    env.set("TOVARINE_DEMO_VERSION", "1.5.0.1");
    ASSERT_EQ(run_installer_file(testing::demo_installer_program(), std::nullopt).value(), 0u);
    EXPECT_EQ(installed().value().folder, temp / "data/Tovarine Brell");
    EXPECT_EQ(installed().value().version, "1.5.0.1");

    // NO_VERSION writes the entry with no version, and find_installed passes that on as an empty
    // string.
    env.set("TOVARINE_DEMO_NO_VERSION", "1");
    ASSERT_EQ(run_installer_file(testing::demo_installer_program(), temp / "b").value(), 0u);
    EXPECT_EQ(installed().value().version, "");

    // The earlier entry is removed first. With SKIP_ENTRY the files are installed but no entry is
    // written, so find_installed finds nothing.
    env.set("TOVARINE_DEMO_SKIP_ENTRY", "1");
    ASSERT_TRUE(platform::remove_uninstall_entry(product_display_name));
    ASSERT_EQ(run_installer_file(testing::demo_installer_program(), temp / "c").value(), 0u);
    EXPECT_TRUE(platform::is_file(temp / "c/tovarine-brell.exe"));
    EXPECT_FALSE(installed());

    // A nonzero exit code comes back as it is, and with that knob the demo creates no folder.
    env.set("TOVARINE_DEMO_EXIT_CODE", "2");
    EXPECT_EQ(run_installer_file(testing::demo_installer_program(), temp / "d").value(), 2u);
    EXPECT_FALSE(platform::is_folder(temp / "d"));
}

TEST_F(DemoInstaller, TheInstallerIsToldAsItStartsBeforeItIsWaitedFor) {
    env.set("TOVARINE_DEMO_WAIT_FOR", temp / "go");
    testing::expect_the_installer_is_told_as_it_starts(temp / "go", temp / "Apps");
}

TEST(PushFolderArgument, AppendsOneRawArgument) {
    platform::Command command("C:\\Temp\\setup.exe");
    command.arg("/S");
    // The folder argument is marked raw, so windows_command_line leaves its spaces unquoted, while
    // the program path is quoted. arguments() excludes the program, which is why the size is 2.
    push_folder_argument(command, "C:\\My Apps\\Tovarine Brell");
    ASSERT_EQ(command.arguments().size(), 2u);
    EXPECT_TRUE(command.arguments()[1].raw);
    EXPECT_EQ(platform::windows_command_line(command).value(),
              "\"C:\\Temp\\setup.exe\" /S /D=C:\\My Apps\\Tovarine Brell");
}

}  // namespace
}  // namespace tovarine::engine
