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

}  // namespace
