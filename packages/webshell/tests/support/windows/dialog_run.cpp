#include "support/windows/dialog_run.hpp"

#include <fstream>
#include <iterator>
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

std::string text_of(HWND hwnd) {
    int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return tovarine::platform::from_wide(text);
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
                                 const std::filesystem::path& temp_folder) {
    DialogRun run;
    std::filesystem::path output_file =
        temp_folder.parent_path() / (temp_folder.filename().native() + L".output");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + program.native() + L"\"";
    auto environment = environment_with_temp(temp_folder);
    run.started =
        CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process);
    CloseHandle(output);
    if (!run.started) return run;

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
    if (!run.ended) TerminateProcess(process.hProcess, 1);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::ifstream file(output_file, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(file), {});
    file.close();
    std::filesystem::remove(output_file);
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
