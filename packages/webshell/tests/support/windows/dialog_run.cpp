#include "support/windows/dialog_run.hpp"

#include <vector>

#include "platform/wide.hpp"

namespace webshell::test {
namespace {

struct Search {
    DWORD process = 0;
    HWND found = nullptr;
};

BOOL CALLBACK find_dialog(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    wchar_t name[32] = {};
    GetClassNameW(hwnd, name, 32);
    if (owner == search->process && IsWindowVisible(hwnd) && std::wstring(name) == L"#32770") {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// A window's text as the system keeps it, without a message to its thread: a program that has
// stopped answering cannot hold the harness up.
std::string text_of(HWND hwnd) {
    wchar_t text[1024] = {};
    int length = InternalGetWindowText(hwnd, text, 1024);
    return tovarine::platform::from_wide(std::wstring_view(text, length > 0 ? length : 0));
}

BOOL CALLBACK collect_static(HWND hwnd, LPARAM param) {
    wchar_t name[32] = {};
    GetClassNameW(hwnd, name, 32);
    auto* text = reinterpret_cast<std::string*>(param);
    if (_wcsicmp(name, L"Static") == 0) {
        std::string piece = text_of(hwnd);
        if (piece.size() > text->size()) *text = piece;
    }
    return TRUE;
}

// The environment block of this process with TEMP and TMP replaced.
std::vector<wchar_t> environment_with_temp(const std::filesystem::path& temp) {
    std::vector<wchar_t> block;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
        std::wstring_view line(entry);
        if (_wcsnicmp(entry, L"TEMP=", 5) == 0 || _wcsnicmp(entry, L"TMP=", 4) == 0) continue;
        block.insert(block.end(), line.begin(), line.end());
        block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(current);
    for (const wchar_t* name : {L"TEMP=", L"TMP="}) {
        std::wstring line = name + temp.native();
        block.insert(block.end(), line.begin(), line.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

std::filesystem::path fresh_folder(std::wstring_view name) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::filesystem::path folder =
        std::filesystem::path(temp) /
        (std::wstring(name) + L"-" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

DialogRun run_and_dismiss_dialog(const std::filesystem::path& program,
                                 const std::filesystem::path& temp_folder,
                                 const std::filesystem::path& working_folder) {
    DialogRun run;
    // The program's standard output and error go to a file that goes away once the last handle to
    // it is closed, and that the harness reads through a handle of its own. The program's handle
    // is inherited, so whatever the program starts with inheritance gets it too (Wine's crash
    // debugger does) and may hold it after the program has ended: the file is never removed by
    // name.
    std::filesystem::path output_file =
        temp_folder.parent_path() / (temp_folder.filename().native() + L".output");
    constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output =
        CreateFileW(output_file.c_str(), GENERIC_WRITE, share_all, &inherit, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    HANDLE reader = CreateFileW(output_file.c_str(), GENERIC_READ, share_all, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + program.native() + L"\"";
    auto environment = environment_with_temp(temp_folder);
    run.started = output != INVALID_HANDLE_VALUE && reader != INVALID_HANDLE_VALUE &&
                  CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                 working_folder.empty() ? nullptr : working_folder.c_str(),
                                 &startup, &process);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!run.started) {
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
        return run;
    }

    Search search{process.dwProcessId, nullptr};
    for (int waited = 0; waited < 60000 && !search.found; waited += 50) {
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
        EnumWindows(&find_dialog, reinterpret_cast<LPARAM>(&search));
    }
    if (search.found) {
        run.dialog_seen = true;
        run.dialog_title = text_of(search.found);
        EnumChildWindows(search.found, &collect_static, reinterpret_cast<LPARAM>(&run.dialog_text));
        HWND ok = GetDlgItem(search.found, IDOK);
        PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(ok));
    }
    run.ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    if (!run.ended) {
        // Ending it takes a moment: its exit code and its last words are read after that.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0)
        run.output.append(buffer, got);
    CloseHandle(reader);
    return run;
}

HWND visible_dialog(DWORD process) {
    Search search{process, nullptr};
    EnumWindows(&find_dialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string dialog_text(HWND dialog) {
    std::string text;
    EnumChildWindows(dialog, &collect_static, reinterpret_cast<LPARAM>(&text));
    return text;
}

void press_ok(HWND dialog) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

}  // namespace webshell::test
