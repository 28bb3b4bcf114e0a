#pragma once
// Handles to the shell's windows and web views, and the application handle through which program
// code reaches the running shell. Handles are shared references: copying or dropping one never
// closes, hides or destroys anything.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/result.hpp"
#include "webshell/config.hpp"

namespace webshell {

using Json = nlohmann::json;
using WindowId = std::uint64_t;
using WebviewId = std::uint64_t;

namespace detail {
class Core;
struct WindowEntry;
struct WebviewEntry;
}  // namespace detail

// What a window request asks for.
enum class WindowRequest { show, hide, minimize, maximize, close, start_dragging };

class Window {
  public:
    explicit Window(std::shared_ptr<detail::WindowEntry> entry);
    const std::string& label() const;
    WindowId id() const;
    // Window requests. On the event-loop thread they are carried out before the answer comes back;
    // from another thread they are handed to the loop, and the answer says only whether that
    // worked.
    tovarine::Result<void> show() const { return request(WindowRequest::show); }
    tovarine::Result<void> hide() const { return request(WindowRequest::hide); }
    tovarine::Result<void> minimize() const { return request(WindowRequest::minimize); }
    tovarine::Result<void> close() const { return request(WindowRequest::close); }
    tovarine::Result<void> start_dragging() const { return request(WindowRequest::start_dragging); }
    tovarine::Result<void> request(WindowRequest kind) const;
    bool is_visible() const;
    bool is_closed() const;

  private:
    std::shared_ptr<detail::WindowEntry> entry_;
};

class Webview {
  public:
    explicit Webview(std::shared_ptr<detail::WebviewEntry> entry);
    const std::string& label() const;
    WebviewId id() const;
    // The window that hosts this web view.
    Window window() const;
    // Runs a script in the web view's page (handed to the event loop when called elsewhere).
    tovarine::Result<void> eval(std::string script) const;
    // The address of the page the web view shows now.
    std::string url() const;

  private:
    std::shared_ptr<detail::WebviewEntry> entry_;
};

// A window together with its web view, formed only for a web-view window: a window in which every
// web view the registry lists for the window's label bears that same label. Members are released in
// reverse order: the window handle first, then the web-view handle.
struct WebviewWindow {
    Webview webview;
    Window window;
};

class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<detail::Core> core);

    // Events to every web view's listeners of `event` (names: letters, digits, "-", "/", ":", "_").
    tovarine::Result<void> emit(std::string_view event, const Json& payload) const;
    tovarine::Result<void> emit(std::string_view event,
                                const nlohmann::ordered_json& payload) const;
    tovarine::Result<void> emit_json_text(std::string_view event, std::string payload_json) const;

    // Asks the event loop to end; the process then exits with `code`. When the loop can no longer
    // take the request, the process ends at once with that code.
    void exit(int code) const;

    // Runs `task` on the event-loop thread; fails when the loop has ended.
    tovarine::Result<void> run_on_main_thread(std::function<void()> task) const;
    bool is_main_thread() const;
    // Runs `task` on the async runtime (created on first use).
    void spawn(std::function<void()> task) const;

    // The registry, keyed by exact label (byte for byte).
    std::optional<Window> get_window(std::string_view label) const;
    std::optional<Webview> get_webview(std::string_view label) const;
    std::vector<Window> windows() const;
    std::vector<Webview> webviews() const;
    // The web view under `label` with its host window, when that window is a web-view window.
    std::optional<WebviewWindow> get_webview_window(std::string_view label) const;
    // A window request addressed by the window's id.
    tovarine::Result<void> request_window(WindowId id, WindowRequest kind) const;

    // Creates a window with its web view (labelled like the window); event-loop thread only.
    tovarine::Result<Window> create_window(const WindowSpec& spec) const;
    // Adds a further web view to a window; event-loop thread only.
    tovarine::Result<Webview> create_webview(const Window& host, std::string label,
                                             WebviewUrl url) const;

    const ShellConfig& config() const;
    // The shell's inner state, for the shell's own plugins.
    const std::shared_ptr<detail::Core>& core() const { return core_; }

    // State shared with commands and plugins, one value per type.
    template <class T>
    void manage(std::shared_ptr<T> value) const {
        manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_any(typeid(T)));
    }

  protected:
    void manage_any(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_any(std::type_index type) const;
    std::shared_ptr<detail::Core> core_;
};

}  // namespace webshell
