#include "main_thread.hpp"

#include <windows.h>

namespace tovarine::setup {
namespace {

// Writes without the C runtime: after a stack overflow only the guaranteed stack is left.
void write_stderr(const char* text, DWORD length) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(err, text, length, &written, nullptr);
}

LONG CALLBACK report_stack_overflow(EXCEPTION_POINTERS* info) {
    if (info && info->ExceptionRecord &&
        info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        // The thread's name, as its description holds it, in a fixed buffer.
        char name[64] = "<unnamed>";
        using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
        static const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
        PWSTR description = nullptr;
        if (get && SUCCEEDED(get(GetCurrentThread(), &description)) && description) {
            if (description[0] != L'\0')
                WideCharToMultiByte(CP_UTF8, 0, description, -1, name, sizeof name - 1, nullptr,
                                    nullptr);
            LocalFree(description);
        }
        static constexpr char lead[] = "\nthread '";
        static constexpr char tail[] = "' has overflowed its stack\n";
        write_stderr(lead, sizeof lead - 1);
        write_stderr(name, static_cast<DWORD>(lstrlenA(name)));
        write_stderr(tail, sizeof tail - 1);
    }
    // The process then ends as Windows ends it for the overflow.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void prepare_main_thread() {
    // Before anything can load a DLL: DLLs named without a path come from System32 only, never
    // from the program's folder (Downloads, where anyone's files land) or the current folder. The
    // DLLs the program imports that Windows does not always take from System32 are delay-loaded,
    // so this holds for them too (see setup/native/windows.cmake).
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Then the process takes charge of its own scaling, monitor by monitor, before any thread
    // measures the screen: the configuration thread sizes the window's icon from the system's
    // metrics, which a process that is not yet aware is given in unscaled pixels. (Looked up:
    // systems before Windows 10 1703 lack it, and keep the process as it is.)
    using SetAwareness = BOOL(WINAPI*)(HANDLE);
    const auto aware = reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (aware) aware(reinterpret_cast<HANDLE>(-4));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set) set(GetCurrentThread(), L"main");
    AddVectoredExceptionHandler(0, &report_stack_overflow);
    ULONG guarantee = static_cast<ULONG>(main_thread_stack_guarantee);
    SetThreadStackGuarantee(&guarantee);
}

}  // namespace tovarine::setup
