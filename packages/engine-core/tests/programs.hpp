#pragma once
// The programs of tools/ that tests start: the recording stand-in, the demo installer and the demo
// product, found in the build folder that CTest names in TOVARINE_BINARY_DIR.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/installer_run.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace tovarine::testing {

// The build folder's path as this program's system names it. Under Wine the variable holds the
// Linux path, which Wine shows as drive Z:.
inline std::string build_folder() {
    std::string dir = platform::env_var("TOVARINE_BINARY_DIR").value_or("");
#ifdef _WIN32
    if (dir.starts_with("/")) {
        for (char& c : dir) {
            if (c == '/') c = '\\';
        }
        dir = "Z:" + dir;
    }
#endif
    return dir;
}

// tools/<folder>/<target>, with ".exe" on Windows.
inline std::string tool_program(std::string_view folder, std::string_view target) {
    std::string file(target);
#ifdef _WIN32
    file += ".exe";
#endif
    return platform::native_path::join(
        platform::native_path::join(platform::native_path::join(build_folder(), "tools"), folder),
        file);
}

inline std::string recorder_program() {
    return tool_program("recorder", "tovarine-recorder");
}
inline std::string demo_installer_program() {
    return tool_program("demo-installer", "tovarine-demo-installer");
}

// A bound for read_file that any program or installer the tests read whole is under.
inline constexpr std::size_t whole_program = std::size_t{1} << 30;

// Copies a program file, keeping it executable.
// Runs the installer file as the install flow does: its bytes held, then run.
inline Result<std::uint32_t> run_installer_file(const std::string& path,
                                                std::optional<std::string> folder,
                                                const platform::ProcessStarted& started = {}) {
    auto bytes = platform::read_file(path, whole_program);
    if (!bytes) return fail(std::move(bytes.error()));
    auto held = platform::HeldProgram::hold(
        path, {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    if (!held) return fail(std::move(held.error().text));
    return engine::run_installer(*held, std::move(folder), started);
}

// Runs the demo installer into `folder` as the install flow does, with TOVARINE_DEMO_WAIT_FOR set
// to `go`, a file that only the started callback makes: the installer runs on until it has been
// told. It must be told the identity of the installer, running then, on the thread that runs it;
// once the run has answered, that process has ended. (Were it not told within a minute, the file
// is made all the same, so that the test fails rather than waits.)
inline void expect_the_installer_is_told_as_it_starts(const std::string& go,
                                                      const std::string& folder) {
    std::optional<platform::ProcessIdentity> told;
    bool running_when_told = false;
    std::thread::id runner, teller;
    std::promise<void> told_promise;
    auto run = std::async(std::launch::async, [&] {
        runner = std::this_thread::get_id();
        return run_installer_file(demo_installer_program(), folder,
                                  [&](const platform::ProcessIdentity& installer) {
                                      told = installer;
                                      running_when_told = platform::is_running(installer);
                                      teller = std::this_thread::get_id();
                                      EXPECT_TRUE(platform::write_file(go, ""));
                                      told_promise.set_value();
                                  });
    });
    if (told_promise.get_future().wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the started installer was never told";
        EXPECT_TRUE(platform::write_file(go, ""));
    }
    const auto code = run.get();
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 0u);
    ASSERT_TRUE(told.has_value());
    EXPECT_TRUE(running_when_told);
    EXPECT_EQ(teller, runner);
    EXPECT_FALSE(platform::is_running(*told));
    EXPECT_TRUE(platform::is_file(platform::native_path::join(folder, "tovarine-brell.exe")));
}

inline void copy_program(const std::string& from, const std::string& to) {
    auto bytes = platform::read_file(from, whole_program);
    ASSERT_TRUE(bytes.has_value()) << from << ": " << bytes.error();
    ASSERT_TRUE(platform::write_file(to, *bytes)) << to;
#ifndef _WIN32
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
#endif
}

// Waits for a file that a program started without waiting writes (the recorder renames its
// record into place, so once it is there it is whole). Gives up after a generous minute.
inline std::optional<std::string> wait_for_file(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::is_file(path)) return platform::read_file(path).value_or("");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// The recording stand-in's record: the arguments it got, argv[0] included, each ended by a NUL.
inline std::vector<std::string> recorded_arguments(std::string_view record) {
    std::vector<std::string> args;
    while (!record.empty()) {
        const auto end = record.find('\0');
        args.emplace_back(record.substr(0, end));
        record.remove_prefix(end == std::string_view::npos ? record.size() : end + 1);
    }
    return args;
}

}  // namespace tovarine::testing
