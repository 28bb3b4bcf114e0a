#include "platform/process.hpp"

#include <windows.h>

#include <array>
#include <optional>
#include <utility>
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
    // The handles there are, for the started program's list of inherited handles.
    std::vector<HANDLE> present() const {
        std::vector<HANDLE> list;
        for (HANDLE h : handles_) {
            if (h) list.push_back(h);
        }
        return list;
    }

  private:
    std::array<HANDLE, 3> handles_{};
};

// A process attribute list naming the only handles the started program inherits.
class InheritedHandleList {
  public:
    explicit InheritedHandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;
    ~InheritedHandleList() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }

    // Made and set in `si`; false when the system refused.
    bool fill(STARTUPINFOEXW& si) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
        list_ = list;
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            return false;
        }
        si.lpAttributeList = list;
        return true;
    }

  private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// CreateProcessW with the program file as the application name and the command's command line.
// The environment is this program's, and so is the current folder unless `folder` names one. The
// started program inherits this program's standard handles and no other handle: handles that
// other threads or libraries made inheritable stay here.
Result<PROCESS_INFORMATION> start(const Command& command, const std::wstring& folder = {}) {
    auto line = windows_command_line(command);
    if (!line) return fail(std::move(line.error()));
    const std::wstring application = to_wide(command.program());
    std::wstring command_line = to_wide(*line);  // CreateProcessW may write into it

    InheritedStdHandles std_handles;
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    DWORD flags = command.creation_flags() | EXTENDED_STARTUPINFO_PRESENT;
    const std::vector<HANDLE> inherited = std_handles.present();
    InheritedHandleList handle_list(inherited);
    // An empty list is not one the system takes: with no standard handles nothing is inherited.
    if (!inherited.empty()) {
        std_handles.fill(si.StartupInfo);
        if (!handle_list.fill(si)) return last_error();
    }
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                          inherited.empty() ? FALSE : TRUE, flags, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi)) {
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

namespace {

// The identity of the process of that handle: none when the system does not tell its times.
std::optional<ProcessIdentity> identity_of(HANDLE process, DWORD id) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    ProcessIdentity identity;
    identity.id = id;
    identity.start = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    return identity;
}

// A process handle closed when it goes.
struct ProcessHandle {
    HANDLE h;
    ~ProcessHandle() {
        if (h) ::CloseHandle(h);
    }
};

// Starts the command in `folder` (this program's current folder when empty), tells `started` its
// identity, waits for it and answers its exit code.
Result<std::uint32_t> run_in(const Command& command, const std::wstring& folder,
                             const ProcessStarted& started = {}) {
    auto pi = start(command, folder);
    if (!pi) return fail(std::move(pi.error()));
    if (started) {
        if (auto identity = identity_of(pi->hProcess, pi->dwProcessId)) started(*identity);
    }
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

}  // namespace

Result<std::uint32_t> run_and_wait(const Command& command) {
    return run_in(command, {});
}

std::optional<ProcessIdentity> identify_process(std::uint32_t id) {
    const ProcessHandle process{::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)};
    if (!process.h) return std::nullopt;
    return identity_of(process.h, id);
}

bool is_running(const ProcessIdentity& process) {
    // A process that cannot be opened is not one of this user's: it is not the one recorded.
    const ProcessHandle handle{
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process.id)};
    if (!handle.h) return false;
    const auto found = identity_of(handle.h, process.id);
    // A process that has ended stays while some process holds a handle of it: only its wait
    // tells it has ended.
    return found && *found == process && ::WaitForSingleObject(handle.h, 0) == WAIT_TIMEOUT;
}

Result<std::uint32_t> run_and_wait(const Command& command, const HeldProgram& program,
                                   const ProcessStarted& started) {
    // The held file cannot change or go while it is held, which lasts past the start. The
    // installer starts in its own folder, not in whatever folder this program was started from.
    const std::wstring path = to_wide(program.path());
    const auto slash = path.find_last_of(L"\\/");
    std::wstring folder;
    if (slash != std::wstring::npos) {
        // The root's separator stays: "C:" alone is the drive's current folder, not its root.
        folder = path.substr(0, slash == 0 || path[slash - 1] == L':' ? slash + 1 : slash);
    }
    return run_in(command, folder, started);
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
void protect_process() {}

}  // namespace tovarine::platform
