// The builder, the application and the handles program code holds.

#include "webshell/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core.hpp"

namespace webshell {

namespace {

// The answer of a handle whose application is gone.
constexpr std::string_view application_ended_text = "The application has ended.";

}  // namespace

// build() refuses plugins with these names. The comparison is exact, so it is case-sensitive.
bool is_reserved_plugin_name(std::string_view name) {
    static constexpr std::string_view reserved[] = {"core",    "app",    "event",     "image",
                                                    "menu",    "path",   "resources", "tray",
                                                    "webview", "window", "channel"};
    return std::find(std::begin(reserved), std::end(reserved), name) != std::end(reserved);
}

// Builder -----------------------------------------------------------------------------------------

struct Builder::State {
    // The default hook does nothing and succeeds.
    SetupHook hook = [](Application&) -> tovarine::Result<void> { return {}; };
    std::vector<Plugin> plugins;
    // May stay empty when no handler is set.
    CommandHandler handler;
    // Stays null unless set; build() then supplies the thread pool.
    std::shared_ptr<Executor> executor;
    // Stays null unless set; build() then asks for the platform's backend.
    std::unique_ptr<Backend> backend;
};

// build() moves `state_` out, so the builder can be built only once.
Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::set_setup_hook(SetupHook hook) {
    state_->hook = std::move(hook);
    return *this;
}

// A plugin whose name is already present replaces the earlier one in its place, so the order of
// setup follows the first addition of each name.
Builder& Builder::add_plugin(Plugin plugin) {
    auto& plugins = state_->plugins;
    auto same = std::find_if(plugins.begin(), plugins.end(),
                             [&](const Plugin& p) { return p.name == plugin.name; });
    if (same != plugins.end()) {
        *same = std::move(plugin);
    } else {
        plugins.push_back(std::move(plugin));
    }
    return *this;
}

Builder& Builder::set_command_handler(CommandHandler handler) {
    state_->handler = std::move(handler);
    return *this;
}

Builder& Builder::set_executor(std::shared_ptr<Executor> executor) {
    state_->executor = std::move(executor);
    return *this;
}

Builder& Builder::set_backend(std::unique_ptr<Backend> backend) {
    state_->backend = std::move(backend);
    return *this;
}

tovarine::Result<Application> Builder::build(Context context) {
    if (!state_) return tovarine::fail("This application builder has already been used.");
    // The state is taken before any check, so the builder counts as used even when this build
    // fails.
    auto state = std::move(state_);
    for (const auto& plugin : state->plugins) {
        if (plugin.name.empty()) return tovarine::fail("A plugin needs a name.");
        if (is_reserved_plugin_name(plugin.name)) {
            return tovarine::fail("The plugin name \"" + plugin.name +
                                  "\" is reserved by the shell.");
        }
    }
    // A null platform backend means this system has none, and the build fails.
    if (!state->backend) state->backend = make_platform_backend();
    if (!state->backend) return tovarine::fail("This build has no window backend for this system.");
    if (!state->executor) state->executor = make_thread_pool();

    auto core = std::make_shared<detail::Core>(
        std::move(state->backend), std::move(state->executor), std::move(context),
        std::move(state->hook), std::move(state->plugins), std::move(state->handler));
    // The backend is set up before any plugin. If its init fails, the build ends before any plugin
    // setup runs.
    auto ready = core->backend().init(*core);
    if (!ready) return tovarine::fail(ready.error());

    Application app(core);
    // Plugins are set up in list order, and only those with a setup function. The first failure
    // ends the build with the plugin's name in the text.
    for (const auto& plugin : core->plugins()) {
        if (!plugin.setup) continue;
        tovarine::Result<void> done;
        // An exception derived from std::exception becomes a failure carrying its what() text.
        try {
            done = plugin.setup(app);
        } catch (const std::exception& error) {
            done = tovarine::fail(error.what());
        }
        if (!done)
            return tovarine::fail("The plugin \"" + plugin.name +
                                  "\" could not be set up: " + done.error());
    }
    return app;
}

// Application -------------------------------------------------------------------------------------

Application::Application(std::shared_ptr<detail::Core> core) : AppHandle(std::move(core)) {}
Application::~Application() = default;

// Runs the backend's loop until exit and answers its exit code. on_ready runs from inside the
// loop.
int Application::run_until_exit() {
    return core_->backend().run([this] { core_->on_ready(*this); });
}

// This never returns. std::_Exit skips destructors and atexit handlers, so the stdio buffers are
// flushed by hand first, or buffered output would be lost.
void Application::run() {
    int code = run_until_exit();
    // The process ends with the loop: work on other threads ends with it, and nothing is torn down.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// AppHandle ---------------------------------------------------------------------------------------

AppHandle::AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

// Compact JSON, with invalid UTF-8 replaced instead of thrown on, so a bad string cannot make the
// emit throw.
tovarine::Result<void> AppHandle::emit(std::string_view event, const Json& payload) const {
    return core_->emit_json_text(event,
                                 payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}
tovarine::Result<void> AppHandle::emit(std::string_view event,
                                       const nlohmann::ordered_json& payload) const {
    return core_->emit_json_text(event,
                                 payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}
tovarine::Result<void> AppHandle::emit_json_text(std::string_view event,
                                                 std::string payload_json) const {
    return core_->emit_json_text(event, std::move(payload_json));
}
void AppHandle::exit(int code) const {
    core_->exit(code);
}
tovarine::Result<void> AppHandle::run_on_main_thread(std::function<void()> task) const {
    return core_->run_on_loop(std::move(task));
}
bool AppHandle::is_main_thread() const {
    return core_->is_loop_thread();
}
void AppHandle::spawn(std::function<void()> task) const {
    core_->spawn(std::move(task));
}
std::optional<Window> AppHandle::get_window(std::string_view label) const {
    return core_->window(label);
}
std::optional<Webview> AppHandle::get_webview(std::string_view label) const {
    return core_->webview(label);
}
std::vector<Window> AppHandle::windows() const {
    return core_->windows();
}
std::vector<Webview> AppHandle::webviews() const {
    return core_->webviews();
}
std::optional<WebviewWindow> AppHandle::get_webview_window(std::string_view label) const {
    return core_->webview_window(label);
}
tovarine::Result<void> AppHandle::request_window(WindowId id, WindowRequest kind) const {
    return core_->window_request(id, kind);
}
tovarine::Result<Window> AppHandle::create_window(const WindowSpec& spec) const {
    return core_->create_window(spec);
}
tovarine::Result<Webview> AppHandle::create_webview(const Window& host, std::string label,
                                                    WebviewUrl url) const {
    // The host is looked up again by id, so a handle to a window that has since closed fails with
    // a message here.
    auto entry = core_->window_by_id(host.id());
    if (!entry) return tovarine::fail("The window \"" + host.label() + "\" has been closed.");
    return core_->create_webview(entry, std::move(label), url, nullptr);
}
const ShellConfig& AppHandle::config() const {
    return core_->config();
}
void AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
    core_->manage(type, std::move(value));
}
std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
    return core_->state(type);
}

// Handles -----------------------------------------------------------------------------------------

Window::Window(std::shared_ptr<detail::WindowEntry> entry) : entry_(std::move(entry)) {}
const std::string& Window::label() const {
    return entry_->label;
}
WindowId Window::id() const {
    return entry_->id;
}
tovarine::Result<void> Window::request(WindowRequest kind) const {
    // Handles hold the core only weakly, so after the application is gone each call answers the
    // ended text.
    auto core = entry_->core.lock();
    if (!core) return tovarine::fail(std::string(application_ended_text));
    // The closed flag is checked before the request reaches the core.
    if (entry_->closed)
        return tovarine::fail("The window \"" + entry_->label + "\" has been closed.");
    return core->window_request(entry_->id, kind);
}
bool Window::is_visible() const {
    auto core = entry_->core.lock();
    // False when the application has ended.
    return core && core->is_visible(*entry_);
}
bool Window::is_closed() const {
    return entry_->closed;
}

Webview::Webview(std::shared_ptr<detail::WebviewEntry> entry) : entry_(std::move(entry)) {}
const std::string& Webview::label() const {
    return entry_->label;
}
WebviewId Webview::id() const {
    return entry_->id;
}
// The Window shares the webview's stored window entry, so its closed state stays current.
Window Webview::window() const {
    return Window(entry_->window);
}
tovarine::Result<void> Webview::eval(std::string script) const {
    auto core = entry_->core.lock();
    if (!core) return tovarine::fail(std::string(application_ended_text));
    return core->eval(entry_->id, std::move(script));
}
std::string Webview::url() const {
    auto core = entry_->core.lock();
    // Empty when the application has ended.
    return core ? core->webview_url(entry_->id) : std::string();
}

}  // namespace webshell
