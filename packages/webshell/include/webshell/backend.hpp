#pragma once
// The seam between the portable core and a platform's window and web-view engine: GTK 3 +
// WebKitGTK on Linux (src/gtk), Win32 windows with Microsoft Edge WebView2 on Windows
// (src/webview2, webshell/webview2.hpp).
//
// The core owns every decision (registry, permissions, dispatch, page serving); a backend only
// makes native objects, carries messages, and runs the event loop. Unless noted, the core calls a
// backend on the event-loop thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "webshell/assets.hpp"
#include "webshell/config.hpp"
#include "webshell/dialog.hpp"
#include "webshell/handles.hpp"

namespace webshell {

// A page scheme request, answered exactly once, on the event-loop thread.
using PageResponder = std::function<void(PageResponse)>;
// The answer to a bridge message: JSON text of {"ok": bool, "value": ...}; from the event-loop
// thread.
using BridgeReply = std::function<void(std::string envelope_json)>;

// What a backend reports to the core. Every call comes on the event-loop thread.
class BackendHost {
  public:
    virtual ~BackendHost() = default;
    // The application's configuration (its windows, as the backend will be asked to make them).
    virtual const ShellConfig& config() const = 0;
    // A message from the page bridge of a web view: the JSON text the bridge posted and the address
    // of the page that posted it.
    virtual void on_bridge_message(WebviewId webview, std::string message, std::string page_url,
                                   BridgeReply reply) = 0;
    // A request of the page scheme.
    virtual void on_page_request(std::string url, PageResponder respond) = 0;
    // The user or the system asks to close a window (the backend has not closed it).
    virtual void on_close_requested(WindowId window) = 0;
    // A window is gone, with its web views.
    virtual void on_window_destroyed(WindowId window) = 0;
};

struct WebviewOptions {
    std::string label;
    std::string url;  // full address, the page scheme's or an outside one
    std::vector<std::string>
        init_scripts;                  // run at document start, in order, before the page's own
    const WindowSpec* spec = nullptr;  // the window's settings for its web view
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Makes the event loop; called once, on the thread that will run it.
    virtual tovarine::Result<void> init(BackendHost& host) = 0;
    // The origin of the page scheme ("app://localhost").
    virtual std::string page_origin() const = 0;

    virtual tovarine::Result<void> create_window(WindowId id, const WindowSpec& spec,
                                                 const std::optional<Image>& icon) = 0;
    virtual tovarine::Result<void> create_webview(WindowId window, WebviewId id,
                                                  const WebviewOptions& options) = 0;
    // show, hide, minimize, maximize, start_dragging, and close (destroys the window; the backend
    // then reports on_window_destroyed). The core has already decided that the window may do it.
    virtual tovarine::Result<void> window_request(WindowId window, WindowRequest kind) = 0;
    virtual bool is_visible(WindowId window) const = 0;
    // Whether a mouse button is held down in the window, so that a drag of the window can start.
    virtual bool can_start_drag(WindowId window) const = 0;
    virtual tovarine::Result<void> eval(WebviewId webview, const std::string& script) = 0;
    virtual std::string webview_url(WebviewId webview) const = 0;

    // Runs the loop: calls `on_ready` once from inside the loop before it waits for anything, then
    // dispatches until quit(); answers quit's code.
    virtual int run(std::function<void()> on_ready) = 0;
    virtual void quit(int code) = 0;
    // From any thread: runs `task` on the loop's thread; false when the loop has ended.
    virtual bool post(std::function<void()> task) = 0;
    // From any thread.
    virtual bool is_loop_thread() const = 0;

    // Dialogs, started on the loop's thread; each calls `done` exactly once, from the loop's
    // thread, with what the user did: the paths chosen (none when cancelled or when the dialog
    // failed), the button pressed (none when the box was dismissed without one or failed). What
    // that means for the caller is the core's to decide.
    virtual void file_dialog(const dialog::FileDialogRequest& request,
                             std::function<void(std::vector<std::filesystem::path>)> done) = 0;
    virtual void message_dialog(const dialog::MessageRequest& request,
                                std::function<void(std::optional<dialog::MessageButton>)> done) = 0;
};

// The platform's own backend: GTK 3 + WebKitGTK on Linux, WebView2 with the compiled-in loader on
// Windows.
std::unique_ptr<Backend> make_platform_backend();

}  // namespace webshell
