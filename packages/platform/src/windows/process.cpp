#include "platform/process.hpp"

#include <windows.h>

#include <array>
#include <optional>
#include <vector>

#include "platform/env.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/wide.hpp"

namespace tovarine::platform {
namespace {

std::unexpected<ErrorText> last_error() {
    return fail(system_error_text(static_cast<int>(::GetLastError())));
}

// This program's standard handles, duplicated as inheritable so the started program gets them.
class InheritedStdHandles {
  public:
    InheritedStdHandles() {
        const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (std::size_t i = 0; i < handles_.size(); ++i) {
            HANDLE own = ::GetStdHandle(ids[i]);
            if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
            HANDLE dup = nullptr;
            if (::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &dup, 0, TRUE,
                                  DUPLICATE_SAME_ACCESS)) {
                handles_[i] = dup;
            }
        }
    }
    InheritedStdHandles(const InheritedStdHandles&) = delete;
    InheritedStdHandles& operator=(const InheritedStdHandles&) = delete;
    ~InheritedStdHandles() {
        for (HANDLE h : handles_) {
            if (h) ::CloseHandle(h);
        }
    }
    void fill(STARTUPINFOW& si) const {
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdInput = handles_[0];
        si.hStdOutput = handles_[1];
        si.hStdError = handles_[2];
    }

  private:
    std::array<HANDLE, 3> handles_{};
};

// CreateProcessW with the program file as the application name and the command's command line;
// environment and current folder are this program's.
Result<PROCESS_INFORMATION> start(const Command& command) {
    auto line = windows_command_line(command);
    if (!line) return fail(std::move(line.error()));
    const std::wstring application = to_wide(command.program());
    std::wstring command_line = to_wide(*line);  // CreateProcessW may write into it

    InheritedStdHandles std_handles;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std_handles.fill(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          command.creation_flags(), nullptr, nullptr, &si, &pi)) {
        return last_error();
    }
    return pi;
}

void close_handles(const PROCESS_INFORMATION& pi) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
}

// A folder the system gives through a call of the GetSystemDirectoryW kind.
template <class Call>
std::optional<std::string> system_folder(Call call) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const UINT n = call(buffer.data(), static_cast<UINT>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            return from_wide(buffer);
        }
        buffer.resize(n);
    }
}

// The folder of this program's own file.
std::optional<std::string> own_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const auto slash = buffer.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return std::nullopt;
    return from_wide(std::wstring_view(buffer).substr(0, slash));
}

// The folders of a PATH value: separated by semicolons, a part in double quotes may hold one;
// the quotes themselves are dropped.
std::vector<std::string> path_folders(std::string_view value) {
    std::vector<std::string> folders;
    std::string current;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            if (!current.empty()) folders.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) folders.push_back(std::move(current));
    return folders;
}

}  // namespace

Result<std::string> find_program(std::string_view name) {
    const std::string file = std::string(name) + ".exe";
    std::vector<std::string> folders;
    if (auto own = own_folder()) folders.push_back(std::move(*own));
    if (auto system = system_folder(::GetSystemDirectoryW)) folders.push_back(std::move(*system));
    if (auto windows = system_folder(::GetWindowsDirectoryW))
        folders.push_back(std::move(*windows));
    if (auto path = env_var("PATH")) {
        // An entry that is not absolute (".", "bin", "C:bin", "\bin") would be found from the
        // current folder or drive, which is never searched.
        for (auto& folder : path_folders(*path)) {
            if (windows_path::is_absolute(folder)) folders.push_back(std::move(folder));
        }
    }
    for (const auto& folder : folders) {
        std::string candidate = windows_path::join(folder, file);
        if (is_file(candidate)) return candidate;
    }
    return fail(std::string(program_not_found_text));
}

Result<std::uint32_t> run_and_wait(const Command& command) {
    auto pi = start(command);
    if (!pi) return fail(std::move(pi.error()));
    if (::WaitForSingleObject(pi->hProcess, INFINITE) == WAIT_FAILED) {
        auto error = last_error();
        close_handles(*pi);
        return error;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(pi->hProcess, &code)) {
        auto error = last_error();
        close_handles(*pi);
        return error;
    }
    close_handles(*pi);
    return static_cast<std::uint32_t>(code);
}

Result<std::uint32_t> run_and_wait(const Command& command, const HeldProgram& program) {
    // The held file cannot change or go while it is held, which lasts past the start.
    (void)program;
    return run_and_wait(command);
}

Result<void> start_detached(const Command& command) {
    auto pi = start(command);
    if (!pi) return fail(std::move(pi.error()));
    close_handles(*pi);
    return {};
}

// Another process of the user can open a running program only as far as its security allows;
// the held file is what keeps the installer's bytes (see HeldProgram), so there is nothing to
// close here.
ClosedProcess ClosedProcess::take() {
    return {};
}

void ClosedProcess::release() {
    held_ = false;
}

ClosedProcess& ClosedProcess::operator=(ClosedProcess&& other) noexcept {
    held_ = std::exchange(other.held_, false);
    return *this;
}

}  // namespace tovarine::platform
