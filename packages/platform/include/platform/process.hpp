#pragma once
// Starting other programs: one that is waited for (the product's installer) and ones that are left
// to run on their own (Notepad, the browser opener, the installed product).
//
// A command keeps its arguments in the form a Windows command line needs, so the same command
// means the same on both systems: on Windows it becomes one command line for CreateProcessW, on
// Linux the argument list for posix_spawn.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace tovarine::platform {

class ProgramBytes;

// Windows process creation flags a caller may set; other systems ignore them.
inline constexpr std::uint32_t create_unicode_environment = 0x00000400;
inline constexpr std::uint32_t create_no_window = 0x08000000;

// The start error of a command that holds a NUL character anywhere; nothing is started.
inline constexpr std::string_view nul_in_command_text = "nul byte found in provided data";
// The start error of a program that no searched folder holds.
inline constexpr std::string_view program_not_found_text = "program not found";

class Command {
  public:
    struct Argument {
        std::string text;
        bool raw = false;  // written verbatim, never quoted or escaped
    };

    // `program` is the file to start (OS text); `name` is what the command line begins with (the
    // program's argv[0]). Without a name the command line begins with the program file itself.
    explicit Command(std::string program);
    Command(std::string program, std::string name);

    // An argument that reaches the program unchanged: on Windows it is quoted and escaped the way
    // CommandLineToArgvW undoes (quoted only when it holds a blank or a tab or is empty).
    Command& arg(std::string_view text);
    // An argument written verbatim after one blank (Windows); on Linux simply one more argument.
    Command& raw_arg(std::string_view text);
    // Windows process creation flags; none by default.
    Command& creation_flags(std::uint32_t flags);

    const std::string& program() const { return program_; }
    const std::string& name() const { return name_; }
    const std::vector<Argument>& arguments() const { return arguments_; }
    std::uint32_t creation_flags() const { return flags_; }

  private:
    std::string program_;
    std::string name_;
    std::vector<Argument> arguments_;
    std::uint32_t flags_ = 0;
};

// The Windows command line of the command: the name between double quotes, then each argument
// after one blank, raw ones verbatim and the others quoted for CommandLineToArgvW (a double quote
// is written as a backslash and the quote, with the backslashes right before it doubled; in a
// quoted argument the backslashes at its end are doubled). Fails with nul_in_command_text when
// any part holds a NUL. A string function: the same on every host.
Result<std::string> windows_command_line(const Command& command);

// The program file of a program given by its bare name. Windows: the name with ".exe" appended, in
// the folder of this program's own file, the system folder, the Windows folder, then each folder
// of PATH. Linux: the name itself as an executable file in each folder of PATH. The current folder
// is never searched. None found: program_not_found_text.
Result<std::string> find_program(std::string_view name);

// Starts the command and waits for it to end, without a time limit; answers its exit code (on
// Windows the 32 bits GetExitCodeProcess reports; on Linux the exit status, or 128 plus the
// signal's number when a signal ended it). Environment, current folder and standard handles are
// this program's; no other handle or descriptor of this program's is inherited (Windows: a list
// of inherited handles, PROC_THREAD_ATTRIBUTE_HANDLE_LIST; Linux: every descriptor after the
// standard ones is closed in the started program). A failure to start or to wait answers the
// system error text.
Result<std::uint32_t> run_and_wait(const Command& command);

// Closes this process to the user's other processes for the rest of its life (Linux): its
// descriptors under /proc/<pid>/fd cannot be opened, its memory cannot be read or written and no
// debugger can attach (the system's "dumpable" mark is taken off). Root, and a debugger attached
// before, still can. Programs it starts are not concerned: the mark is set anew for each program
// run. The program calls it first at its start, before it holds anything worth reaching for (see
// ProgramBytes); elsewhere it does nothing.
void protect_process();

// Why HeldProgram::hold failed.
struct HoldFailure {
    enum class Kind {
        changed,  // the held bytes differ from the checked ones: text is program_changed_text
        system,   // the system refused: text is its error text
    };
    Kind kind;
    std::string text;
};

// A program whose bytes were checked, held so that no other process can change what runs between
// the check and the start.
//   Linux: a memory file sealed against every write, made of the checked bytes; the program starts
//   from it, whatever becomes of the file on disk afterwards.
//   Windows: the file itself, kept open so that no other process may write, delete or rename it,
//   and read back once open to make sure it holds the checked bytes (it could have changed before).
class HeldProgram {
  public:
    // The held bytes are read back once sealed (Linux) or held (Windows): fails as `changed` when
    // they are not `bytes`.
    static std::expected<HeldProgram, HoldFailure> hold(std::string path,
                                                        std::span<const std::uint8_t> bytes);
    // The same for checked bytes that arrived in `bytes`. Once those are sealed in a memory file
    // (Linux), the program starts from that file itself and nothing is copied.
    static std::expected<HeldProgram, HoldFailure> hold(std::string path,
                                                        const ProgramBytes& bytes);
    // Holds nothing: only a place to move a held program into.
    HeldProgram() = default;
    HeldProgram(HeldProgram&&) noexcept;
    HeldProgram& operator=(HeldProgram&&) noexcept;
    ~HeldProgram();

    // The file the program was written to; the program's name on its command line.
    const std::string& path() const { return path_; }
    // The system's handle: a file descriptor on Linux, a HANDLE on Windows.
    std::intptr_t handle() const { return handle_; }

  private:
    HeldProgram(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
    std::string path_;
    std::intptr_t handle_ = -1;
};

// The text of HoldFailure::Kind::changed.
inline constexpr std::string_view program_changed_text =
    "The program's file changed after its check.";

// A process as the system tells it apart from every other, while it runs and after: its id and
// when it started, since the system gives an ended process's id to a later one. Linux: the start
// in clock ticks after the system's start (field 22 of /proc/<pid>/stat) and the id of that
// system start (/proc/sys/kernel/random/boot_id), since the ticks count anew at each. Windows: the
// creation time (GetProcessTimes, 100-nanosecond steps since 1601); `boot` is empty.
struct ProcessIdentity {
    std::uint32_t id = 0;
    std::uint64_t start = 0;
    std::string boot;
    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The identity of the process of that id, running or ended but not yet gone; none when there is
// none or the system does not tell this program (another user's process on Windows).
std::optional<ProcessIdentity> identify_process(std::uint32_t id);

// Whether the process still runs: one of its id runs, it started when the identity says, and it
// has not ended (Linux: a process that has ended and waits for its parent to collect its status
// has ended; Windows: so has one whose handles some process still holds).
bool is_running(const ProcessIdentity& process);

// Told the identity of a program just started, on the thread that started it, before it is
// waited for.
using ProcessStarted = std::function<void(const ProcessIdentity&)>;

// Starts the held program with the command's name and arguments (the command's program is not
// looked at) and waits for it, as run_and_wait does. On Windows it starts in the folder of its
// file (never in whatever folder this program was started from, often the user's downloads); on
// Linux, where it runs from its memory file, it keeps that file's descriptor, as descriptor 3.
// Once it has started, `started` (when given) is told its identity, unless the system cannot tell
// it.
Result<std::uint32_t> run_and_wait(const Command& command, const HeldProgram& program,
                                   const ProcessStarted& started = {});

// Starts the command and returns at once; the started program runs on independently of this one.
// It inherits what run_and_wait's does. A failure to start answers the system error text.
Result<void> start_detached(const Command& command);

}  // namespace tovarine::platform
