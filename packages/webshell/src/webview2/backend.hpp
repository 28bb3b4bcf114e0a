#pragma once
// The WebView2 backend's parts, shared by its files: the window (window.cpp), the web view with
// its environment, controller and bridge (webview.cpp), page serving (pages.cpp), the dialogs
// (dialogs.cpp) and the message loop (backend.cpp).

#include <windows.h>
// After windows.h:
#include <WebView2.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "com.hpp"
#include "loader.hpp"
#include "page_restarts.hpp"
#include "request_texts.hpp"
#include "webshell/backend.hpp"
#include "webshell/webview2.hpp"

namespace webshell::webview2 {

inline constexpr const wchar_t* window_class = L"WebshellWindow";
inline constexpr const wchar_t* message_class = L"WebshellMessages";
inline constexpr UINT task_message = WM_APP + 1;

std::wstring wide(std::string_view text);
// The text of a string the runtime allocated, which it frees.
std::string take_string(LPWSTR text);
// The name the program gives itself in its version resource, for the titles of its own dialogs.
std::wstring program_name();
// Whether a failure of the runtime means that it is not installed.
bool is_missing_runtime(HRESULT result);
// What the user is told when a step of starting the web view fails: `step` says which, in the
// program's words ("The web view could not be made").
std::string start_failure_text(std::string_view step, HRESULT result);
// Tells the user why the window cannot open, before any window shows. Only a missing runtime asks
// them to install it.
void show_start_failure(HRESULT result, const std::string& reason);

// Whether an address is a page of the program's own: its origin, parsed, is the page origin.
bool is_own_page(std::string_view uri);
// Whether a key is one of the browser's own (reload, back and forward, find, print, source,
// developer tools): it does nothing in a web view without the browser's keys. Text editing and
// the page's own keys are not among them.
bool is_browser_key(UINT key, bool ctrl, bool shift, bool alt);

class WebView2Backend;

// An event handler registered with the runtime: its token, and how it is removed.
struct Registration {
    EventRegistrationToken token{};
    std::function<void(EventRegistrationToken)> remove;
};

struct NativeWebview {
    WebviewId id = 0;
    WindowId window = 0;
    std::string url;
    std::vector<std::string> scripts;  // the channel first, then the web view's own
    std::optional<Color> background;
    bool javascript = true;
    bool devtools = false;
    bool zoom_hotkeys = false;
    bool autofill = true;
    bool drag_drop = true;
    std::optional<std::string> user_agent;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    // Each removed, with its own token, before the controller closes.
    std::vector<Registration> registrations;
    bool navigated = false;  // the page's navigation is on its way
    bool bridge_failed = false;
    // Its reloads after its page's process ended.
    detail::PageRestarts restarts;
};

// Removes the web view's event handlers and closes its controller.
void close_webview(NativeWebview& native);

struct NativeWindow {
    WindowId id = 0;
    HWND hwnd = nullptr;
    HBRUSH brush = nullptr;
    HICON big_icon = nullptr;
    HICON small_icon = nullptr;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    // Asked to show before its web view could: shown once the page's navigation is on its way.
    bool show_pending = false;
    WebView2Backend* backend = nullptr;

    ~NativeWindow() {
        if (brush) DeleteObject(brush);
        if (big_icon) DestroyIcon(big_icon);
        if (small_icon) DestroyIcon(small_icon);
    }
};

// A page request waiting for its answer.
struct PendingRequest {
    Com<ICoreWebView2WebResourceRequestedEventArgs> args;
    Com<ICoreWebView2Deferral> deferral;
};

class WebView2Backend final : public Backend {
  public:
    WebView2Backend(std::optional<std::filesystem::path> loader, BrowserUi browser_ui);
    ~WebView2Backend() override;

    tovarine::Result<void> init(BackendHost& host) override;
    std::string page_origin() const override;
    tovarine::Result<void> create_window(WindowId id, const WindowSpec& spec,
                                         const std::optional<Image>& icon) override;
    tovarine::Result<void> create_webview(WindowId window, WebviewId id,
                                          const WebviewOptions& options) override;
    tovarine::Result<void> window_request(WindowId id, WindowRequest kind) override;
    bool is_visible(WindowId id) const override;
    bool can_start_drag(WindowId id) const override;
    tovarine::Result<void> eval(WebviewId id, const std::string& script) override;
    std::string webview_url(WebviewId id) const override;
    int run(std::function<void()> on_ready) override;
    void quit(int code) override;
    bool post(std::function<void()> task) override;
    bool is_loop_thread() const override;
    void file_dialog(const dialog::FileDialogRequest& request,
                     std::function<void(std::vector<std::filesystem::path>)> done) override;
    void message_dialog(const dialog::MessageRequest& request,
                        std::function<void(std::optional<dialog::MessageButton>)> done) override;

  private:
    HWND owner_of(const std::optional<Window>& owner) const;
    static std::vector<std::filesystem::path> run_file_dialog(
        const dialog::FileDialogRequest& request, HWND owner);
    void on_controller(WebviewId id, HRESULT result, ICoreWebView2Controller* controller);
    // The web view's settings; answers whether the browser's keys are left to a handler of the
    // backend's (a runtime without the setting that turns them off).
    bool apply_settings(NativeWebview& native);
    // Registers the web view's event handlers; answers the first failure.
    HRESULT register_events(WebviewId id, NativeWebview& native, bool handle_browser_keys);
    static void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    static void on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    void add_script(WebviewId id, std::size_t index);
    void bridge_refused(WebviewId id, HRESULT result);
    void on_web_message(WebviewId id, ICoreWebView2WebMessageReceivedEventArgs* args);
    void on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    void finish_request(std::uint64_t key, const PageResponse& response);
    void release_all();
    // A start-up step failed: the user is told, the loop ends with the start-up failure code.
    void fail_start(HRESULT result, const std::string& reason);
    void on_process_failed(WebviewId id, ICoreWebView2ProcessFailedEventArgs* args);
    // The web view stopped working for good, inside a handler of the runtime's: the windows hide,
    // and from the loop the user is told `why` ("its window stopped working because …") and the
    // program ends with the web view's failure code. Once only.
    void end_for_failure(const char* log, std::wstring why);
    // The page is on its way: a show that waited for it happens now.
    void on_navigation_started(WindowId window);
    bool webviews_ready(WindowId window) const;
    void show_now(NativeWindow& window);
    // ShowWindow, and the window's web views told whether it shows now.
    void show_window(NativeWindow& window, int command);
    // Gives the keyboard to the window's web views.
    void focus_webviews(WindowId window);
    static NativeWindow* native_of(HWND hwnd);
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void fit_webviews(const NativeWindow& window);
    // The window's web views render only while it shows.
    void show_webviews(const NativeWindow& window, bool visible);
    static LRESULT CALLBACK message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    std::optional<std::filesystem::path> loader_path_;
    BrowserUi browser_ui_;
    Loader loader_;
    BackendHost* host_ = nullptr;
    DWORD loop_thread_ = 0;
    HWND message_window_ = nullptr;
    Com<ICoreWebView2Environment> environment_;
    std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;
    std::map<WindowId, std::string> labels_;
    std::map<WebviewId, std::unique_ptr<NativeWebview>> webviews_;
    std::map<std::uint64_t, PendingRequest> requests_;
    std::uint64_t next_request_ = 1;
    bool in_loop_ = false;
    bool start_failed_ = false;
    bool failed_for_good_ = false;  // end_for_failure was called
    bool quit_requested_ = false;
    int exit_code_ = 0;
    std::mutex post_mutex_;
    std::deque<std::function<void()>> tasks_;
    bool accepting_ = true;
};

}  // namespace webshell::webview2
