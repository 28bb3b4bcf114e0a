#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace tovarine::platform {
namespace {

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Starts the command with posix_spawn: exec failures (a missing file, one that may not be run)
// come back as its answer, so nothing is started then. With `held` the program is the open file
// of that descriptor instead of the command's program file.
Result<pid_t> spawn(const Command& command, int held = -1) {
    if (has_nul(command.program()) || has_nul(command.name())) {
        return fail(std::string(nul_in_command_text));
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.name().c_str()));
    for (const auto& a : command.arguments()) {
        if (has_nul(a.text)) return fail(std::string(nul_in_command_text));
        argv.push_back(const_cast<char*>(a.text.c_str()));
    }
    argv.push_back(nullptr);

    // The calling thread may block signals (the async runtime's threads do) or this program may
    // ignore some (SIGPIPE); the started program gets the system's defaults instead.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The started program gets the standard streams and nothing else of this program's: every
    // descriptor that libraries opened without close-on-exec is closed in it. A held program
    // starts from its descriptor, moved to the first one after the standard streams and reached
    // by a name that no other process can change; the started program keeps that one, since a
    // script's interpreter reads the script through it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string program = command.program();
    int first_closed = STDERR_FILENO + 1;
    if (held >= 0) {
        program = "/proc/self/fd/" + std::to_string(first_closed);
        // Onto itself too, dup2 clears close-on-exec in the started program only.
        posix_spawn_file_actions_adddup2(&actions, held, first_closed);
        ++first_closed;
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(system_error_text(rc));
    return pid;
}

// Waits for the started program to end and answers its exit code.
Result<std::uint32_t> wait_for(Result<pid_t> pid) {
    if (!pid) return fail(std::move(pid.error()));
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(system_error_text(errno));
    }
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    // Ended by a signal: the number a shell reports for it.
    return static_cast<std::uint32_t>(128 + WTERMSIG(status));
}

// What /proc tells of a process: its identity, and its state letter (field 3 of its stat file).
struct ProcessState {
    ProcessIdentity identity;
    char state = '?';
};

// Far more than the stat file's and the boot id's size.
constexpr std::size_t proc_file_limit = 4096;

std::optional<std::string> boot_id() {
    auto text = read_file("/proc/sys/kernel/random/boot_id", proc_file_limit);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    if (text->empty()) return std::nullopt;
    return std::move(*text);
}

std::optional<ProcessState> process_state(std::uint32_t id) {
    if (id == 0) return std::nullopt;
    auto stat = read_file("/proc/" + std::to_string(id) + "/stat", proc_file_limit);
    if (!stat) return std::nullopt;
    // "<pid> (<name>) <state> <ppid> ...": the name may hold blanks and parentheses, so the
    // fields are counted from the last ')'.
    const std::size_t name_end = stat->rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(name_end + 1);
    std::vector<std::string_view> fields;  // fields[0] is field 3
    while (fields.size() < 20) {
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        if (rest.empty()) return std::nullopt;
        const std::size_t end = std::min(rest.find(' '), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    ProcessState found;
    found.identity.id = id;
    if (fields[0].size() != 1) return std::nullopt;
    found.state = fields[0][0];
    const std::string_view start = fields[19];  // field 22, starttime
    const auto [end, error] =
        std::from_chars(start.data(), start.data() + start.size(), found.identity.start);
    if (error != std::errc() || end != start.data() + start.size()) return std::nullopt;
    auto boot = boot_id();
    if (!boot) return std::nullopt;
    found.identity.boot = std::move(*boot);
    return found;
}

}  // namespace

std::optional<ProcessIdentity> identify_process(std::uint32_t id) {
    auto found = process_state(id);
    if (!found) return std::nullopt;
    return std::move(found->identity);
}

bool is_running(const ProcessIdentity& process) {
    const auto found = process_state(process.id);
    // Z: ended, its status not yet collected; X: being removed.
    return found && found->identity == process && found->state != 'Z' && found->state != 'X';
}

Result<std::string> find_program(std::string_view name) {
    const auto path = env_var("PATH");
    if (path) {
        std::string_view rest = *path;
        while (true) {
            const auto end = rest.find(':');
            const std::string_view folder = rest.substr(0, end);
            // An empty or relative entry ("", ".", "bin") would mean a folder found from the
            // current one, which is never searched.
            if (posix_path::is_absolute(folder)) {
                std::string candidate = posix_path::join(folder, name);
                struct stat st {};
                if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    ::access(candidate.c_str(), X_OK) == 0) {
                    return candidate;
                }
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return fail(std::string(program_not_found_text));
}

Result<std::uint32_t> run_and_wait(const Command& command) {
    return wait_for(spawn(command));
}

Result<std::uint32_t> run_and_wait(const Command& command, const HeldProgram& program,
                                   const ProcessStarted& started) {
    auto pid = spawn(command, static_cast<int>(program.handle()));
    // Not collected yet, the started program keeps its /proc entry even if it has already ended.
    if (pid && started) {
        if (auto identity = identify_process(static_cast<std::uint32_t>(*pid))) started(*identity);
    }
    return wait_for(std::move(pid));
}

void protect_process() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

HeldProgram::HeldProgram(HeldProgram&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

HeldProgram& HeldProgram::operator=(HeldProgram&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

HeldProgram::~HeldProgram() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<void> start_detached(const Command& command) {
    auto pid = spawn(command);
    if (!pid) return fail(std::move(pid.error()));
    // Nobody waits for the program, but its exit status must be collected, or it stays behind as
    // a zombie for as long as this program runs.
    try {
        std::thread([p = *pid] {
            int status = 0;
            while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the finished program stays a zombie until this one ends; it has started
        // all the same.
    }
    return {};
}

}  // namespace tovarine::platform
