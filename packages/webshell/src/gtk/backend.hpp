/*
 * Declares the GTK backend that fulfils the generic Backend interface, together with the records
 * it keeps for each window and web view, owned through maps keyed by their ids. GTK and WebKit
 * callbacks are static members that get the backend or a record back through their user data,
 * which is why each record holds a pointer to the backend. The loop is started by run, which
 * clears accepting_ under post_mutex_ once gtk_main returns, so post refuses any task after the
 * loop has ended. quit may be called before run, in which case run skips the loop and returns the
 * stored exit code.
 */
#pragma once
// The GTK 3 + WebKitGTK 4.1 backend's parts, shared by its files: the window (window.cpp), the web
// view with its bridge (webview.cpp), page serving (pages.cpp), the dialogs (dialogs.cpp) and the
// event loop (backend.cpp).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "page_restarts.hpp"
#include "request_texts.hpp"
#include "webshell/backend.hpp"

namespace webshell::gtk {

inline constexpr const char* page_scheme = "app";
inline constexpr const char* bridge_handler = "webshell";

class GtkBackend;

struct NativeWindow {
    WindowId id = 0;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    // Lets the static GTK callbacks reach the backend from the window record passed as their data.
    GtkBackend* backend = nullptr;
    // The page's last button press, from which a window drag starts.
    bool pressed = false;
    // The button, root coordinates and event time of that press, kept together so that a later
    // drag can start from the same press.
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
};

struct NativeWebview {
    WebviewId id = 0;
    WindowId window = 0;
    WebKitWebView* view = nullptr;
    GtkBackend* backend = nullptr;
    std::string start_url;  // the page it was made with
    detail::PageRestarts restarts;
};

// What the program says before it ends because its page's process kept ending.
inline std::string page_failure_text(const std::string& name) {
    // The program's name appears twice in the text: for "Notes" it begins "Notes has to close: …"
    // and ends "Start Notes again."
    return name +
           " has to close: its window stopped working because its page ended unexpectedly again "
           "right after it was loaded anew.\n\nStart " +
           name + " again.";
}

// A pending answer to the page bridge. It may be released on any thread; the engine's objects are
// touched on the loop's thread only.
class PendingReply;

// Lives on the loop's thread, which init requires to be the process's main thread; post and
// is_loop_thread are the members meant for use from other threads.
class GtkBackend final : public Backend {
  public:
    ~GtkBackend() override;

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
    friend class PendingReply;

    static WebKitWebsiteDataManager* website_data();
    GtkWindow* owner_of(const std::optional<Window>& owner) const;

    static void on_realize(GtkWidget* widget, gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data);

    static bool is_shell_drag(GtkWidget* view, GdkDragContext* context);
    static gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                                   gpointer);
    static gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                                 gpointer);
    static void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer);
    static void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint,
                                      GtkSelectionData*, guint, guint, gpointer);

    static void on_file_response(GtkDialog* dialog, gint response, gpointer data);

    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer data);
    void end_for_failed_page();
    std::string program_name() const;
    bool is_own_page(const char* uri) const;
    static void on_page_request(WebKitURISchemeRequest* request, gpointer data);
    static void finish_page_request(WebKitURISchemeRequest* request, const PageResponse& response);

#ifdef WEBSHELL_WEBDRIVER
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);
    static void on_view_close(WebKitWebView*, gpointer data);
#endif

    // Set by init; page-scheme requests are handed to it.
    BackendHost* host_ = nullptr;
    // Owned reference, made in init and released in the destructor.
    WebKitWebContext* context_ = nullptr;
    // Recorded in init; is_loop_thread compares the calling thread against it.
    std::thread::id loop_thread_;
    std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;
    std::map<WindowId, std::string> other_labels_;
    // Ordered by id, so the WebDriver automation session drives the web view with the lowest id.
    std::map<WebviewId, std::unique_ptr<NativeWebview>> webviews_;
    // Stored by run and called once from a high-priority idle source after the loop starts.
    std::function<void()> ready_;
    // True only while gtk_main runs, so quit calls gtk_main_quit only when there is a loop to
    // leave.
    bool in_loop_ = false;
    // Makes quit act only once, keeping the first exit code.
    bool quit_requested_ = false;
    int exit_code_ = 0;
    std::mutex post_mutex_;
    // Guarded by post_mutex_; cleared by run after the loop returns so that later posts fail
    // instead of queuing work that would never run.
    bool accepting_ = true;
    bool page_failed_ = false;  // the program is ending because a page's process kept ending
};

}  // namespace webshell::gtk
