/*
 * Runs a function on a new Windows thread with a chosen stack reservation and name, and blocks
 * until that thread ends. run_on_new_thread moves the body to the heap for thread_main to own. It
 * creates the thread suspended, names it through name_thread, then resumes it and waits. A failed
 * create or a failed wait comes back as a ThreadFailure holding the step and the system's error
 * text.
 */
#include "config_thread.hpp"

#include <windows.h>

#include <memory>
#include <string>

#include "platform/errors.hpp"

namespace tovarine::setup {
namespace {

DWORD WINAPI thread_main(LPVOID param) {
    // Takes ownership of the body that run_on_new_thread released, so it is destroyed when the
    // thread's work ends.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(param));
    (*body)();
    return 0;
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    // The first call only measures: n is the UTF-16 length, 11 for "app-context", and the second
    // call fills a buffer of exactly that size.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// SetThreadDescription exists from Windows 10 1607 on; look it up rather than fail to load
// on an older system.
void name_thread(HANDLE thread, std::string_view name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set) set(thread, widen(name).c_str());
}

}  // namespace

std::expected<void, ThreadFailure> run_on_new_thread(std::string_view name, std::size_t stack_bytes,
                                                     std::function<void()> body) {
    // Held by unique_ptr until the thread exists, so if CreateThread fails the body is freed here.
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // Created suspended so the name is in place before the body runs.
    HANDLE thread = CreateThread(nullptr, stack_bytes, &thread_main, owned.get(),
                                 CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        const int code = platform::last_os_error();
        return std::unexpected(
            ThreadFailure{ThreadFailure::Step::create, platform::system_error_text(code)});
    }
    owned.release();  // the thread owns its body now
    name_thread(thread, name);
    ResumeThread(thread);
    if (WaitForSingleObject(thread, INFINITE) == WAIT_FAILED) {
        // Read before CloseHandle, which could otherwise replace the last error.
        const int code = platform::last_os_error();
        CloseHandle(thread);
        return std::unexpected(
            ThreadFailure{ThreadFailure::Step::wait, platform::system_error_text(code)});
    }
    CloseHandle(thread);
    return {};
}

}  // namespace tovarine::setup
