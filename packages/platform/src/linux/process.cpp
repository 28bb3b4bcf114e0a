#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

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

Result<std::uint32_t> run_and_wait(const Command& command, const HeldProgram& program) {
    return wait_for(spawn(command, static_cast<int>(program.handle())));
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
