#pragma once
// A backend without a screen, for tests of the core and of program code that uses the shell
// (start-up hooks, command handlers). It keeps records of what the core asked of it, runs posted
// tasks when asked to, and lets a test play the page's part.
//
// The thread that builds the application counts as the event-loop thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "webshell/backend.hpp"

namespace webshell::testing {

class FakeBackend : public Backend {
  public:
    struct WindowRecord {
        WindowId id = 0;
        WindowSpec spec;
        bool visible = false;
        bool destroyed = false;
        std::vector<WindowRequest> requests;  // every request that reached the backend
    };
    struct WebviewRecord {
        WebviewId id = 0;
        WindowId window = 0;
        std::string label;
        std::string url;
        std::vector<std::string> init_scripts;
        std::vector<std::string> evaluated;  // scripts run through eval
    };

    // Settings a test may change before or while the application runs.
    std::set<std::string> fail_create_window;          // labels whose creation fails
    bool fail_window_requests = false;                 // every window request answers an error
    bool button_held = true;                           // a drag of any window can start
    std::vector<std::filesystem::path> dialog_answer;  // what file dialogs answer
    // The button message boxes report (none: dismissed); with drop_message_dialogs they go away
    // without calling back, as a box destroyed with its window does.
    std::optional<dialog::MessageButton> message_answer = dialog::MessageButton::ok;
    bool drop_message_dialogs = false;
    // run(): with true, returns `idle_exit_code` once nothing is queued and no quit came.
    bool stop_when_idle = true;
    static constexpr int idle_exit_code = -1;

    // Records (read them on the test's thread while no task runs).
    std::map<WindowId, WindowRecord> windows;
    std::map<WebviewId, WebviewRecord> webviews;
    std::vector<std::string> order;  // "window:<label>", "webview:<label>", "ready", ...
    int file_dialogs = 0;
    int message_dialogs = 0;

    const WindowRecord* window(std::string_view label) const;
    const WebviewRecord* webview(std::string_view label) const;

    // The page's part, on the test's thread: sends a bridge message from a web view and runs posted
    // tasks until the reply has come (at most `wait` long). Answers the reply envelope's JSON text,
    // or nothing when none came.
    std::optional<std::string> bridge_call(
        std::string_view webview_label, const std::string& message, const std::string& page_url,
        std::chrono::milliseconds wait = std::chrono::seconds(10));
    // The same without waiting: the reply envelope appears in the answered slot once a drain has
    // run the task that answers.
    std::shared_ptr<std::optional<std::string>> bridge_send(std::string_view webview_label,
                                                            const std::string& message,
                                                            const std::string& page_url);
    // A page-scheme request, answered through the core (which answers on the runtime).
    std::optional<PageResponse> page_request(
        const std::string& url, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // The user closes a window with the system's control.
    void user_closes(std::string_view label);
    // Runs every queued task (and tasks they queue); answers how many ran.
    int drain();
    // Runs queued tasks until `done` holds or `wait` has passed.
    bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds wait);
    std::optional<int> quit_code() const { return quit_code_; }

    // Backend.
    tovarine::Result<void> init(BackendHost& host) override;
    std::string page_origin() const override { return "app://localhost"; }
    tovarine::Result<void> create_window(WindowId id, const WindowSpec& spec,
                                         const std::optional<Image>& icon) override;
    tovarine::Result<void> create_webview(WindowId window, WebviewId id,
                                          const WebviewOptions& options) override;
    tovarine::Result<void> window_request(WindowId window, WindowRequest kind) override;
    bool is_visible(WindowId window) const override;
    bool can_start_drag(WindowId) const override { return button_held; }
    tovarine::Result<void> eval(WebviewId webview, const std::string& script) override;
    std::string webview_url(WebviewId webview) const override;
    int run(std::function<void()> on_ready) override;
    void quit(int code) override;
    bool post(std::function<void()> task) override;
    bool is_loop_thread() const override;
    void file_dialog(const dialog::FileDialogRequest& request,
                     std::function<void(std::vector<std::filesystem::path>)> done) override;
    void message_dialog(const dialog::MessageRequest& request,
                        std::function<void(std::optional<dialog::MessageButton>)> done) override;

  private:
    std::optional<std::function<void()>> next_task(std::chrono::milliseconds wait);

    BackendHost* host_ = nullptr;
    std::thread::id loop_thread_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
    bool ended_ = false;
    std::optional<int> quit_code_;
};

}  // namespace webshell::testing
