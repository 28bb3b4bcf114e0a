// The shell's core: the registry of windows and web views, the ready event with the start-up hook,
// command dispatch through the permission gate, page requests and the loop. The shell's own
// commands and its events are in shell_commands.cpp.

#include "core.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/text.hpp"
#include "request_texts.hpp"

namespace webshell::detail {

namespace {

// The single rejection text for anything the shell cannot read. This covers a message that is not
// a JSON object or has no string "cmd", a message from a web view the registry does not hold, and
// a "raw" field that is not decodable base64 text.
constexpr std::string_view unreadable_message_text =
    "The shell could not read a message from the page.";

// An answer that goes back to the page bridge on the event-loop thread.
class BridgeSink final : public ReplySink {
  public:
    // The command name goes to ReplySink, which keeps it and lets only the first answer through.
    // Core is held weakly, so an answer still pending does not keep the shell alive.
    BridgeSink(std::string command, std::weak_ptr<Core> core, BridgeReply reply,
               std::string document)
        : ReplySink(std::move(command)),
          core_(std::move(core)),
          reply_(std::move(reply)),
          document_(std::move(document)) {}

  protected:
    // Runs at most once per call, on whichever thread answered. The envelope, carrying the
    // caller's mark, is built here, and deliver_on_loop runs the reply at once on the loop thread
    // or posts it there.
    void deliver(bool ok, std::string json_text) override {
        auto core = core_.lock();
        // With Core destroyed there is no loop left to carry the answer, so it is dropped.
        if (!core) return;
        // Answers from tasks travel to the loop; when it has ended, nobody is left to read them.
        (void)core->deliver_on_loop(
            [reply = reply_, envelope = reply_envelope(ok, json_text, document_)]() mutable {
                // The lambda is mutable so the envelope can be moved into the reply instead of
                // copied.
                reply(std::move(envelope));
            });
    }

  private:
    std::weak_ptr<Core> core_;
    BridgeReply reply_;
    std::string document_;  // the calling document's mark, given back with the answer
};

// A document's mark as the page bridge draws it: a few letters and digits. Anything else counts as
// no mark.
std::string document_mark(const Json& message) {
    // Returns an empty string when "doc" is missing, not a string, empty, longer than 64
    // characters, or holds anything but ASCII letters and digits. The bridge's 32 hex characters
    // (four words of eight) pass. A value like "ab-12" yields an empty mark, which note_document
    // ignores.
    auto found = message.find("doc");
    if (found == message.end() || !found->is_string()) return {};
    const auto& mark = found->get_ref<const std::string&>();
    if (mark.empty() || mark.size() > 64) return {};
    for (char c : mark) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return {};
    }
    return mark;
}

bool is_local_page(std::string_view page_url, std::string_view origin) {
    // A bare prefix test is not enough. With origin O, the page O + ".other/x" starts with O but
    // its next character is '.', so it is not local. The page O itself, O + "/a", O + "?q" and O +
    // "#f" are local.
    if (!page_url.starts_with(origin)) return false;
    std::string_view rest = page_url.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

// The hook is moved into an optional slot, which stays engaged (even for an empty function) until
// on_ready takes it out.
Core::Core(std::unique_ptr<Backend> backend, std::shared_ptr<Executor> executor, Context context,
           SetupHook hook, std::vector<Plugin> plugins, CommandHandler handler)
    : backend_(std::move(backend)),
      executor_(std::move(executor)),
      config_(std::move(context.config)),
      icon_(std::move(context.default_window_icon)),
      authority_(std::move(context.authority)),
      assets_(std::move(context.assets)),
      hook_slot_(std::move(hook)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)) {}

Core::~Core() = default;

// The ready event ---------------------------------------------------------------------------------

void Core::fail_startup(const std::string& message) {
    // Flushed so the message is out before the shell ends. The unqualified exit here is
    // Core::exit, not the C library's. On the loop thread it only marks exiting and asks the
    // backend to quit, so this returns and callers must return too.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    exit(startup_failure_exit_code);
}

void Core::on_ready(Application& app) {
    // Configured windows are made in config order, skipping those with create unset. The first
    // failure stops the rest, and neither the page store's setup nor the hook runs.
    for (const auto& spec : config_.windows) {
        if (!spec.create) continue;
        auto window = create_window(spec);
        if (!window) {
            fail_startup("The window \"" + spec.label +
                         "\" could not be created: " + window.error());
            return;
        }
    }
    if (assets_) assets_->setup(app);

    // Empty the slot before the call, so nothing can run the hook a second time.
    std::optional<SetupHook> hook;
    {
        std::lock_guard lock(mutex_);
        // After the swap hook_slot_ is disengaged, which is what hook_slot_empty reports. The lock
        // only guards the swap; the hook itself runs unlocked.
        hook.swap(hook_slot_);
    }
    // A disengaged slot (already taken) or an empty function means there is nothing to run.
    if (!hook || !*hook) return;
    tovarine::Result<void> result;
    // Thrown exceptions are turned into failed results so every hook failure reaches the same
    // fail_startup report.
    try {
        result = (*hook)(app);
    } catch (const std::exception& error) {
        result = tovarine::fail(error.what());
    } catch (...) {
        result = tovarine::fail("an unknown failure");
    }
    // The hook and everything it captured are destroyed here, before any failure is reported.
    hook.reset();
    if (!result) fail_startup("The start-up hook failed: " + result.error());
}

bool Core::hook_slot_empty() const {
    std::lock_guard lock(mutex_);
    return !hook_slot_.has_value();
}

// Registry ----------------------------------------------------------------------------------------

std::optional<Window> Core::window(std::string_view label) const {
    // Each lookup is a linear scan under the registry lock. The returned handle shares the entry,
    // so it outlives the entry's removal from the registry.
    std::lock_guard lock(mutex_);
    for (const auto& entry : windows_) {
        if (entry->label == label) return Window(entry);
    }
    return std::nullopt;
}

std::optional<Webview> Core::webview(std::string_view label) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : webviews_) {
        if (entry->label == label) return Webview(entry);
    }
    return std::nullopt;
}

std::shared_ptr<WebviewEntry> Core::webview_by_id(WebviewId id) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : webviews_) {
        if (entry->id == id) return entry;
    }
    return nullptr;
}

std::shared_ptr<WindowEntry> Core::window_by_id(WindowId id) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : windows_) {
        if (entry->id == id) return entry;
    }
    return nullptr;
}

std::vector<Window> Core::windows() const {
    std::lock_guard lock(mutex_);
    std::vector<Window> out;
    for (const auto& entry : windows_) out.emplace_back(entry);
    return out;
}

std::vector<Webview> Core::webviews() const {
    std::lock_guard lock(mutex_);
    std::vector<Webview> out;
    for (const auto& entry : webviews_) out.emplace_back(entry);
    return out;
}

std::optional<WebviewWindow> Core::webview_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    // The result is a pair only when the web view's window hosts web views that all carry the
    // window's own label. For example, window "main" hosting web views "main" and "side" gives
    // nullopt for "main", and "side" in "main" always gives nullopt.
    auto found = std::find_if(webviews_.begin(), webviews_.end(),
                              [&](const auto& e) { return e->label == label; });
    if (found == webviews_.end()) return std::nullopt;
    std::shared_ptr<WebviewEntry> webview = *found;
    std::shared_ptr<WindowEntry> window = webview->window;
    // A web-view window: every web view listed under the window's label bears that label too.
    for (const auto& other : webviews_) {
        if (other->window->label == window->label && other->label != window->label)
            return std::nullopt;
    }
    return WebviewWindow{Webview(std::move(webview)), Window(std::move(window))};
}

std::string Core::app_url(const WebviewUrl& url) const {
    // External URLs pass through unchanged. App paths lose all leading slashes and are joined to
    // the backend's page origin, so "//index.html" becomes origin + "/index.html" and "" becomes
    // origin + "/".
    if (url.kind == WebviewUrl::Kind::external) return url.value;
    std::string_view path = url.value;
    while (path.starts_with('/')) path.remove_prefix(1);
    return backend_->page_origin() + "/" + std::string(path);
}

tovarine::Result<Window> Core::create_window(const WindowSpec& spec) {
    // The window's first web view takes the window's label, so the label must be free among both
    // windows and web views.
    if (!is_loop_thread())
        return tovarine::fail("Windows can be created only on the event-loop thread.");
    std::shared_ptr<WindowEntry> entry;
    {
        std::lock_guard lock(mutex_);
        for (const auto& w : windows_) {
            if (w->label == spec.label)
                return tovarine::fail("A window labelled \"" + spec.label + "\" already exists.");
        }
        for (const auto& v : webviews_) {
            if (v->label == spec.label)
                return tovarine::fail("A web view labelled \"" + spec.label + "\" already exists.");
        }
        entry = std::make_shared<WindowEntry>();
        // Windows and web views draw from one counter, so no window id equals a web view id.
        entry->id = next_id_++;
        entry->label = spec.label;
        entry->core = weak_from_this();
        entry->minimizable = spec.minimizable;
        // A window can be maximised only if it is also resizable.
        entry->maximizable = spec.maximizable && spec.resizable;
    }
    // The backend is called without the lock held; if it fails, nothing has been registered yet.
    auto made = backend_->create_window(entry->id, spec, icon_);
    if (!made) return tovarine::fail(made.error());
    {
        std::lock_guard lock(mutex_);
        windows_.push_back(entry);
    }
    // The window is registered before its web view is made, because create_webview reads the host
    // entry. If the web view fails, the window is unregistered, marked closed (so is_visible
    // reports false and further web views are refused) and the backend is asked to close it.
    auto webview = create_webview(entry, spec.label, spec.url, &spec);
    if (!webview) {
        {
            std::lock_guard lock(mutex_);
            std::erase(windows_, entry);
        }
        entry->closed = true;
        (void)backend_->window_request(entry->id, WindowRequest::close);
        return tovarine::fail(webview.error());
    }
    if (spec.visible) {
        // Going through window_request rather than the backend keeps the entry's visible flag in
        // step. A failed show returns an error but leaves the window registered.
        auto shown = window_request(entry->id, WindowRequest::show);
        if (!shown) return tovarine::fail(shown.error());
    }
    return Window(entry);
}

tovarine::Result<Webview> Core::create_webview(const std::shared_ptr<WindowEntry>& host,
                                               std::string label, const WebviewUrl& url,
                                               const WindowSpec* spec) {
    if (!is_loop_thread())
        return tovarine::fail("Web views can be created only on the event-loop thread.");
    // A closed host is refused before an id is drawn.
    if (host->closed) return tovarine::fail("The window \"" + host->label + "\" has been closed.");
    auto entry = std::make_shared<WebviewEntry>();
    {
        std::lock_guard lock(mutex_);
        for (const auto& v : webviews_) {
            if (v->label == label)
                return tovarine::fail("A web view labelled \"" + label + "\" already exists.");
        }
        entry->id = next_id_++;
    }
    entry->label = std::move(label);
    entry->window = host;
    entry->core = weak_from_this();

    WebviewOptions options;
    options.label = entry->label;
    options.url = app_url(url);
    options.spec = spec;
    // The bridge script is always first. Plugin page scripts follow in plugin order, and plugins
    // with an empty script add nothing.
    options.init_scripts.emplace_back(bridge_script);
    for (const auto& plugin : plugins_) {
        if (!plugin.page_script.empty()) options.init_scripts.push_back(plugin.page_script);
    }
    // Registered before the engine starts loading, so the page's first calls find their web view.
    {
        std::lock_guard lock(mutex_);
        webviews_.push_back(entry);
    }
    auto made = backend_->create_webview(host->id, entry->id, options);
    // If the engine cannot make the web view, the early registration is undone so the label is
    // free again.
    if (!made) {
        std::lock_guard lock(mutex_);
        std::erase(webviews_, entry);
        return tovarine::fail(made.error());
    }
    return Webview(entry);
}

tovarine::Result<void> Core::window_request(WindowId id, WindowRequest kind) {
    // The id is checked on the calling thread, so an unknown window fails at once even off the
    // loop. Off the loop the request is reposted, and the result only says whether posting
    // succeeded; the real outcome is dropped.
    auto entry = window_by_id(id);
    if (!entry) return tovarine::fail("No window has the id " + std::to_string(id) + ".");
    if (!is_loop_thread()) {
        return run_on_loop(
            [self = shared_from_this(), id, kind] { (void)self->window_request(id, kind); });
    }
    // What the window may do is decided here; the backend only does it.
    if (kind == WindowRequest::minimize && !entry->minimizable)
        return tovarine::fail(std::string(cannot_minimise_text));
    if (kind == WindowRequest::maximize && !entry->maximizable)
        return tovarine::fail(std::string(cannot_maximise_text));
    if (kind == WindowRequest::start_dragging && !backend_->can_start_drag(id))
        return tovarine::fail(std::string(no_drag_button_text));
    auto done = backend_->window_request(id, kind);
    // Only successful shows and hides update the flag that off-loop callers of is_visible read.
    if (done) {
        if (kind == WindowRequest::show) entry->visible = true;
        if (kind == WindowRequest::hide) entry->visible = false;
    }
    return done;
}

bool Core::is_visible(const WindowEntry& window) {
    if (window.closed) return false;
    // On the loop thread the backend is asked directly; elsewhere the answer is the flag last set
    // through window_request.
    if (is_loop_thread()) return backend_->is_visible(window.id);
    return window.visible;
}

tovarine::Result<void> Core::eval(WebviewId id, std::string script) {
    if (!is_loop_thread()) {
        return run_on_loop([self = shared_from_this(), id, script = std::move(script)]() mutable {
            (void)self->eval(id, std::move(script));
        });
    }
    // Checked on the loop, so a web view removed while the script waited in the queue fails with
    // the closed text.
    if (!webview_by_id(id)) return tovarine::fail(std::string(webview_closed_text));
    return backend_->eval(id, script);
}

std::string Core::webview_url(WebviewId id) {
    // Off the loop thread, or for an unknown web view, the result is an empty string.
    if (!is_loop_thread() || !webview_by_id(id)) return {};
    return backend_->webview_url(id);
}

// Backend reports ---------------------------------------------------------------------------------

void Core::on_close_requested(WindowId window) {
    (void)window_request(window, WindowRequest::close);
}

void Core::on_window_destroyed(WindowId window) {
    bool last = false;
    {
        // The window, its web views and their listener records go under one lock, so no lookup
        // sees a web view whose window is gone. closed and visible are cleared for handles that
        // still hold the entry.
        std::lock_guard lock(mutex_);
        auto found = std::find_if(windows_.begin(), windows_.end(),
                                  [&](const auto& w) { return w->id == window; });
        if (found == windows_.end()) return;
        (*found)->closed = true;
        (*found)->visible = false;
        windows_.erase(found);
        for (auto it = webviews_.begin(); it != webviews_.end();) {
            if ((*it)->window->id == window) {
                listeners_.erase((*it)->id);
                it = webviews_.erase(it);
            } else {
                ++it;
            }
        }
        // exiting_ is set once Core::exit has run on the loop, so an explicit exit is not followed
        // by a second request with code 0 as its windows close.
        last = windows_.empty() && !exiting_;
    }
    // With no window left the application exits, without a code of its own.
    if (last) exit(0);
}

void Core::on_page_request(std::string url, PageResponder respond) {
    // Origin, a weak reference to the store and the policy text are taken on the calling thread.
    // The work runs on the executor, and a store that has gone by then yields a plain-text 500.
    std::string origin = backend_->page_origin();
    std::weak_ptr<AssetSource> assets = assets_;
    std::optional<std::string> csp = config_.csp;
    executor_->spawn([url = std::move(url), origin = std::move(origin), assets,
                      csp = std::move(csp), respond = std::move(respond), core = weak_from_this()] {
        PageResponse response;
        if (auto store = assets.lock()) {
            response = serve_page_request(url, origin, *store, csp);
        } else {
            response.status = 500;
            response.mime_type = "text/plain";
            std::string text = "The application has no page store.";
            response.body.assign(text.begin(), text.end());
        }
        // The backend finishes the request on the loop's thread; when the loop has ended, nobody
        // waits for the page any more.
        if (auto self = core.lock()) {
            (void)self->deliver_on_loop([respond, response = std::move(response)]() mutable {
                respond(std::move(response));
            });
        }
    });
}

void Core::on_bridge_message(WebviewId webview, std::string message, std::string page_url,
                             BridgeReply reply) {
    // Parsing does not throw; bad JSON becomes a discarded value.
    auto caller = webview_by_id(webview);
    Json parsed = Json::parse(message, nullptr, false);
    if (!caller || parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") ||
        !parsed["cmd"].is_string()) {
        // These rejections go straight to reply on the calling thread, not through a sink. The
        // mark is still echoed when the message was an object, so the page can match the answer.
        reply(reply_envelope(false, Json(unreadable_message_text).dump(),
                             parsed.is_object() ? document_mark(parsed) : std::string()));
        return;
    }
    std::string command = parsed["cmd"].get<std::string>();
    std::string document = document_mark(parsed);
    // Noted before dispatch, so the first call of a reloaded document drops stale listeners before
    // its own listen is registered.
    note_document(webview, document);
    // Pages under the backend's origin count as local. Any other page is a remote origin carrying
    // its URL, for the gate to judge.
    CallOrigin origin = is_local_page(page_url, backend_->page_origin())
                            ? CallOrigin::local()
                            : CallOrigin::remote(page_url);
    auto sink = std::make_shared<BridgeSink>(command, weak_from_this(), std::move(reply), document);
    AppHandle app(shared_from_this());
    // A "raw" field wins over "args". It must be a base64 string, and anything else is rejected
    // through the sink, so the answer carries the mark and reaches the loop.
    if (parsed.contains("raw")) {
        std::optional<std::vector<std::uint8_t>> bytes;
        if (parsed["raw"].is_string())
            bytes = tovarine::platform::decode_base64(parsed["raw"].get<std::string>());
        if (!bytes) {
            Responder(sink).reject(unreadable_message_text);
            return;
        }
        dispatch(Invocation(std::move(command), std::move(*bytes), app, Webview(caller),
                            Responder(sink)),
                 caller, origin, document);
        return;
    }
    // Missing args become an empty object; any other value, null included, is passed as it is.
    Json args = parsed.contains("args") ? std::move(parsed["args"]) : Json::object();
    dispatch(Invocation(std::move(command), std::move(args), app, Webview(caller), Responder(sink)),
             caller, origin, document);
}

// A call with a mark the web view has not seen is the first of its next document (after a
// reload): the listeners of the documents before it went with them, and kept, each would have
// every event sent once more, to no one. A call without a mark says nothing of the document that
// made it, and changes nothing; nor does a late call of an earlier document, which must not take
// the listeners of the one that is there.
void Core::note_document(WebviewId webview, const std::string& document) {
    if (document.empty()) return;
    std::lock_guard lock(mutex_);
    // The record is created on a web view's first marked call.
    auto& mine = listeners_[webview];
    // Trace: listeners from A, then a reload sends B. "A" moves into earlier, B becomes the
    // current mark, and every listener not registered by B is erased. A late call marked A then
    // stops here, and so does a repeat of B.
    if (document == mine.document || mine.earlier.contains(document)) return;
    if (!mine.document.empty()) mine.earlier.insert(std::move(mine.document));
    mine.document = document;
    std::erase_if(mine.by_event,
                  [&](const auto& listener) { return listener.second.document != document; });
}

// Dispatch ----------------------------------------------------------------------------------------

void Core::dispatch(Invocation call, const std::shared_ptr<WebviewEntry>& caller,
                    const CallOrigin& origin, const std::string& document) {
    // Copied before the call can be moved or rejected. The gate sees the host window's label, the
    // web view's label and the origin, and its error text is the rejection.
    const std::string command = call.command();
    auto allowed = authority_.check(command, caller->window->label, caller->label, origin);
    if (!allowed) {
        call.reject(allowed.error());
        return;
    }
    try {
        // A command like "plugin:event|listen" splits after the seven-character prefix at the
        // first bar into plugin "event" and name "listen". Built-ins are tried first, then each
        // plugin with that name in order until one handles it. Without a bar the call falls
        // through to not found.
        if (command.starts_with("plugin:")) {
            std::string_view rest = std::string_view(command).substr(7);
            auto bar = rest.find('|');
            if (bar != std::string_view::npos) {
                std::string_view plugin = rest.substr(0, bar);
                std::string_view name = rest.substr(bar + 1);
                if (dispatch_builtin(call, plugin, name, caller, document)) return;
                for (const auto& p : plugins_) {
                    if (p.name == plugin && p.commands && p.commands(call)) return;
                }
            }
        } else if (handler_ && handler_(call)) {
            return;
        }
    } catch (const std::exception& error) {
        // A handler that answered and then threw leaves the first answer standing, since a sink
        // takes only one.
        call.reject("Command \"" + command + "\" failed: " + error.what());
        return;
    } catch (...) {
        call.reject("Command \"" + command + "\" failed.");
        return;
    }
    // Reached when no handler claimed the command, or a claimed handler returned false.
    call.reject(not_found_text(command));
}

// Loop --------------------------------------------------------------------------------------------

void Core::exit(int code) {
    // On the loop thread, exiting_ is set before quitting so on_window_destroyed does not ask
    // again with code 0.
    if (is_loop_thread()) {
        {
            std::lock_guard lock(mutex_);
            exiting_ = true;
        }
        backend_->quit(code);
        return;
    }
    // From other threads the request is posted to the loop, and runs only if Core still exists
    // then.
    bool posted = backend_->post([weak = weak_from_this(), code] {
        if (auto self = weak.lock()) self->exit(code);
    });
    if (!posted) {
        // The loop is gone: end the process as the request asks.
        std::fflush(stdout);
        std::fflush(stderr);
        // _Exit ends the process at once, without destructors or atexit handlers, so the streams
        // are flushed by hand first.
        std::_Exit(code);
    }
}

tovarine::Result<void> Core::run_on_loop(std::function<void()> task) {
    // Success means only that the backend accepted the task, not that it ran.
    if (!backend_->post(std::move(task))) return tovarine::fail("The event loop has ended.");
    return {};
}

tovarine::Result<void> Core::deliver_on_loop(std::function<void()> task) {
    // On the loop thread the task runs before this returns, so callers must not hold mutex_ around
    // it.
    if (!is_loop_thread()) return run_on_loop(std::move(task));
    task();
    return {};
}

void Core::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    // One value per type; a second call replaces the first. state returns null for a type never
    // managed.
    state_[type] = std::move(value);
}

std::shared_ptr<void> Core::state(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto found = state_.find(type);
    return found == state_.end() ? nullptr : found->second;
}

}  // namespace webshell::detail
