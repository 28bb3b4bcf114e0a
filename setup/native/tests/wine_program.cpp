// tovarine-setup.exe itself under Wine, which has no WebView2 runtime: the user is told so and the
// program ends with exit code 101, leaving nothing behind; and the file's own resources.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/windows/dialog_run.hpp"

namespace {

std::filesystem::path program() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / TOVARINE_SETUP_EXE;
}

TEST(Program, WithoutTheRuntimeTellsTheUserAndEndsWith101) {
    auto temp = webshell::test::fresh_folder(L"tovarine-setup-no-runtime");
    auto run = webshell::test::run_and_dismiss_dialog(program(), temp);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.dialog_seen) << run.output;
    EXPECT_EQ(run.dialog_title, "Tovarine Setup");
    EXPECT_NE(run.dialog_text.find("Tovarine Setup cannot open its window"), std::string::npos)
        << run.dialog_text;
    EXPECT_NE(run.dialog_text.find("Microsoft Edge WebView2 Runtime"), std::string::npos);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 101u) << run.output;
    EXPECT_NE(run.output.find("error while running Tovarine Setup: The Microsoft Edge WebView2 "
                              "Runtime is not installed"),
              std::string::npos)
        << run.output;
    // Nothing is left behind: not the loader's copy, not a web-view profile beside the program.
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    std::filesystem::remove_all(temp);
    EXPECT_FALSE(std::filesystem::exists(program().native() + L".WebView2"));
}

TEST(Program, IsOneFileWithItsResources) {
    // No DLL of its own beside it: it imports only the system's.
    for (const auto& entry : std::filesystem::directory_iterator(program().parent_path()))
        EXPECT_NE(entry.path().extension(), ".dll") << entry.path().string();

    HMODULE image = LoadLibraryExW(program().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    HRSRC group = FindResourceExW(image, RT_GROUP_ICON, MAKEINTRESOURCEW(32512), english);
    ASSERT_NE(group, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(image, group)));
    EXPECT_EQ(*reinterpret_cast<const WORD*>(bytes + 4), 7);  // seven images, 16 to 256
    HRSRC manifest = FindResourceExW(image, RT_MANIFEST, MAKEINTRESOURCEW(1), english);
    ASSERT_NE(manifest, nullptr);
    std::string text(static_cast<const char*>(LockResource(LoadResource(image, manifest))),
                     SizeofResource(image, manifest));
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_EQ(text.find("requestedExecutionLevel"), std::string::npos);
    FreeLibrary(image);

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(program().c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(program().c_str(), 0, size, block.data()));
    for (auto [name, value] :
         {std::pair{L"ProductName", L"Tovarine Setup"},
          std::pair{L"FileDescription", L"Tovarine Setup"}, std::pair{L"ProductVersion", L"1.0.0"},
          std::pair{L"CompanyName", L"tovarine"}}) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
        void* found = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &found, &length));
        EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(found)), value);
    }
}

}  // namespace
