// Start-up: the main thread's first step, the configuration thread, the four start-up failures
// with exit code 101, and a start that ends in a visible window (on the shell's screenless
// backend).

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>

#include "main_thread.hpp"
#include "platform/process.hpp"
#include "platform/program_bytes.hpp"
#include "startup.hpp"
#include "webshell/testing.hpp"

namespace tovarine::setup {
// Gives the page assets that screenless puts into the options as make_page_store.
AssetStore fixture_page_store();
}

using namespace tovarine::setup;
using webshell::testing::FakeBackend;

namespace {

class DeathTest : public ::testing::Test {
  protected:
    // The threadsafe style starts the test binary afresh for each death test instead of forking
    // the current process, which matters because start_application runs a second thread.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Stands in for the thread runner without creating a thread: for the wait step it first runs body
// on the calling thread, so the context is built and only the wait fails; for the create step body
// never runs.
ThreadRunner refuse(ThreadFailure::Step step, std::string error) {
    return [step, error](std::string_view, std::size_t,
                         std::function<void()> body) -> std::expected<void, ThreadFailure> {
        if (step == ThreadFailure::Step::wait) body();
        return std::unexpected(ThreadFailure{step, error});
    };
}

// Options that use the fixture pages and, unless told otherwise, the screenless FakeBackend; every
// other field keeps its default.
StartupOptions screenless(std::function<std::unique_ptr<webshell::Backend>()> backend = [] {
    return std::make_unique<FakeBackend>();
}) {
    StartupOptions options;
    options.make_page_store = fixture_page_store;
    options.make_backend = std::move(backend);
    return options;
}

// Its init fails, so building the application fails the way it does when no display can be opened.
class NoDisplayBackend : public FakeBackend {
  public:
    tovarine::Result<void> init(webshell::BackendHost&) override {
        return tovarine::fail("cannot open display :99");
    }
};

}  // namespace

// The program's first step closes it to the user's other processes (not "dumpable") for the rest
// of its life, well before any download: a descriptor on /proc/<pid>/mem opened early would
// otherwise still reach the installer's bytes later. Holding and running an installer leaves it so.
// In a process of its own, as the program's start: the test binaries themselves stay open.
TEST_F(DeathTest, TheMainThreadsFirstStepClosesTheProcessForGood) {
    // The body runs in a child process: open_at adds the dumpable flag read after
    // prepare_main_thread to the one read after the installer ran, so the exit code is 0 only when
    // both are 0, and 1 if the process was open at one of the two reads.
    EXPECT_EXIT(
        {
            prepare_main_thread();
            int open_at = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
            tovarine::platform::ProgramBytes bytes("closed");
            const std::string_view script = "#!/bin/sh\nexit 0\n";
            if (!bytes.append(
                    {reinterpret_cast<const std::uint8_t*>(script.data()), script.size()}) ||
                !bytes.seal()) {
                // Exit code 3 marks a failed setup of the script, apart from the 0 to 2 the
                // dumpable sum can give.
                std::_Exit(3);
            }
            {
                auto held = tovarine::platform::HeldProgram::hold("/nowhere/closed", bytes);
                if (!held || !tovarine::platform::run_and_wait(
                                 tovarine::platform::Command("/nowhere/closed"), *held)) {
                    std::_Exit(3);
                }
            }
            open_at += ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
            std::_Exit(open_at);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DeathTest, RefusedConfigurationThreadEndsWith101) {
    auto options = screenless();
    options.run_thread =
        refuse(ThreadFailure::Step::create, "Resource temporarily unavailable (os error 11)");
    EXPECT_EXIT(start_application(std::move(options)), ::testing::ExitedWithCode(101),
                "thread 'main' failed at startup\\.cpp:[0-9]+:[0-9]+:\n"
                "unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os "
                "error 11\\)\n");
}

TEST_F(DeathTest, FailedWaitEndsWith101) {
    auto options = screenless();
    // A failed wait is expected to be reported with the system's text alone, without the stack
    // line.
    options.run_thread = refuse(ThreadFailure::Step::wait, "Invalid argument (os error 22)");
    EXPECT_EXIT(start_application(std::move(options)), ::testing::ExitedWithCode(101),
                "thread 'main' failed at startup\\.cpp:[0-9]+:[0-9]+:\nInvalid argument \\(os "
                "error 22\\)\n");
}

TEST_F(DeathTest, FailedConfigurationEndsWith101AfterTheThreadsReport) {
    auto options = screenless();
    options.build_context = [](AssetStore) -> std::expected<AppContext, ConfigFailure> {
        return std::unexpected(
            ConfigFailure{"The version \"1.x\" is not valid.", std::source_location::current()});
    };
    // The anchors hold the whole error output to the thread's report followed by the program's own
    // line.
    EXPECT_EXIT(start_application(std::move(options)), ::testing::ExitedWithCode(101),
                "^thread 'app-context' failed at unit_startup\\.cpp:[0-9]+:[0-9]+:\n"
                "The version \"1\\.x\" is not valid\\.\n"
                "Tovarine Setup could not build its application context\\.\n$");
}

TEST_F(DeathTest, FailedApplicationBuildEndsWith101) {
    // The .* in the pattern lets any text come between the program's prefix and the backend's
    // message.
    auto options = screenless([] { return std::make_unique<NoDisplayBackend>(); });
    EXPECT_EXIT(start_application(std::move(options)), ::testing::ExitedWithCode(101),
                "thread 'main' failed at startup\\.cpp:[0-9]+:[0-9]+:\n"
                "error while running Tovarine Setup: .*cannot open display :99");
}

TEST(Startup, BuildsOnTheConfigurationThreadAndShowsTheWindowFromTheHook) {
    std::string thread_name;
    std::size_t stack_size = 0;
    bool on_other_thread = false;
    const pthread_t main_thread = pthread_self();
    auto options = screenless();
    FakeBackend* backend = nullptr;
    options.make_backend = [&] {
        auto made = std::make_unique<FakeBackend>();
        backend = made.get();
        return made;
    };
    // Records which thread builds the context, that thread's name and its stack size, then builds
    // the real context.
    options.build_context = [&](AssetStore store) {
        // Linux thread names hold at most 15 characters plus the terminating NUL, so 16 bytes take
        // any name; "app-context" has 11.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack_size);
        pthread_attr_destroy(&attr);
        on_other_thread = !pthread_equal(pthread_self(), main_thread);
        return build_app_context(store);
    };
    auto app = start_application(std::move(options));
    EXPECT_TRUE(on_other_thread);
    EXPECT_EQ(thread_name, "app-context");
    // 8'388'608 bytes is 8 MiB: 8 × 1024 × 1024.
    EXPECT_GE(stack_size, 8'388'608u);

    ASSERT_NE(backend, nullptr);
    // Running to idle is what lets the setup hook show the window that was created hidden.
    EXPECT_EQ(app.run_until_exit(), FakeBackend::idle_exit_code);
    const auto* window = backend->window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->spec.visible);  // created hidden...
    EXPECT_TRUE(window->visible);        // ...and shown by the hook
    EXPECT_EQ(window->spec.title, "Tovarine Setup");
    ASSERT_NE(backend->webview("main"), nullptr);
    // The dialog plugin's page script is in the page.
    bool has_dialog_script = false;
    for (const auto& script : backend->webview("main")->init_scripts)
        has_dialog_script =
            has_dialog_script || script.find("plugin:dialog|message") != std::string::npos;
    EXPECT_TRUE(has_dialog_script);
}

TEST(ConfigThread, SystemRunnerWaitsForTheBodyAndReportsARefusal) {
    int value = 0;
    // 1 << 20 asks for a 1 MiB stack; value is already 7 on return because the runner waits for
    // the body.
    ASSERT_TRUE(run_on_new_thread("test", 1 << 20, [&] { value = 7; }).has_value());
    EXPECT_EQ(value, 7);

    bool ran = false;
    // 1 << 62 bytes, 4 EiB, is a stack far larger than the process can address, so creation is
    // expected to be refused before the body runs.
    const auto refused = run_on_new_thread("huge", std::size_t{1} << 62, [&] { ran = true; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().step, ThreadFailure::Step::create);
    EXPECT_NE(refused.error().system_error.find(" (os error "), std::string::npos)
        << refused.error().system_error;
    EXPECT_FALSE(ran);
}
