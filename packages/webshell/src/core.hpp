#pragma once
// The shell's inner state: registry, hook slot, plugins, dispatch and events. One Core per
// application; handles hold shared references to its entries.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "webshell/app.hpp"
#include "webshell/backend.hpp"

namespace webshell::detail {

struct WindowEntry {
    WindowId id = 0;
    std::string label;
    std::weak_ptr<Core> core;
    std::atomic<bool> closed{false};
    std::atomic<bool> visible{
        false};  // as last set through the shell, for callers off the loop thread
    // From its WindowSpec, set before the entry is shared.
    bool minimizable = true;
    bool maximizable = true;
};

struct WebviewEntry {
    WebviewId id = 0;
    std::string label;
    std::shared_ptr<WindowEntry> window;
    std::weak_ptr<Core> core;
};

// Where an answer goes. Answers from any thread; the first one counts.
class ReplySink {
  public:
    virtual ~ReplySink() = default;
    // `json_text` is the reply or rejection value as JSON text.
    void send(bool ok, std::string json_text);
    bool answered() const { return answered_.load(); }
    const std::string& command() const { return command_; }

  protected:
    explicit ReplySink(std::string command) : command_(std::move(command)) {}
    virtual void deliver(bool ok, std::string json_text) = 0;

  private:
    std::string command_;
    std::atomic<bool> answered_{false};
};

// "{"ok":true,"value":...,"doc":"<mark>"}" as the page bridge expects it: `document` is the mark
// the call carried (none when it carried none), which the page checks to be its own.
std::string reply_envelope(bool ok, const std::string& json_text, const std::string& document = {});

// A listener a page registered, with the mark of the document that registered it.
struct Listener {
    std::uint64_t handler = 0;
    std::string document;
};

// A web view's listeners, and the marks its documents called with.
struct WebviewListeners {
    std::multimap<std::string, Listener> by_event;
    std::string document;           // the mark of its latest document
    std::set<std::string> earlier;  // the marks of the documents before that one
};

class Core : public BackendHost, public std::enable_shared_from_this<Core> {
  public:
    Core(std::unique_ptr<Backend> backend, std::shared_ptr<Executor> executor, Context context,
         SetupHook hook, std::vector<Plugin> plugins, CommandHandler handler);
    ~Core() override;

    Backend& backend() { return *backend_; }
    const ShellConfig& config() const override { return config_; }
    const std::vector<Plugin>& plugins() const { return plugins_; }
    const Authority& authority() const { return authority_; }
    Executor& executor() { return *executor_; }

    // BackendHost.
    void on_bridge_message(WebviewId webview, std::string message, std::string page_url,
                           BridgeReply reply) override;
    void on_page_request(std::string url, PageResponder respond) override;
    void on_close_requested(WindowId window) override;
    void on_window_destroyed(WindowId window) override;

    // The ready event: configured windows, the page store's set-up, the start-up hook.
    void on_ready(Application& app);
    bool hook_slot_empty() const;

    // Registry.
    std::optional<Window> window(std::string_view label) const;
    std::optional<Webview> webview(std::string_view label) const;
    std::shared_ptr<WebviewEntry> webview_by_id(WebviewId id) const;
    std::shared_ptr<WindowEntry> window_by_id(WindowId id) const;
    std::vector<Window> windows() const;
    std::vector<Webview> webviews() const;
    std::optional<WebviewWindow> webview_window(std::string_view label) const;

    tovarine::Result<Window> create_window(const WindowSpec& spec);
    tovarine::Result<Webview> create_webview(const std::shared_ptr<WindowEntry>& host,
                                             std::string label, const WebviewUrl& url,
                                             const WindowSpec* spec);
    tovarine::Result<void> window_request(WindowId id, WindowRequest kind);
    bool is_visible(const WindowEntry& window);
    tovarine::Result<void> eval(WebviewId id, std::string script);
    std::string webview_url(WebviewId id);

    // Events.
    tovarine::Result<void> emit_json_text(std::string_view event, std::string payload_json,
                                          std::optional<std::string> target_webview = std::nullopt);

    void exit(int code);
    tovarine::Result<void> run_on_loop(std::function<void()> task);
    // Runs `task` now on the event-loop thread, or posts it there from any other.
    tovarine::Result<void> deliver_on_loop(std::function<void()> task);
    bool is_loop_thread() const { return backend_->is_loop_thread(); }
    void spawn(std::function<void()> task) { executor_->spawn(std::move(task)); }

    void manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state(std::type_index type) const;

    // One call, after the bridge message has been read.
    // `document` is the mark of the calling document (empty when the call carried none).
    void dispatch(Invocation call, const std::shared_ptr<WebviewEntry>& caller,
                  const CallOrigin& origin, const std::string& document = {});

  private:
    bool dispatch_builtin(Invocation& call, std::string_view plugin, std::string_view command,
                          const std::shared_ptr<WebviewEntry>& caller, const std::string& document);
    bool window_command(Invocation& call, std::string_view command,
                        const std::shared_ptr<WebviewEntry>& caller);
    bool event_command(Invocation& call, std::string_view command,
                       const std::shared_ptr<WebviewEntry>& caller, const std::string& document);
    bool app_command(Invocation& call, std::string_view command);
    void note_document(WebviewId webview, const std::string& document);
    std::string app_url(const WebviewUrl& url) const;
    void fail_startup(const std::string& message);

    std::unique_ptr<Backend> backend_;
    std::shared_ptr<Executor> executor_;
    ShellConfig config_;
    std::optional<Image> icon_;
    Authority authority_;
    std::shared_ptr<AssetSource> assets_;
    std::optional<SetupHook> hook_slot_;
    std::vector<Plugin> plugins_;
    CommandHandler handler_;

    mutable std::mutex mutex_;  // registry, listeners, state
    std::uint64_t next_id_ = 1;
    std::vector<std::shared_ptr<WindowEntry>> windows_;    // creation order
    std::vector<std::shared_ptr<WebviewEntry>> webviews_;  // creation order
    std::map<WebviewId, WebviewListeners> listeners_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
    bool exiting_ = false;
};

// The script every page gets first: it defines window.__webshell__.
extern const std::string_view bridge_script;

}  // namespace webshell::detail
