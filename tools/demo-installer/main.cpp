// The demo installer: installs the demo product the way the product's own installer does, so the
// whole install flow runs on one machine. See README.md beside this file.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"
#include "product_blob.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide.hpp"
#else
#include <sys/stat.h>
#endif

namespace {

using namespace tovarine::platform;

constexpr std::string_view entry_name = "Tovarine Brell";
constexpr std::string_view program_name = "tovarine-brell.exe";

// What the installer was given: its command line as one text, and the install folder of the
// "/D=" argument, which runs to the end of the command line, blanks included.
struct Invocation {
    std::string record;
    std::optional<std::string> folder;
};

#ifdef _WIN32
Invocation read_invocation() {
    Invocation in;
    in.record = from_wide(::GetCommandLineW());
    const auto at = in.record.find(" /D=");
    if (at != std::string::npos) in.folder = in.record.substr(at + 4);
    return in;
}

std::string default_folder() {
    auto base = env_var("LOCALAPPDATA").value_or("C:\\");
    return native_path::join(native_path::join(base, "Programs"), entry_name);
}
#else
std::vector<std::string> arguments;

Invocation read_invocation() {
    Invocation in;
    for (std::size_t i = 1; i < arguments.size(); ++i) in.record += arguments[i] + "\n";
    if (arguments.size() > 1 && arguments.back().starts_with("/D=")) {
        in.folder = arguments.back().substr(3);
    }
    return in;
}

std::string default_folder() {
    std::string base;
    if (auto data = env_var("XDG_DATA_HOME"); data && native_path::is_absolute(*data)) {
        base = *data;
    } else {
        base =
            native_path::join(native_path::join(env_var("HOME").value_or("."), ".local"), "share");
    }
    return native_path::join(base, entry_name);
}
#endif

std::optional<std::uint32_t> number_knob(const char* name) {
    auto text = env_var(name);
    if (!text || text->empty()) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(text->c_str(), nullptr, 0));
}

int fail_with(const std::string& what) {
    std::fprintf(stderr, "demo installer: %s\n", what.c_str());
    return 1;
}

int install() {
    const Invocation in = read_invocation();
    if (auto record = env_var("TOVARINE_DEMO_RECORD")) {
        if (auto written = write_file(*record, in.record); !written)
            return fail_with(written.error());
    }
    if (auto ms = number_knob("TOVARINE_DEMO_SLEEP_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    }
    if (auto file = env_var("TOVARINE_DEMO_WAIT_FOR"); file && !file->empty()) {
        // A test that failed before making the file leaves no installer behind for long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!is_file(*file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (auto code = number_knob("TOVARINE_DEMO_EXIT_CODE")) {
#ifdef _WIN32
        ::ExitProcess(*code);
#else
        std::exit(static_cast<int>(*code));
#endif
    }

    const std::string folder = in.folder.value_or(default_folder());
    if (auto made = create_folders(folder); !made) return fail_with(folder + ": " + made.error());
    const std::string program = native_path::join(folder, program_name);
    if (auto written = write_file(program, demo_product_program()); !written) {
        return fail_with(program + ": " + written.error());
    }
#ifndef _WIN32
    ::chmod(program.c_str(), 0755);
#endif

    if (env_var("TOVARINE_DEMO_SKIP_ENTRY").value_or("").empty()) {
        // A fresh entry, as after an uninstall and install: nothing of an earlier one stays.
        if (auto removed = remove_uninstall_entry(entry_name); !removed) {
            return fail_with(removed.error());
        }
        if (auto w = write_uninstall_value(entry_name, "InstallLocation", reg_sz(folder)); !w) {
            return fail_with(w.error());
        }
        const auto version = env_var("TOVARINE_DEMO_VERSION").value_or(DEMO_DISPLAY_VERSION);
        if (env_var("TOVARINE_DEMO_NO_VERSION").value_or("").empty()) {
            if (auto w = write_uninstall_value(entry_name, "DisplayVersion", reg_sz(version)); !w) {
                return fail_with(w.error());
            }
        }
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain() {
    return install();
}
#else
int main(int argc, char** argv) {
    arguments.assign(argv, argv + argc);
    return install();
}
#endif
