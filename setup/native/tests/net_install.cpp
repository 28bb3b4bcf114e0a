// A real install through the commands: the local release service serves the feed and the signed
// demo installer over HTTPS; install_brell downloads, verifies and runs it, and the page hears
// every stage as a "setup:stage" event. Then the product is there for brell_state, places and
// open_brell.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/paths.hpp"
#include "install_command.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/install_lock.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"
#include "release_source.hpp"
#include "support/command_shell.hpp"

namespace tovarine::setup {
namespace {

using nlohmann::json;
using test::ok;
using test::rejected;

class RealInstall : public test::CommandTest {
  protected:
    void SetUp() override {
        test::CommandTest::SetUp();
        ASSERT_TRUE(platform::create_folders(temp / "service"));
        service.emplace(temp / "service");
        ASSERT_TRUE(service->started()) << "the local release service did not start";
        // The feed of this test's service, signed with the key this program was built with.
        source = {service->feed_address(), built_in_release_source().public_key};
        env.set("XDG_DATA_HOME", temp / "data");
        installer_size = platform::read_file(test::dev_release_folder() + "/brell-setup.exe",
                                             testing::whole_program)
                             .value_or("")
                             .size();
        ASSERT_GT(installer_size, 0u);
    }

    json install(const json& args) { return call("install_brell", args, std::chrono::minutes(3)); }

    // The payloads of one install that went through the signature check: downloading events from
    // 0 to the whole size, then verifying; the installing event follows when the signature held.
    void expect_download_then_verify(const std::vector<std::string>& payloads, std::size_t tail) {
        ASSERT_GE(payloads.size(), 2 + tail);
        const std::string total = std::to_string(installer_size);
        EXPECT_EQ(payloads.front(),
                  R"({"received":0,"stage":"downloading","total":)" + total + "}");
        const std::size_t last = payloads.size() - 1 - tail;
        EXPECT_EQ(payloads[last - 1],
                  R"({"received":)" + total + R"(,"stage":"downloading","total":)" + total + "}");
        EXPECT_EQ(payloads[last], R"({"stage":"verifying"})");
        std::uint64_t before = 0;
        for (std::size_t i = 0; i + 1 < last; ++i) {
            const json event = json::parse(payloads[i]);
            EXPECT_EQ(event["stage"], "downloading");
            EXPECT_EQ(event["total"], installer_size);
            EXPECT_GE(event["received"].get<std::uint64_t>(), before);
            before = event["received"].get<std::uint64_t>();
        }
    }

    std::optional<test::ReleaseService> service;
    std::size_t installer_size = 0;
};

TEST_F(RealInstall, FirstInstallUnderANewRootThenOpen) {
    listen_to_stages();
    const std::string root = temp / "Tovarine Root";
    EXPECT_EQ(install({{"root", root}}), ok("1.0.0"));

    const auto payloads = stage_payloads();
    expect_download_then_verify(payloads, 1);
    EXPECT_EQ(payloads.back(), R"({"stage":"installing"})");

    const std::string folder = root + "/Apps/Tovarine Brell";
    EXPECT_TRUE(platform::is_file(folder + "/tovarine-brell.exe"));
    EXPECT_EQ(engine::saved_root(), root);
    // The download is gone.
    EXPECT_FALSE(
        platform::is_file(home + "/.cache/tovarine-setup/downloads/brell-1.0.0-setup.exe"));

    EXPECT_EQ(call_text("brell_state"),
              R"({"ok":true,"value":{"installed":true,"version":"1.0.0"}})");
    const json places = call("places");
    EXPECT_EQ(places["value"]["root"], root);
    EXPECT_EQ(places["value"]["brellDir"], folder);

    env.set("TOVARINE_DEMO_PRODUCT_MARKER", temp / "started");
    EXPECT_EQ(call("open_brell"), ok(nullptr));
    EXPECT_EQ(fake->quit_code(), 0);
    auto started = test::wait_for_file(temp / "started");
    ASSERT_TRUE(started.has_value()) << "the demo product never started";
}

TEST_F(RealInstall, RepairKeepsTheProductWhereItIs) {
    const std::string first = temp / "First";
    ASSERT_EQ(install({{"root", first}}), ok("1.0.0"));
    // A repair with another root: the product is installed, so the root is ignored.
    env.set("TOVARINE_DEMO_RECORD", temp / "installer-args");
    listen_to_stages();
    EXPECT_EQ(install({{"root", temp / "Second"}}), ok("1.0.0"));
    EXPECT_EQ(engine::saved_root(), first);
    auto args = test::wait_for_file(temp / "installer-args");
    ASSERT_TRUE(args.has_value());
    EXPECT_NE(args->find("/D=" + first + "/Apps/Tovarine Brell"), std::string::npos) << *args;
    EXPECT_FALSE(platform::is_folder(temp / "Second"));
    EXPECT_EQ(stage_payloads().back(), R"({"stage":"installing"})");
}

TEST_F(RealInstall, ASecondInstallWhileOneRunsIsRefused) {
    // The first install's installer takes its time; meanwhile the page asks again.
    env.set("TOVARINE_DEMO_SLEEP_MS", "2000");
    const std::string root = temp / "Root";
    const auto first = start_call("install_brell", {{"root", root}});
    const json refused = rejected(std::string(install_running_text));
    EXPECT_EQ(install({{"root", temp / "Other"}}), refused);
    EXPECT_EQ(install({{"root", nullptr}}), refused);
    EXPECT_FALSE(platform::is_folder(temp / "Other"));

    EXPECT_EQ(answer_of(first, std::chrono::minutes(3)), ok("1.0.0"));
    EXPECT_EQ(engine::saved_root(), root);
    // Once the first has answered, the next install runs.
    env.unset("TOVARINE_DEMO_SLEEP_MS");
    EXPECT_EQ(install({{"root", nullptr}}), ok("1.0.0"));
}

// Another window of the program: this test program again, as a process of its own, with a home
// folder (and so a cache folder) of its own but this test's config folder, which holds the
// uninstall store and the install lock beside it.
pid_t start_window(const std::string& test, std::vector<std::string> variables) {
    std::vector<std::string> args{std::filesystem::read_symlink("/proc/self/exe"),
                                  "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The other process's own environment: this one's stays as it is, since the first install's
    // threads read it when they start the installer.
    for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    return pid;
}

// Asks once to install.
class SecondWindow : public test::CommandTest {};

TEST_F(SecondWindow, DISABLED_AsksToInstall) {
    const auto config_of_first = platform::env_var("TOVARINE_TEST_FIRST_CONFIG");
    const auto answer = platform::env_var("TOVARINE_TEST_ANSWER");
    ASSERT_TRUE(config_of_first && answer) << "run by the RealInstall tests";
    env.set("XDG_CONFIG_HOME", *config_of_first);
    ASSERT_TRUE(platform::write_file(*answer, call_text("install_brell", {{"root", nullptr}})));
}

// Installs from the feed it is given, with an installer that waits for a file, until it is
// killed.
class FirstWindow : public test::CommandTest {};

TEST_F(FirstWindow, DISABLED_InstallsUntilKilled) {
    const auto config = platform::env_var("TOVARINE_TEST_FIRST_CONFIG");
    const auto feed = platform::env_var("TOVARINE_TEST_FEED");
    const auto root = platform::env_var("TOVARINE_TEST_ROOT");
    const auto go = platform::env_var("TOVARINE_TEST_GO");
    const auto started = platform::env_var("TOVARINE_TEST_STARTED");
    ASSERT_TRUE(config && feed && root && go && started) << "run by the RealInstall tests";
    env.set("XDG_CONFIG_HOME", *config);
    env.set("TOVARINE_DEMO_WAIT_FOR", *go);
    env.set("TOVARINE_DEMO_RECORD", *started);
    source = {*feed, built_in_release_source().public_key};
    const json answer = call("install_brell", {{"root", *root}}, std::chrono::minutes(10));
    ADD_FAILURE() << "answered, not killed: " << answer;
}

json ask_in_another_window(const std::string& config, const std::string& answer) {
    (void)platform::remove_file(answer);
    const pid_t pid =
        start_window("SecondWindow.DISABLED_AsksToInstall",
                     {"TOVARINE_TEST_FIRST_CONFIG=" + config, "TOVARINE_TEST_ANSWER=" + answer});
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other process failed (its output is above)";
    return json::parse(platform::read_file(answer).value_or("null"));
}

TEST_F(RealInstall, AnotherProcessWaitsForTheInstallToEnd) {
    const auto in_another_process = [&] {
        return ask_in_another_window(temp / "config", temp / "answer");
    };
    const json refused = rejected(std::string(install_running_text));
    struct Case {
        const char* then;  // the service's mode once the first install has been held
        json answer;
    };
    const std::vector<Case> cases{
        {"normal", ok("1.0.0")},
        {"no-release", rejected("Tovarine Brell has no release yet.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then);
        // The first install waits for its feed until the service is let go.
        (void)platform::remove_file(temp / "service/held");
        service->set_mode("hold");
        const auto first = start_call("install_brell", {{"root", temp / "Root"}});
        ASSERT_TRUE(test::wait_for_file(temp / "service/held").has_value());
        EXPECT_EQ(in_another_process(), refused);
        service->set_mode(c.then);
        EXPECT_EQ(answer_of(first, std::chrono::minutes(3)), c.answer);
        // The lock went with the answer, whatever it was: the other process installs now (and
        // fails on its own feed, which nobody serves).
        const json after = in_another_process();
        EXPECT_EQ(after["ok"], false) << after;
        EXPECT_NE(after, refused);
    }
}

// The process whose parent is `parent`, or none.
std::optional<pid_t> child_of(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = platform::read_file((entry.path() / "stat").string()).value_or("");
        // "<pid> (<name>) <state> <ppid> ..."
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) return std::stoi(name);
    }
    return std::nullopt;
}

// The window is killed while its installer runs: the installer holds the install until it ends.
TEST_F(RealInstall, AWindowKilledWhileItsInstallerRunsKeepsTheInstallUntilTheInstallerEnds) {
    const std::string go = temp / "go";
    const std::string started = temp / "installer started";
    pid_t window = start_window(
        "FirstWindow.DISABLED_InstallsUntilKilled",
        {"TOVARINE_TEST_FIRST_CONFIG=" + temp / "config",
         "TOVARINE_TEST_FEED=" + service->feed_address(), "TOVARINE_TEST_ROOT=" + temp / "Root",
         "TOVARINE_TEST_GO=" + go, "TOVARINE_TEST_STARTED=" + started});
    // However the test ends, no installer is left waiting, nor the window running.
    struct LetGo {
        const std::string& go;
        pid_t& window;
        ~LetGo() {
            (void)platform::write_file(go, "");
            if (window <= 0) return;
            ::kill(window, SIGKILL);
            ::waitpid(window, nullptr, 0);
        }
    } let_go{go, window};

    // The installer runs, and the window has recorded it in the lock.
    ASSERT_TRUE(test::wait_for_file(started).has_value()) << "the installer never started";
    const std::string lock = platform::native_path::join(platform::uninstall_store_folder(),
                                                         platform::install_lock_file);
    for (int i = 0; i < 3000 && platform::read_file(lock).value_or("").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto installer = child_of(window);
    ASSERT_TRUE(installer.has_value());
    // Followed past its parent's end, whoever collects it then.
    const int installer_end = static_cast<int>(::syscall(SYS_pidfd_open, *installer, 0));
    ASSERT_GE(installer_end, 0);

    ASSERT_EQ(::kill(window, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(window, &status, 0), window);
    window = -1;
    ASSERT_TRUE(WIFSIGNALED(status));

    // Another window, and this one, are refused while the first window's installer runs.
    const json refused = rejected(std::string(install_running_text));
    EXPECT_EQ(ask_in_another_window(temp / "config", temp / "answer"), refused);
    EXPECT_EQ(install({{"root", nullptr}}), refused);

    // Once it has ended, the next install runs (a repair: the first installer registered the
    // product).
    ASSERT_TRUE(platform::write_file(go, ""));
    pollfd ended{installer_end, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 60'000), 1) << "the installer did not end";
    ::close(installer_end);
    EXPECT_EQ(install({{"root", nullptr}}), ok("1.0.0"));
    EXPECT_TRUE(platform::is_file(temp / "Root/Apps/Tovarine Brell/tovarine-brell.exe"));
}

TEST_F(RealInstall, FailuresReachThePageUnchanged) {
    listen_to_stages();
    service->set_mode("no-release");
    EXPECT_EQ(install({{"root", nullptr}}), rejected("Tovarine Brell has no release yet."));
    EXPECT_TRUE(stage_payloads().empty());

    service->set_mode("status:503");
    EXPECT_EQ(install({{"root", nullptr}}),
              rejected("The release feed answered 503 Service Unavailable."));
    EXPECT_TRUE(stage_payloads().empty());

    service->set_mode("bad-signature");
    EXPECT_EQ(install({{"root", nullptr}}),
              rejected("The download does not match its signature. It was not installed."));
    expect_download_then_verify(stage_payloads(), 0);
    EXPECT_EQ(call_text("brell_state"),
              R"({"ok":true,"value":{"installed":false,"version":null}})");

    // Fixed service, second try: installed where the installer chooses (no root saved).
    service->set_mode("normal");
    const std::size_t before = stage_payloads().size();
    EXPECT_EQ(install({{"root", nullptr}}), ok("1.0.0"));
    EXPECT_GT(stage_payloads().size(), before + 3);
    EXPECT_TRUE(platform::is_file(temp / "data/Tovarine Brell/tovarine-brell.exe"));

    // The installer's own failure.
    env.set("TOVARINE_DEMO_EXIT_CODE", "2");
    EXPECT_EQ(install({{"root", nullptr}}), rejected("The installer stopped with code 2."));
}

}  // namespace
}  // namespace tovarine::setup
