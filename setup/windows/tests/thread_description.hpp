#pragma once
// What the Windows tests read of a thread.

#include <windows.h>

#include <string>

// The calling thread's name, as SetThreadDescription gave it. GetThreadDescription is Windows 10
// 1607 and later; it is looked up like any optional export.
inline std::wstring thread_description() {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR text = nullptr;
    if (!get || FAILED(get(GetCurrentThread(), &text)) || !text) return L"<unavailable>";
    std::wstring out = text;
    LocalFree(text);
    return out;
}
