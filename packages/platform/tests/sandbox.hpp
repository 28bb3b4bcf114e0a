#pragma once
// Test sandbox: a temporary folder of its own and environment variables that are put back
// afterwards, so no test touches the real home folder or the user's settings.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/wide.hpp"

namespace tovarine::testing {

class EnvGuard {
  public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                (void)platform::set_env_var(name, *value);
            } else {
                (void)platform::unset_env_var(name);
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ASSERT_TRUE(platform::set_env_var(name, value));
    }
    void unset(const std::string& name) {
        remember(name);
        ASSERT_TRUE(platform::unset_env_var(name));
    }

  private:
    void remember(const std::string& name) {
        if (!saved_.contains(name)) saved_[name] = platform::env_var(name);
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// "<one line of text> (os error <digits>)". Wine's wording differs from Windows', so only the
// form is compared.
inline bool has_os_error_form(std::string_view text) {
    const std::size_t open = text.rfind(" (os error ");
    if (open == std::string_view::npos || open == 0 || !text.ends_with(")")) return false;
    const std::string_view digits = text.substr(open + 11, text.size() - open - 12);
    if (digits.empty()) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    const std::string_view message = text.substr(0, open);
    return message.find_first_of("\r\n") == std::string_view::npos && message.back() != ' ';
}

inline std::string join(std::string_view a, std::string_view b) {
    return platform::native_path::join(a, b);
}

// A fresh folder under the system's temporary folder, removed again with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::random_device random;
        for (;;) {
            path_ = join(platform::temp_folder(), "tovarine-test-" + std::to_string(random()));
            if (!platform::is_folder(path_) && platform::create_folders(path_)) break;
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
#ifdef _WIN32
        std::filesystem::remove_all(std::filesystem::path(platform::to_wide(path_)), ignored);
#else
        std::filesystem::remove_all(std::filesystem::path(path_), ignored);
#endif
    }
    const std::string& path() const {
        return path_;
    }
    std::string operator/(std::string_view name) const {
        return join(path_, name);
    }

  private:
    std::string path_;
};

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    const std::filesystem::path path(platform::to_wide(folder));
#else
    const std::filesystem::path path(folder);
#endif
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Two writers of the file at `path` at once: `write(0)` and `write(1)` replace it, each with a
// content of its own. Each is first run alone, to learn what it leaves; then in each round both
// start together on two threads, both must succeed, and the file must read as one of the two
// contents, whole.
inline void expect_two_writers_leave_one_whole(const std::string& path,
                                               const std::function<Result<void>(int)>& write,
                                               int rounds = 100) {
    std::array<std::string, 2> alone;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(write(i));
        alone[i] = platform::read_file(path).value_or("(unreadable)");
    }
    ASSERT_NE(alone[0], alone[1]);
    for (int round = 0; round < rounds; ++round) {
        std::array<Result<void>, 2> written;
        // Both spin at the gate until both are there, so that the two writes start together.
        // (No std::barrier: MinGW's, waiting without a futex, can miss its wake-up.)
        std::atomic<int> at_gate{0};
        const auto start = [&] {
            at_gate.fetch_add(1);
            while (at_gate.load() < 2) std::this_thread::yield();
        };
        std::thread other([&] {
            start();
            written[1] = write(1);
        });
        start();
        written[0] = write(0);
        other.join();
        for (const auto& result : written)
            ASSERT_TRUE(result) << "round " << round << ": " << result.error();
        const std::string now = platform::read_file(path).value_or("(unreadable)");
        ASSERT_TRUE(now == alone[0] || now == alone[1]) << "round " << round << ": " << now;
    }
}

// Runs `read` on a thread of its own and answers whether it came back on its own. One that still
// waits after a generous while is let go by `let_go`, called until it has come back, so that the
// test fails instead of hanging.
inline bool returns_on_its_own(const std::function<void()>& read,
                               const std::function<void()>& let_go) {
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) let_go();
    done.get();
    return false;
}

#ifndef _WIN32
// Makes a FIFO at `path` and runs `read`, which reads it, as returns_on_its_own does. A read that
// waits for a writer (in its open or in a read) is let go by a writer that comes and goes.
inline bool returns_from_a_fifo_at(const std::string& path, const std::function<void()>& read) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return returns_on_its_own(read, [&] {
        // Opens only while the reader has the FIFO open, and gives it an end at once.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    });
}
#endif

// HOME (and on Windows USERPROFILE) inside a temporary folder, the config folder beside it.
class SandboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = temp / "home";
        ASSERT_TRUE(platform::create_folders(home));
#ifdef _WIN32
        env.set("USERPROFILE", home);
#else
        env.unset("USERPROFILE");
        env.set("HOME", home);
        env.set("XDG_CONFIG_HOME", temp / "config");
#endif
    }

    void write(const std::string& path, std::string_view bytes) {
        ASSERT_TRUE(platform::write_file(path, bytes)) << path;
    }

    TempFolder temp;
    EnvGuard env;
    std::string home;
};

}  // namespace tovarine::testing
