// tovarine-setup.exe itself under Wine, which has no WebView2 runtime: the user is told so and the
// program ends with exit code 101, leaving nothing behind; DLLs left beside it under the names of
// the DLLs it imports are never loaded; and the file's own resources.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/windows/dialog_run.hpp"

namespace {

// The program under test: the one built beside this test, or the one TOVARINE_SETUP_PROGRAM names
// (scripts/test runs these tests on the windows-release build's program as well).
std::filesystem::path program() {
    wchar_t named[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"TOVARINE_SETUP_PROGRAM", named, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return std::filesystem::path(named);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / TOVARINE_SETUP_EXE;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The DLL names a PE file imports at load time (its import directory), in lower case.
std::set<std::string> imported_dlls(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    auto at = [&](std::size_t offset, auto value) {
        if (offset + sizeof value <= bytes.size())
            std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    };
    const auto nt_offset = static_cast<std::size_t>(at(0, IMAGE_DOS_HEADER{}).e_lfanew);
    const auto nt = at(nt_offset, IMAGE_NT_HEADERS64{});
    const std::size_t sections = nt_offset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                 nt.FileHeader.SizeOfOptionalHeader;
    auto offset_of = [&](DWORD rva) -> std::size_t {
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            const auto section =
                at(sections + i * sizeof(IMAGE_SECTION_HEADER), IMAGE_SECTION_HEADER{});
            const DWORD size = std::max(section.SizeOfRawData, section.Misc.VirtualSize);
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + size)
                return rva - section.VirtualAddress + section.PointerToRawData;
        }
        return bytes.size();
    };
    std::set<std::string> names;
    const DWORD directory =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (std::size_t entry = offset_of(directory); entry < bytes.size();
         entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto import = at(entry, IMAGE_IMPORT_DESCRIPTOR{});
        if (import.Name == 0) break;
        const std::size_t name = offset_of(import.Name);
        if (name >= bytes.size()) break;
        names.insert(lower(
            std::string(bytes.data() + name, strnlen(bytes.data() + name, bytes.size() - name))));
    }
    return names;
}

// The DLLs the program loads later, by name: the delay-loaded ones (on their first use) and
// Schannel's security package, which libcurl loads.
const std::set<std::string> loaded_later = {"bcrypt.dll", "crypt32.dll", "dwmapi.dll",
                                            "version.dll", "secur32.dll"};

// The DLLs that Windows 10 and 11 always load from System32, whatever lies beside a program (the
// KnownDLLs of a fresh system), and the API sets, which are no files.
bool is_known_dll(const std::string& name) {
    static const std::set<std::string> known = {
        "advapi32.dll", "clbcatq.dll",  "combase.dll", "comdlg32.dll",  "coml2.dll",
        "difxapi.dll",  "gdi32.dll",    "gdiplus.dll", "imagehlp.dll",  "imm32.dll",
        "kernel32.dll", "msctf.dll",    "msvcrt.dll",  "normaliz.dll",  "nsi.dll",
        "ole32.dll",    "oleaut32.dll", "psapi.dll",   "rpcrt4.dll",    "sechost.dll",
        "setupapi.dll", "shcore.dll",   "shell32.dll", "shlwapi.dll",   "user32.dll",
        "wldap32.dll",  "ws2_32.dll",   "ntdll.dll",   "kernelbase.dll"};
    return known.contains(name) || name.starts_with("api-ms-") || name.starts_with("ext-ms-");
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

// Run from a folder where someone left a DLL under the name of each DLL the program imports that
// is not a KnownDLL, as a web page can leave one in Downloads: none of them is ever loaded, and the
// program runs as it does anywhere else. The program starts in its own folder, as from Explorer.
TEST(Program, LoadsNoDllLeftBesideIt) {
    auto imports = imported_dlls(program());
    ASSERT_TRUE(imports.contains("kernel32.dll")) << "the imports were not read";
    imports.insert(loaded_later.begin(), loaded_later.end());

    auto folder = webshell::test::fresh_folder(L"tovarine-setup-planted");
    const auto exe = folder / program().filename();
    std::filesystem::copy_file(program(), exe);
    // Named by its Linux path, which Wine shows on drive Z:.
    const std::filesystem::path planted = "Z:" TOVARINE_PLANTED_DLL;
    std::vector<std::string> names;
    for (const auto& name : imports) {
        if (is_known_dll(name)) continue;
        std::filesystem::copy_file(planted, folder / name);
        names.push_back(name);
    }

    auto temp = webshell::test::fresh_folder(L"tovarine-setup-planted-temp");
    auto run = webshell::test::run_and_dismiss_dialog(exe, temp, folder);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.dialog_seen) << run.output;
    EXPECT_EQ(run.exit_code, 101u) << run.output;
    for (const auto& name : names)
        EXPECT_FALSE(std::filesystem::exists(folder / (name + ".ran"))) << name << " was loaded";
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(temp);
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
