// The ready event: configured windows, the page store's set-up, the start-up hook slot; the
// registry's web-view-window lookup; how the application ends.

#include <gtest/gtest.h>

#include <thread>

#include "core.hpp"
#include "support/shell_fixture.hpp"

namespace webshell {
namespace {

using test::hidden_window;
using test::make_app;
using test::TestAppOptions;
using testing::FakeBackend;

// The fake backend appends each start-up step to its order log, so one run checks both which
// windows are made and in what sequence the ready step does its work.
TEST(Startup, CreatesConfiguredWindowsInOrderThenSetsUpStoreThenCallsHookOnce) {
    int calls = 0;
    TestAppOptions options;
    WindowSpec skipped = hidden_window("later");
    skipped.create = false;
    WindowSpec shown = hidden_window("second");
    shown.visible = true;
    options.windows = {hidden_window("main"), skipped, shown};
    // The hook reads self through its reference capture, which works because the hook only runs
    // inside run_until_exit, after self has been pointed at made.
    test::TestApp* self = nullptr;
    options.hook = [&](Application& app) -> tovarine::Result<void> {
        ++calls;
        self->fake->order.push_back("hook");
        // Windows exist, hidden unless configured visible; the slot is already empty.
        EXPECT_TRUE(app.get_window("main"));
        EXPECT_FALSE(app.get_window("main")->is_visible());
        EXPECT_TRUE(app.get_window("second")->is_visible());
        // "later" is in the spec list but has create set to false, so the ready step makes no
        // window for it.
        EXPECT_FALSE(app.get_window("later"));
        // The slot already reads empty inside the hook, so the hook is taken out of the slot
        // before it is called.
        EXPECT_TRUE(app.core()->hook_slot_empty());
        return {};
    };
    auto made = make_app(std::move(options));
    self = &made;
    ASSERT_TRUE(made.app);
    // Building stores the hook in the slot but does not call it; the call waits for the run.
    EXPECT_FALSE(made.app->core()->hook_slot_empty());

    // With the fake backend's default, the run ends once the loop goes idle and answers
    // idle_exit_code.
    EXPECT_EQ(made.app->run_until_exit(), FakeBackend::idle_exit_code);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(made.assets->setups, 1);
    // Each created window is followed at once by its web view, in spec order. The asset store is
    // set up only after the last web view, and the hook comes last.
    const std::vector<std::string> expected{"ready",         "window:main",    "webview:main",
                                            "window:second", "webview:second", "assets:setup",
                                            "hook"};
    EXPECT_EQ(made.fake->order, expected);
    EXPECT_TRUE(made.app->core()->hook_slot_empty());
    // Each web view opens the page of the shell's own scheme, with the bridge first.
    const auto* webview = made.fake->webview("main");
    ASSERT_TRUE(webview);
    EXPECT_EQ(webview->url, "app://localhost/index.html");
    ASSERT_FALSE(webview->init_scripts.empty());
    // The bridge marker must be in the first init script, so the bridge is installed ahead of any
    // other script the web view gets.
    EXPECT_NE(webview->init_scripts[0].find("__webshell__"), std::string::npos);
}

// The token is a probe for the hook's lifetime. After token.reset(), the lambda's copy is its only
// owner, so watch expires exactly when the stored hook object is destroyed.
TEST(Startup, HookReleasedAfterItsOneCall) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    TestAppOptions options;
    options.hook = [token](Application&) -> tovarine::Result<void> { return {}; };
    token.reset();
    auto made = make_app(std::move(options));
    ASSERT_TRUE(made.app);
    EXPECT_FALSE(watch.expired());  // held by the slot
    made.app->run_until_exit();
    EXPECT_TRUE(watch.expired());  // freed after the call
}

TEST(Startup, DefaultHookDoesNothing) {
    auto made = make_app();
    ASSERT_TRUE(made.app);
    EXPECT_EQ(made.app->run_until_exit(), FakeBackend::idle_exit_code);
    // The default hook shows nothing, so "main" keeps the hidden state that hidden_window gave it.
    EXPECT_FALSE(made.fake->window("main")->visible);
}

TEST(Startup, HookErrorEndsWithStartupFailureCode) {
    TestAppOptions options;
    options.hook = [](Application&) -> tovarine::Result<void> { return tovarine::fail("no luck"); };
    auto made = make_app(std::move(options));
    ASSERT_TRUE(made.app);
    ::testing::internal::CaptureStderr();
    // A failed hook ends the run with 101, and its error text is written to stderr after a fixed
    // prefix, with a trailing newline.
    EXPECT_EQ(made.app->run_until_exit(), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "The start-up hook failed: no luck\n");
}

TEST(Startup, WindowThatCannotBeMadeEndsWithStartupFailureCodeBeforeTheHook) {
    bool called = false;
    TestAppOptions options;
    options.windows = {hidden_window("main"), hidden_window("broken"), hidden_window("after")};
    options.hook = [&](Application&) -> tovarine::Result<void> {
        called = true;
        return {};
    };
    auto made = make_app(std::move(options));
    ASSERT_TRUE(made.app);
    // The failure can still be set after make_app because windows are only created during the
    // ready step, inside run_until_exit.
    made.fake->fail_create_window.insert("broken");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(made.app->run_until_exit(), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "The window \"broken\" could not be created: The window system refused to make the "
              "window.\n");
    // Creation stops at the first window that fails: "after" is never made, and neither the asset
    // set-up nor the hook runs.
    EXPECT_FALSE(called);
    EXPECT_FALSE(made.fake->window("after"));
    EXPECT_EQ(made.assets->setups, 0);
}

TEST(Startup, BuildRefusesReservedPluginNames) {
    Builder builder;
    builder.set_backend(std::make_unique<FakeBackend>());
    // "window" is one of the shell's own names, so build returns an error instead of an
    // application.
    builder.add_plugin(Plugin{"window", "", nullptr, nullptr});
    auto app = builder.build(Context{});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "The plugin name \"window\" is reserved by the shell.");
}

TEST(Startup, BuildRunsPluginSetUpAndReportsItsFailure) {
    int setups = 0;
    Builder builder;
    builder.set_backend(std::make_unique<FakeBackend>());
    builder.add_plugin(Plugin{"first", "", nullptr, [&](Application&) -> tovarine::Result<void> {
                                  ++setups;
                                  return {};
                              }});
    // The same name again replaces the earlier plugin.
    builder.add_plugin(Plugin{"first", "", nullptr, [&](Application&) -> tovarine::Result<void> {
                                  setups += 10;
                                  return tovarine::fail("broken");
                              }});
    auto app = builder.build(Context{});
    ASSERT_FALSE(app);
    // The count is 10, not 11: the second plugin with the same name replaced the first, so only
    // its set-up ran, and its failure became build's error.
    EXPECT_EQ(setups, 10);
    EXPECT_EQ(app.error(), "The plugin \"first\" could not be set up: broken");
}

// The web-view-window lookup, as a start-up hook that shows "main" uses it.
struct LookupCase {
    const char* name;
    std::vector<WindowSpec> windows;
    std::vector<std::pair<std::string, std::string>>
        extra_webviews;  // window label, web-view label
    bool found;
};

// Each case builds its own application, and its hook adds the extra web views. The lookup compares
// labels exactly, so case and trailing blanks matter. It answers only when a window labelled
// "main" holds a single web view labelled "main". A second web view in that window, or a "main"
// web view hosted elsewhere, gives nothing, while extra web views in other windows change nothing.
TEST(Registry, WebviewWindowLookup) {
    const std::vector<LookupCase> cases = {
        {"empty registry", {}, {}, false},
        {"only main", {hidden_window("main")}, {}, true},
        {"case differs", {hidden_window("Main")}, {}, false},
        {"trailing blank", {hidden_window("main ")}, {}, false},
        {"main hosted by another window", {hidden_window("other")}, {{"other", "main"}}, false},
        {"main window with a second web view", {hidden_window("main")}, {{"main", "extra"}}, false},
        {"a second web view elsewhere",
         {hidden_window("main"), hidden_window("side")},
         {{"side", "panel"}},
         true},
    };
    for (const auto& c : cases) {
        TestAppOptions options;
        options.windows = c.windows;
        auto extra = c.extra_webviews;
        options.hook = [extra](Application& app) -> tovarine::Result<void> {
            for (const auto& [window, label] : extra) {
                auto made = app.create_webview(*app.get_window(window), label,
                                               WebviewUrl::app("index.html"));
                // The ternary calls error() only on failure, so the message is streamed only when
                // creation fails.
                EXPECT_TRUE(made) << (made ? "" : made.error());
            }
            return {};
        };
        auto made = make_app(std::move(options));
        ASSERT_TRUE(made.app) << c.name;
        made.app->run_until_exit();
        // The lookup is asked after the run, when the hook's extra web views already exist.
        auto found = made.app->get_webview_window("main");
        EXPECT_EQ(found.has_value(), c.found) << c.name;
        if (found) {
            EXPECT_EQ(found->window.label(), "main");
            EXPECT_EQ(found->webview.label(), "main");
        }
    }
}

// A hook in the program's manner: show the web-view window "main", whatever the answer.
tovarine::Result<void> show_main(Application& app) {
    // The result of show is dropped, so a refused show does not fail the start-up.
    if (auto main = app.get_webview_window("main")) (void)main->window.show();
    return {};
}

TEST(Registry, ShowingFromTheHookMakesTheWindowVisibleAtOnce) {
    TestAppOptions options;
    options.hook = [](Application& app) -> tovarine::Result<void> {
        auto result = show_main(app);
        // The show takes effect before it returns, so the window is visible while the hook is
        // still running.
        EXPECT_TRUE(app.get_window("main")->is_visible());
        return result;
    };
    auto made = make_app(std::move(options));
    ASSERT_TRUE(made.app);
    EXPECT_EQ(made.app->run_until_exit(), FakeBackend::idle_exit_code);
    EXPECT_TRUE(made.fake->window("main")->visible);
    const std::vector<WindowRequest> shown{WindowRequest::show};
    // Exactly one request, a show, reached the backend for "main".
    EXPECT_EQ(made.fake->window("main")->requests, shown);
}

TEST(Registry, ShowErrorReachesTheCallerButNotTheStartup) {
    tovarine::Result<void> answer;
    TestAppOptions options;
    options.hook = [&](Application& app) -> tovarine::Result<void> {
        answer = app.get_webview_window("main")->window.show();
        return {};
    };
    auto made = make_app(std::move(options));
    ASSERT_TRUE(made.app);
    // From here on the fake refuses every window request. The start-up still ends with the idle
    // code because the hook itself returns success.
    made.fake->fail_window_requests = true;
    EXPECT_EQ(made.app->run_until_exit(), FakeBackend::idle_exit_code);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The window system refused the request.");
    // A refused show leaves the window hidden.
    EXPECT_FALSE(made.fake->window("main")->visible);
}

TEST(Registry, TheShellRefusesWhatTheWindowSpecForbidsBeforeTheBackendSeesIt) {
    auto window = [](std::string label, bool resizable, bool maximizable, bool minimizable) {
        WindowSpec spec = test::hidden_window(std::move(label));
        spec.resizable = resizable;
        spec.maximizable = maximizable;
        spec.minimizable = minimizable;
        return spec;
    };
    TestAppOptions options;
    options.windows = {window("free", true, true, true), window("fixed", false, true, true),
                       window("plain", true, false, false)};
    auto made = make_app(std::move(options));
    ASSERT_TRUE(made.app);
    made.app->run_until_exit();
    const std::string cannot_minimise = "This window cannot be minimised.";
    const std::string cannot_maximise = "This window cannot be maximised.";
    const std::string no_button = "No button is held down in the window to drag it by.";
    // The shell checks each request against the window's spec before the backend sees it. "fixed"
    // is not resizable, so it cannot be maximised even though maximizable is true, but it can
    // still be minimised. "plain" refuses both requests.
    struct Case {
        const char* window;
        WindowRequest kind;
        bool button_held;
        std::string refusal;  // empty: carried out
    };
    const Case cases[] = {
        {"free", WindowRequest::minimize, true, ""},
        {"free", WindowRequest::maximize, true, ""},
        {"fixed", WindowRequest::maximize, true, cannot_maximise},
        {"fixed", WindowRequest::minimize, true, ""},
        {"plain", WindowRequest::maximize, true, cannot_maximise},
        {"plain", WindowRequest::minimize, true, cannot_minimise},
        {"free", WindowRequest::start_dragging, false, no_button},
        {"free", WindowRequest::start_dragging, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + std::to_string(static_cast<int>(c.kind)));
        // The drag check reads button_held from the fake, so start_dragging is refused with
        // no_button when the flag is false.
        made.fake->button_held = c.button_held;
        const auto before = made.fake->window(c.window)->requests.size();
        auto answer = made.app->get_window(c.window)->request(c.kind);
        // A successful answer maps to an empty string, which lets both outcomes compare against
        // refusal.
        EXPECT_EQ(answer ? std::string() : answer.error(), c.refusal);
        // A refused request leaves the fake's request list unchanged, and one that is carried out
        // adds exactly one entry.
        EXPECT_EQ(made.fake->window(c.window)->requests.size(),
                  before + (c.refusal.empty() ? 1 : 0));
    }
}

TEST(Registry, HandlesOutliveTheirWindowWithoutTouchingIt) {
    auto made = make_app();
    ASSERT_TRUE(made.app);
    made.app->run_until_exit();
    {
        auto handle = made.app->get_webview_window("main");
        ASSERT_TRUE(handle);
    }
    // Dropping the handles changed nothing.
    EXPECT_TRUE(made.fake->window("main"));
    EXPECT_TRUE(made.fake->window("main")->requests.empty());
    auto window = *made.app->get_window("main");
    // The user's close ends the window under a handle copied before it. The handle reports closed,
    // show on it fails, and the lookup no longer finds the "main" web view.
    made.fake->user_closes("main");
    EXPECT_TRUE(window.is_closed());
    EXPECT_FALSE(window.show());
    EXPECT_FALSE(made.app->get_webview("main"));
}

TEST(Ending, ClosingTheLastWindowExitsWithZero) {
    TestAppOptions options;
    options.windows = {hidden_window("main"), hidden_window("side")};
    auto made = make_app(std::move(options));
    ASSERT_TRUE(made.app);
    made.app->run_until_exit();
    made.fake->user_closes("side");
    // One of two windows closed sets no quit code.
    EXPECT_FALSE(made.fake->quit_code());
    made.fake->user_closes("main");
    // Closing the last window quits with 0.
    EXPECT_EQ(made.fake->quit_code(), 0);
}

TEST(Ending, ExitRequestFromAnotherThreadCarriesItsCode) {
    TestAppOptions options;
    options.hook = [](Application& app) -> tovarine::Result<void> {
        // The handle is copied into a detached thread, so the exit request comes from outside the
        // loop's thread.
        std::thread([handle = app.handle()] { handle.exit(7); }).detach();
        return {};
    };
    auto made = make_app(std::move(options));
    ASSERT_TRUE(made.app);
    // With idle stopping off, the run waits for the exit request and returns its code, 7.
    made.fake->stop_when_idle = false;
    EXPECT_EQ(made.app->run_until_exit(), 7);
}

}  // namespace
}  // namespace webshell
