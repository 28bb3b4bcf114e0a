// The installer run through CreateProcessW: a recording stand-in shows the command line the
// installer gets; the demo installer writes the real registry, which find_installed then reads.

#include <windows.h>

#include <cstdint>

#include "engine/installer_run.hpp"
#include "engine/product.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/wide.hpp"
#include "programs.hpp"
#include "sandbox.hpp"

namespace tovarine::engine {
namespace {

// Puts the recording program where an installer would be, and tells it through the environment to
// write its command line to record.
class InstallerRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform::create_folders(temp / "setup files"));
        testing::copy_program(testing::recorder_program(), installer);
        env.set("TOVARINE_RECORD_FILE", record);
        env.unset("TOVARINE_RECORD_EXIT");
    }
    // A missing record file gives readable text, so a run that never happened shows up as an
    // ordinary mismatch.
    std::string recorded() { return platform::read_file(record).value_or("(nothing recorded)"); }

    // temp is declared before installer and record, which are built from it. Members are
    // initialised in declaration order, so this order must stay.
    testing::TempFolder temp;
    testing::EnvGuard env;
    const std::string installer = temp / "setup files\\brell-1.0.0-setup.exe";
    const std::string record = temp / "record.txt";
};

TEST_F(InstallerRun, CommandLineEndsWithTheRawFolder) {
    ASSERT_EQ(testing::run_installer_file(installer, "C:\\My Apps\\Tovarine Brell").value(), 0u);
    // Only the installer path is quoted. The folder follows /D= as it is, spaces included, and
    // with no folder there is no /D part.
    EXPECT_EQ(recorded(), "\"" + installer + "\" /S /D=C:\\My Apps\\Tovarine Brell");

    ASSERT_EQ(testing::run_installer_file(installer, std::nullopt).value(), 0u);
    EXPECT_EQ(recorded(), "\"" + installer + "\" /S");
}

TEST_F(InstallerRun, ExitCodeComesBackAsAll32Bits) {
    // 0xC0000005 is above INT32_MAX, so it must survive as an unsigned 32-bit value.
    for (std::uint32_t code : {0u, 2u, 0xC0000005u}) {
        env.set("TOVARINE_RECORD_EXIT", std::to_string(code));
        auto answer = testing::run_installer_file(installer, std::nullopt);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, code);
    }
    // What the install flow shows for the access violation.
    EXPECT_EQ(static_cast<std::int32_t>(0xC0000005u), -1073741819);
}

// The installer inherits the standard handles and no other handle of this program's, even one
// made inheritable (as another thread or a library may), and starts in its own folder, not in
// this program's current one (often the user's downloads).
TEST_F(InstallerRun, TheInstallerInheritsNoOtherHandleAndStartsInItsOwnFolder) {
    const std::string probe = temp / "inheritable.txt";
    // bInheritHandle is TRUE, so this handle would pass to any child started with handle
    // inheritance on.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = ::CreateFileW(platform::to_wide(probe).c_str(), GENERIC_WRITE, 0, &inheritable,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string handles = temp / "handles.txt";
    env.set("TOVARINE_RECORD_HANDLES", handles);
    // The handle value goes to the child as decimal text. The handles file is expected to hold
    // only a cwd line, so anything more fails the test.
    env.set("TOVARINE_RECORD_PROBE", std::to_string(reinterpret_cast<std::uintptr_t>(file)));
    const std::string elsewhere = temp / "elsewhere";
    ASSERT_TRUE(platform::create_folders(elsewhere));
    // The current folder is saved and moved to elsewhere. A child that inherited it would then
    // report elsewhere rather than its own folder.
    wchar_t before[MAX_PATH];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, before), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(platform::to_wide(elsewhere).c_str()));

    auto code = testing::run_installer_file(installer, std::nullopt);
    const auto held = platform::read_file(handles);
    // A plain run of the same program, for contrast. The expected record shows that it keeps this
    // program's current folder.
    auto plain = platform::run_and_wait(platform::Command(installer));
    const auto started = platform::read_file(handles);

    ::SetCurrentDirectoryW(before);
    ::CloseHandle(file);
    // value_or(1) turns a failed start into a failure of this assertion instead of an exception.
    ASSERT_EQ(code.value_or(1), 0u);
    EXPECT_EQ(held.value_or(""), "cwd " + (temp / "setup files") + "\n");
    // Any other program it starts keeps this program's current folder, and no other handle either.
    ASSERT_EQ(plain.value_or(1), 0u);
    EXPECT_EQ(started.value_or(""), "cwd " + elsewhere + "\n");
}

TEST_F(InstallerRun, MissingInstallerIsTheSystemsFileNotFound) {
    // Nothing runs, so the record file must not exist afterwards.
    auto answer = testing::run_installer_file(temp / "setup files\\gone-setup.exe", "C:\\Apps");
    ASSERT_FALSE(answer.has_value());
    // Wine's wording differs from Windows'; the form is the same.
    EXPECT_TRUE(answer.error().ends_with(" (os error 2)")) << answer.error();
    EXPECT_GT(answer.error().size(), std::string(" (os error 2)").size()) << answer.error();
    EXPECT_FALSE(platform::is_file(record));
}

TEST_F(InstallerRun, AHeldInstallerCannotChangeUntilItHasRun) {
    auto bytes = platform::read_file(installer, testing::whole_program);
    ASSERT_TRUE(bytes);
    const std::string other = temp / "setup files\\other.exe";
    testing::copy_program(testing::demo_installer_program(), other);
    {
        // Held against the exact bytes that were read. While held, writing, deleting, moving the
        // file away or renaming another file onto it are all expected to fail.
        auto held = platform::HeldProgram::hold(
            installer, {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
        ASSERT_TRUE(held) << held.error().text;
        // No other program may write it, delete it, move it away or put another file in its place.
        EXPECT_FALSE(platform::write_file(installer, "changed"));
        EXPECT_FALSE(platform::remove_file(installer));
        EXPECT_FALSE(platform::rename_replace(installer, temp / "moved.exe"));
        EXPECT_FALSE(platform::rename_replace(other, installer));
        // run_installer takes the held program rather than a path.
        ASSERT_EQ(run_installer(*held, "C:\\Apps").value(), 0u);
        EXPECT_EQ(recorded(), "\"" + installer + "\" /S /D=C:\\Apps");
    }
    // Let go once it has run.
    EXPECT_TRUE(platform::remove_file(installer));
}

TEST_F(InstallerRun, AFileThatChangedBeforeItWasHeldIsRefused) {
    auto bytes = platform::read_file(installer, testing::whole_program);
    ASSERT_TRUE(bytes);
    std::string flipped = *bytes;
    flipped[flipped.size() / 2] ^= 1;
    // The file on disk is changed in three ways: a flipped bit, one byte more and one byte fewer.
    // Hold is always given the original bytes, so each variant must be refused as changed.
    for (const std::string& on_disk : {flipped, *bytes + "x", bytes->substr(1)}) {
        ASSERT_TRUE(platform::write_file(installer, on_disk));
        auto held = platform::HeldProgram::hold(
            installer, {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().kind, platform::HoldFailure::Kind::changed);
        EXPECT_EQ(held.error().text, platform::program_changed_text);
    }
    EXPECT_FALSE(platform::is_file(record));
}

// The demo installer writes "Tovarine Brell" into this prefix's real HKEY_CURRENT_USER.
class DemoInstaller : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)platform::remove_uninstall_entry(product_display_name);
        for (const char* knob :
             {"TOVARINE_DEMO_RECORD", "TOVARINE_DEMO_SLEEP_MS", "TOVARINE_DEMO_EXIT_CODE",
              "TOVARINE_DEMO_SKIP_ENTRY", "TOVARINE_DEMO_VERSION", "TOVARINE_DEMO_NO_VERSION",
              "TOVARINE_DEMO_WAIT_FOR"}) {
            env.unset(knob);
        }
    }
    void TearDown() override {
        // Each test here has to leave an entry for which removal reports success.
        EXPECT_TRUE(platform::remove_uninstall_entry(product_display_name));
    }
    std::optional<InstalledProduct> installed() {
        return find_installed(product_display_name, product_program_name);
    }

    testing::TempFolder temp;
    testing::EnvGuard env;
};

TEST_F(DemoInstaller, InstallsIntoTheGivenFolderAndRegistersIt) {
    const std::string folder = temp / "My Apps\\Tovarine Brell";
    ASSERT_EQ(testing::run_installer_file(testing::demo_installer_program(), folder).value(), 0u);
    auto product = installed();
    ASSERT_TRUE(product);
    EXPECT_EQ(product->folder, folder);
    // With no TOVARINE_DEMO_VERSION set, the version found is "1.0.0".
    EXPECT_EQ(product->version, "1.0.0");
    EXPECT_EQ(product->program_file, folder + "\\tovarine-brell.exe");

    // The installed program is the demo product, and it runs.
    const std::string marker = temp / "started.txt";
    env.set("TOVARINE_DEMO_PRODUCT_MARKER", marker);
    ASSERT_EQ(platform::run_and_wait(platform::Command(product->program_file)).value(), 0u);
    EXPECT_TRUE(platform::is_file(marker));
}

TEST_F(DemoInstaller, TheInstallerIsToldAsItStartsBeforeItIsWaitedFor) {
    env.set("TOVARINE_DEMO_WAIT_FOR", temp / "go");
    testing::expect_the_installer_is_told_as_it_starts(temp / "go", temp / "Apps");
}

TEST_F(DemoInstaller, WithoutAFolderUsesLocalAppData) {
    // With no folder given, the install goes under LOCALAPPDATA\Programs, so pointing it at temp
    // keeps it inside the test folder.
    env.set("LOCALAPPDATA", temp.path());
    env.set("TOVARINE_DEMO_VERSION", "1.5.0.1");
    ASSERT_EQ(testing::run_installer_file(testing::demo_installer_program(), std::nullopt).value(),
              0u);
    auto product = installed();
    ASSERT_TRUE(product);
    EXPECT_EQ(product->folder, temp / "Programs\\Tovarine Brell");
    EXPECT_EQ(product->version, "1.5.0.1");
}

TEST_F(DemoInstaller, Knobs) {
    // Each knob is set for one run and unset before the next, so only one takes effect at a time.
    // A nonzero exit leaves no entry, and a skipped entry leaves the program file but no entry.
    env.set("TOVARINE_DEMO_EXIT_CODE", "2");
    EXPECT_EQ(testing::run_installer_file(testing::demo_installer_program(), temp / "a").value(),
              2u);
    EXPECT_FALSE(installed());
    env.unset("TOVARINE_DEMO_EXIT_CODE");

    env.set("TOVARINE_DEMO_SKIP_ENTRY", "1");
    EXPECT_EQ(testing::run_installer_file(testing::demo_installer_program(), temp / "b").value(),
              0u);
    EXPECT_TRUE(platform::is_file(temp / "b\\tovarine-brell.exe"));
    EXPECT_FALSE(installed());
    env.unset("TOVARINE_DEMO_SKIP_ENTRY");

    // Without a version the entry is still found, with an empty version. The recorded command line
    // again has the folder unquoted after /D=, with its blank.
    env.set("TOVARINE_DEMO_NO_VERSION", "1");
    env.set("TOVARINE_DEMO_RECORD", temp / "record.txt");
    EXPECT_EQ(testing::run_installer_file(testing::demo_installer_program(), temp / "c d").value(),
              0u);
    auto product = installed();
    ASSERT_TRUE(product);
    EXPECT_EQ(product->version, "");
    EXPECT_EQ(platform::read_file(temp / "record.txt").value(),
              "\"" + testing::demo_installer_program() + "\" /S /D=" + (temp / "c d"));
}

}  // namespace
}  // namespace tovarine::engine
