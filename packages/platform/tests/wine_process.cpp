// The Windows program search: this program's folder, the system folder, the Windows folder, then
// PATH; never the current folder.

#include <windows.h>

#include "platform/process.hpp"
#include "platform/wide.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

std::string own_folder() {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return from_wide(self.substr(0, self.find_last_of(L"\\/")));
}

std::string system_folder() {
    wchar_t buffer[MAX_PATH];
    return from_wide(std::wstring(buffer, ::GetSystemDirectoryW(buffer, MAX_PATH)));
}

std::string windows_folder() {
    wchar_t buffer[MAX_PATH];
    return from_wide(std::wstring(buffer, ::GetWindowsDirectoryW(buffer, MAX_PATH)));
}

class FindProgram : public ::testing::Test {
  protected:
    void TearDown() override { (void)remove_file(own_copy); }
    testing::TempFolder temp;
    testing::EnvGuard env;
    const std::string own_copy = windows_path::join(own_folder(), "tovarine-probe.exe");
};

TEST_F(FindProgram, OwnFolderThenSystemThenWindowsThenPath) {
    const std::string a = temp / "a", b = temp / "b c";
    ASSERT_TRUE(create_folders(a));
    ASSERT_TRUE(create_folders(b));
    ASSERT_TRUE(create_folders(a + "\\tovarine-probe.exe"));  // a folder does not count
    ASSERT_TRUE(write_file(b + "\\tovarine-probe.exe", "MZ"));
    ASSERT_TRUE(write_file(b + "\\notepad.exe", "MZ"));
    ASSERT_TRUE(write_file(b + "\\regedit.exe", "MZ"));
    // A folder with a semicolon in it stands in double quotes.
    env.set("PATH", temp / "none" + ";;" + a + ";\"" + b + "\"");

    EXPECT_EQ(find_program("tovarine-probe").value(), b + "\\tovarine-probe.exe");
    EXPECT_TRUE(
        windows_path::equal(find_program("notepad").value(), system_folder() + "\\notepad.exe"));
    // Wine keeps regedit in the Windows folder only.
    EXPECT_TRUE(
        windows_path::equal(find_program("regedit").value(), windows_folder() + "\\regedit.exe"));

    ASSERT_TRUE(write_file(own_copy, "MZ"));
    EXPECT_EQ(find_program("tovarine-probe").value(), own_copy);
}

TEST_F(FindProgram, NeverTheCurrentFolder) {
    ASSERT_TRUE(write_file(temp / "tovarine-probe.exe", "MZ"));
    ASSERT_TRUE(create_folders(temp / "bin"));
    ASSERT_TRUE(write_file(windows_path::join(temp / "bin", "tovarine-probe.exe"), "MZ"));
    // The same folder without its drive ("\users\...") and with a bare drive ("C:bin") are
    // relative too: to the current drive, and to the current folder of that drive.
    const std::string drive = temp.path().substr(0, 2);
    const std::string without_drive = (temp / "bin").substr(2);
    wchar_t before[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(::SetCurrentDirectoryW(to_wide(temp.path()).c_str()));
    for (const std::string& path :
         {temp / "none", std::string("."), std::string(".\\"), std::string("bin"), drive + "bin",
          without_drive, "\"" + std::string(".") + "\";.\\bin;" + (temp / "none")}) {
        env.set("PATH", path);
        auto found = find_program("tovarine-probe");
        EXPECT_EQ(found ? "found " + *found : found.error(), "program not found") << path;
    }
    ::SetCurrentDirectoryW(before);
}

}  // namespace
}  // namespace tovarine::platform
