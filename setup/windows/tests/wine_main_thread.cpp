// The main thread's start-up on Windows: its name, its stack guarantee, the report of a stack
// overflow, and the process's DPI awareness, in place before the configuration thread measures.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config_thread.hpp"
#include "main_thread.hpp"
#include "thread_description.hpp"

namespace {

// Runs the probe of the test's folder, whose standard error goes to `report`; answers whether it
// ended within the time.
bool run_probe(const std::filesystem::path& report) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program =
        (std::filesystem::path(self).parent_path() / L"tovarine_stack_overflow_probe.exe").native();
    std::wstring command = L"\"" + program + L"\" \"" + report.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return false;
    bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended;
}

}  // namespace

TEST(MainThread, IsNamedAndGuaranteedItsStack) {
    tovarine::setup::prepare_main_thread();
    EXPECT_EQ(thread_description(), L"main");
    ULONG guarantee = 0;  // zero asks for the current value
    ASSERT_TRUE(SetThreadStackGuarantee(&guarantee));
    EXPECT_EQ(guarantee, 20480u);
}

// The configuration thread, started as the program starts it, measures the screen (the window
// icon's size) as a per-monitor aware thread: in the system's real pixels, not in scaled ones.
// (Wine starts every process per-monitor aware, so only Windows can see this fail.)
TEST(MainThread, MakesTheProcessPerMonitorDpiAwareBeforeTheConfigurationThread) {
    tovarine::setup::prepare_main_thread();
    DPI_AWARENESS awareness = DPI_AWARENESS_INVALID;
    auto ran = tovarine::setup::run_on_new_thread(
        tovarine::setup::config_thread_name, tovarine::setup::config_thread_stack_bytes,
        [&] { awareness = GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()); });
    ASSERT_TRUE(ran);
    // (Wine answers the same context for per-monitor awareness and its second version, so the
    // version is not checked here.)
    EXPECT_EQ(awareness, DPI_AWARENESS_PER_MONITOR_AWARE);
}

// From the start-up on, a DLL named without a path comes from System32 alone: one left in the
// program's folder is not loaded, as Windows would by default.
TEST(MainThread, LoadsNoDllFromTheProgramsFolder) {
    tovarine::setup::prepare_main_thread();
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto beside = std::filesystem::path(self).parent_path() / L"tovarine-beside.dll";
    const auto marker = std::filesystem::path(beside.native() + L".ran");
    // Named by its Linux path, which Wine shows on drive Z:.
    std::filesystem::copy_file("Z:" TOVARINE_PLANTED_DLL, beside,
                               std::filesystem::copy_options::overwrite_existing);
    HMODULE loaded = LoadLibraryW(L"tovarine-beside.dll");
    const DWORD error = GetLastError();
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    if (loaded) FreeLibrary(loaded);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The system's DLLs still load by name.
    HMODULE system = LoadLibraryW(L"dwmapi.dll");
    EXPECT_NE(system, nullptr);
    if (system) FreeLibrary(system);
    std::filesystem::remove(beside);
    std::filesystem::remove(marker);
}

TEST(MainThread, ReportsAStackOverflowOnStandardError) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::filesystem::path report =
        std::filesystem::path(temp) / ("stack-overflow-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(run_probe(report));
    std::ifstream file(report, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    file.close();
    std::filesystem::remove(report);
    // (How the process then ends is Wine's: it hands the overflow to its debugger.)
    EXPECT_EQ(text, "\nthread 'main' has overflowed its stack\n");
}
