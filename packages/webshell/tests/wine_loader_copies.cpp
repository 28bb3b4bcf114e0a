// The compiled-in WebView2 loader's copies in the temporary folder. Each run claims its copy's
// folder from its making until the copy is removed or the run ends; a starting run's sweep removes
// only the copies of earlier runs that no run claims, never one that another run is writing,
// checking or loading.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "support/windows/dialog_run.hpp"
#include "webview2/loader.hpp"

namespace {

using namespace webshell::webview2;

bool holds_a_file(const std::filesystem::path& file) {
    return std::filesystem::is_regular_file(file) && std::filesystem::file_size(file) > 0;
}

TEST(LoaderCopies, ASweepLeavesTheCopyAnotherRunIsLoading) {
    auto temp = webshell::test::fresh_folder(L"loader-copies-held");
    // The other run, step by step, with a sweep of a run starting meanwhile after each step.
    auto copy = LoaderCopy::claim_new(temp);
    ASSERT_TRUE(copy) << copy.error();
    sweep_loader_copies(temp);
    ASSERT_TRUE(std::filesystem::is_directory(copy->folder()));

    ASSERT_TRUE(copy->write(embedded_loader()));
    sweep_loader_copies(temp);
    ASSERT_TRUE(holds_a_file(copy->file()));

    auto module = copy->load(embedded_loader_sha256());
    ASSERT_TRUE(module) << module.error();
    sweep_loader_copies(temp);
    EXPECT_TRUE(holds_a_file(copy->file()));
    EXPECT_NE(GetProcAddress(*module, "CreateCoreWebView2EnvironmentWithOptions"), nullptr);

    FreeLibrary(*module);
    copy->remove();
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    std::filesystem::remove_all(temp);
}

TEST(LoaderCopies, ASweepRemovesTheCopiesNoRunClaims) {
    auto temp = webshell::test::fresh_folder(L"loader-copies-left");
    // Left by runs that ended: a copy (its claim went with the run), a folder made but never
    // written, and a copy of an earlier version of the program, which claimed nothing.
    for (const wchar_t* name : {L"webshell-webview2-1a2-3b4-0", L"webshell-webview2-5c6-7d8-1",
                                L"webshell-webview2-9e0-f12-2"}) {
        std::filesystem::create_directory(temp / name);
        if (name[std::wcslen(name) - 1] != L'1')
            std::ofstream(temp / name / L"WebView2Loader.dll", std::ios::binary) << "MZ";
    }
    // Not the loader's.
    std::filesystem::create_directory(temp / L"webshell-other");
    std::ofstream(temp / L"webshell-webview2-note.txt") << "a file";

    sweep_loader_copies(temp);
    std::vector<std::wstring> left;
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        left.push_back(entry.path().filename().native());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::wstring>{L"webshell-other", L"webshell-webview2-note.txt"}));
    std::filesystem::remove_all(temp);
}

// Runs a host program (Wine runs them) on host paths, as another program of the user's could, and
// waits until `done`: Wine does not wait for a host program.
bool run_on_host(std::wstring command, std::initializer_list<std::filesystem::path> paths,
                 const std::function<bool()>& done) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return false;
    for (const auto& path : paths) {
        char* name = unix_name(path.c_str());
        if (!name) return false;
        command += L" \"" + std::filesystem::path(name).wstring() + L"\"";
        HeapFree(GetProcessHeap(), 0, name);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

bool is_there(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// A link of the host's: Wine shows a link to a folder as a folder.
bool host_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    return run_on_host(L"Z:\\bin\\ln -s", {target, link}, [&] { return is_there(link); });
}

bool host_unlink(const std::filesystem::path& link) {
    return run_on_host(L"Z:\\bin\\rm", {link}, [&] { return !is_there(link); });
}

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the sweep's listing found may be changed before it works there: a copy's folder put in
// place by a link to a folder of the user's own is not followed, nor is a copy's loader file that
// links to a file of the user's own. The user's files stay.
TEST(LoaderCopies, ASweepFollowsNoLink) {
    auto temp = webshell::test::fresh_folder(L"loader-copies-linked");
    const auto victim = temp / L"victim";
    std::filesystem::create_directory(victim);
    std::ofstream(victim / L"WebView2Loader.dll", std::ios::binary) << "the user's own";

    const std::wstring linked_folder = L"webshell-webview2-1a2-3b4-0";
    ASSERT_TRUE(host_link(victim, temp / linked_folder));
    sweep_loader_copy(temp, linked_folder);  // as after a listing that found a folder there
    EXPECT_EQ(read_all(victim / L"WebView2Loader.dll"), "the user's own");

    const std::wstring linked_file = L"webshell-webview2-5c6-7d8-1";
    std::filesystem::create_directory(temp / linked_file);
    ASSERT_TRUE(
        host_link(victim / L"WebView2Loader.dll", temp / linked_file / L"WebView2Loader.dll"));
    sweep_loader_copies(temp);
    EXPECT_EQ(read_all(victim / L"WebView2Loader.dll"), "the user's own");
    EXPECT_TRUE(host_unlink(temp / linked_folder));
    EXPECT_TRUE(host_unlink(temp / linked_file / L"WebView2Loader.dll"));
    std::filesystem::remove_all(temp);
}

}  // namespace
