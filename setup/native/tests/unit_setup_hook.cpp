// The start-up hook against the shell's screenless backend: it shows window "main" when, and only
// when, that window is a web-view window holding web view "main".

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app_context.hpp"
#include "setup_hook.hpp"
#include "webshell/testing.hpp"

namespace tovarine::setup {
// Gives the page assets that run turns into the context's asset source through make_page_source.
AssetStore fixture_page_store();
}

using namespace tovarine::setup;
using webshell::testing::FakeBackend;

namespace {

// Sets only the label and hides the window, so a window seen visible afterwards can only have been
// shown by a request.
webshell::WindowSpec hidden_window(std::string label) {
    webshell::WindowSpec spec;
    spec.label = std::move(label);
    spec.visible = false;
    return spec;
}

struct HookRun {
    std::optional<webshell::Application> app;  // keeps the backend alive for the checks
    // Points at the backend that the application owns once it is built; it stays valid only while
    // app holds that application.
    FakeBackend* backend = nullptr;
    int hook_calls = 0;
    // The hook's own result, stored before it is handed back to the shell.
    tovarine::Result<void> hook_result;
};

// Builds an application with these windows, lets `arrange` change the registry when the event
// loop starts, then calls the hook, and runs the loop until it is idle.
void run(HookRun& out, std::vector<webshell::WindowSpec> windows,
         std::function<void(webshell::Application&)> arrange = {},
         std::function<void(FakeBackend&)> configure = {}) {
    auto backend = std::make_unique<FakeBackend>();
    out.backend = backend.get();
    // configure runs while the test still holds the backend, so flags such as fail_window_requests
    // are set before the builder takes it.
    if (configure) configure(*backend);
    webshell::Builder builder;
    builder.set_backend(std::move(backend));
    builder.set_setup_hook([&out, arrange](webshell::Application& app) -> tovarine::Result<void> {
        // arrange runs before setup_hook, so whatever it changes in the window registry is what
        // the hook sees.
        if (arrange) arrange(app);
        ++out.hook_calls;
        out.hook_result = setup_hook(app);
        return out.hook_result;
    });
    webshell::Context context;
    context.config.windows = std::move(windows);
    context.assets = make_page_source(fixture_page_store());
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.has_value()) << app.error();
    out.app.emplace(std::move(*app));
    // The loop runs until the backend is idle, by which time the hook has been called.
    EXPECT_EQ(out.app->run_until_exit(), FakeBackend::idle_exit_code);
}

// Reads the backend's record of the window, so it reports what the backend did rather than what
// the hook asked for.
bool shown(const HookRun& run, std::string_view label) {
    const auto* window = run.backend->window(label);
    return window && window->visible;
}

// True when any show request reached the backend for this window, whether or not the backend
// carried it out.
bool asked_to_show(const HookRun& run, std::string_view label) {
    const auto* window = run.backend->window(label);
    if (!window) return false;
    for (auto request : window->requests)
        if (request == webshell::WindowRequest::show) return true;
    return false;
}

}  // namespace

TEST(SetupHook, ShowsTheHiddenMainWindow) {
    HookRun r;
    bool hidden_before = false;
    run(r, {main_window_spec()}, [&](webshell::Application& app) {
        // arrange runs just before the hook, so this captures whether the window was still hidden
        // at the moment the hook looked.
        hidden_before = app.get_window("main") && !app.get_window("main")->is_visible();
    });
    EXPECT_TRUE(hidden_before);
    EXPECT_EQ(r.hook_calls, 1);
    EXPECT_TRUE(r.hook_result.has_value());
    EXPECT_TRUE(shown(r, "main"));
    // It makes no other window call.
    EXPECT_EQ(r.backend->window("main")->requests,
              std::vector<webshell::WindowRequest>{webshell::WindowRequest::show});
}

TEST(SetupHook, ShowsNothingWithoutAWebviewWindowMain) {
    struct Case {
        const char* name;
        std::vector<webshell::WindowSpec> windows;
        std::function<void(webshell::Application&)> arrange;
    };
    const Case cases[] = {
        {"no windows at all", {}, {}},
        {"label differs in case", {hidden_window("Main")}, {}},
        {"label has a trailing blank", {hidden_window("main ")}, {}},
        {"web view main in a window with another label",
         {hidden_window("host")},
         [](webshell::Application& app) {
             // ASSERT_TRUE here returns from this lambda only; the hook is still called
             // afterwards.
             ASSERT_TRUE(app.create_webview(*app.get_window("host"), "main",
                                            webshell::WebviewUrl::app("index.html")));
         }},
        {"window main also holds a web view with another label",
         {hidden_window("main")},
         [](webshell::Application& app) {
             ASSERT_TRUE(app.create_webview(*app.get_window("main"), "other",
                                            webshell::WebviewUrl::app("index.html")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HookRun r;
        run(r, c.windows, c.arrange);
        EXPECT_EQ(r.hook_calls, 1);
        EXPECT_TRUE(r.hook_result.has_value());
        // Every window the backend holds must stay hidden and receive no request at all.
        for (const auto& [id, window] : r.backend->windows) {
            EXPECT_FALSE(window.visible) << window.spec.label;
            EXPECT_TRUE(window.requests.empty()) << window.spec.label;
        }
    }
}

TEST(SetupHook, FailedShowIsDroppedAndStillSucceeds) {
    HookRun r;
    run(r, {main_window_spec()}, {},
        [](FakeBackend& backend) { backend.fail_window_requests = true; });
    EXPECT_EQ(r.hook_calls, 1);
    EXPECT_TRUE(r.hook_result.has_value());
    EXPECT_FALSE(shown(r, "main"));
    EXPECT_TRUE(asked_to_show(r, "main"));
}
