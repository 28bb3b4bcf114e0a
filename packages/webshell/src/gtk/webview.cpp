// The GTK backend's web views: WebKit views with the page bridge, scripts, what they may load, and
// the shell's own handling of drags dropped on the page.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "backend.hpp"
#include "url/url.hpp"

namespace webshell::gtk {

namespace {

GdkRGBA to_gdk(const Color& color) {
    return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

}  // namespace

tovarine::Result<void> GtkBackend::create_webview(WindowId window, WebviewId id,
                                                  const WebviewOptions& options) {
    auto host = windows_.find(window);
    if (host == windows_.end()) return tovarine::fail(std::string(detail::window_closed_text));
    const WindowSpec defaults;
    const WindowSpec& spec = options.spec ? *options.spec : defaults;

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    for (const auto& source : options.init_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    // Without its handler the page has no bridge and would take itself for a plain browser:
    // no web view is made, and the start fails.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, bridge_handler, nullptr)) {
        g_object_unref(manager);
        return tovarine::fail("The page bridge could not be installed in the web view.");
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, spec.javascript_enabled);
#ifdef NDEBUG
    bool devtools = spec.devtools.value_or(false);
#else
    bool devtools = spec.devtools.value_or(true);
#endif
    webkit_settings_set_enable_developer_extras(settings, devtools);
    if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());

#ifdef WEBSHELL_WEBDRIVER
    gboolean automation = TRUE;
#else
    gboolean automation = FALSE;
#endif
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", manager, "settings", settings,
                                              "is-controlled-by-automation", automation, nullptr));
    g_object_unref(settings);
    g_object_unref(manager);
    if (!view) return tovarine::fail("WebKitGTK could not make a web view.");

    auto native = std::make_unique<NativeWebview>();
    native->id = id;
    native->window = window;
    native->view = view;
    native->backend = this;
    native->start_url = options.url;
    g_signal_connect(manager, "script-message-with-reply-received::webshell",
                     G_CALLBACK(&GtkBackend::on_bridge_message), native.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(&GtkBackend::on_web_process_terminated), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkBackend::on_button_press),
                     host->second.get());
    g_signal_connect(view, "button-release-event", G_CALLBACK(&GtkBackend::on_button_release),
                     host->second.get());
    if (spec.drag_drop_enabled) {
        // Connected before the web view's own handlers run, so these decide first.
        g_signal_connect(view, "drag-motion", G_CALLBACK(&GtkBackend::on_drag_motion), nullptr);
        g_signal_connect(view, "drag-drop", G_CALLBACK(&GtkBackend::on_drag_drop), nullptr);
        g_signal_connect(view, "drag-leave", G_CALLBACK(&GtkBackend::on_drag_leave), nullptr);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(&GtkBackend::on_drag_data_received),
                         nullptr);
    }
#ifdef WEBSHELL_WEBDRIVER
    // An automation session ends by closing its browsing context: that closes the window.
    g_signal_connect(view, "close", G_CALLBACK(&GtkBackend::on_view_close), native.get());
#endif
    if (spec.background_color) {
        GdkRGBA rgba = to_gdk(*spec.background_color);
        webkit_web_view_set_background_color(view, &rgba);
    }
    gtk_box_pack_start(GTK_BOX(host->second->box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(view));
    webviews_[id] = std::move(native);
    webkit_web_view_load_uri(view, options.url.c_str());
    return {};
}

// What a web view may load: the shell's own pages, in its top frame only. The engine's message
// handler answers every frame of the page and takes each call for the top page's, whose address
// the permission gate judges; a frame, whatever it shows (a data: address, srcdoc, another site),
// would call with the page's rights. So no frame loads a document, and the page never leaves the
// shell's origin (whose scheme, host and port are compared as parsed): a link, a form or a script
// that sets location elsewhere does nothing. No window opens on a page's request.
bool GtkBackend::is_own_page(const char* uri) const {
    if (!uri) return false;
    auto own = tovarine::url::parse(page_origin());
    auto asked = tovarine::url::parse(uri);
    return own && asked && asked->scheme() == own->scheme() &&
           asked->host().has_value() == own->host().has_value() &&
           asked->hostname() == own->hostname() &&
           asked->port_or_default() == own->port_or_default();
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // The engine asks here for the top frame's navigations and the frames' alike.
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            if (self->is_own_page(request ? webkit_uri_request_get_uri(request) : nullptr))
                return FALSE;  // the engine's own handling: it loads
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // A frame's document of the shell's own origin gets this far: it is not shown.
            if (webkit_response_policy_decision_is_main_frame_main_resource(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision)))
                return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        default:
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
}

// The process that ran a web view's page has ended, and with it the page: the view goes on showing
// what it showed last, but nothing in it answers, and the engine starts no new process by itself.
// A crash, or the engine's end for a page over its memory limit, loads the page again in a new
// process; when it ends again within a minute of that reload, something keeps ending it, and the
// program says so and ends (PageRestarts). The page is loaded by its address rather than
// reloaded: a process that ended before the page's first document came has nothing to reload.
// An end the program asked for itself (webkit_web_view_terminate_web_process, which the shell
// never calls) is no failure, and whoever asked decides what the view shows next: it is neither
// loaded again here nor counted.
void GtkBackend::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto found = std::find_if(self->webviews_.begin(), self->webviews_.end(),
                              [&](const auto& entry) { return entry.second->view == view; });
    if (found == self->webviews_.end()) return;  // its window is going
    NativeWebview& native = *found->second;
    if (!native.restarts.may_reload(detail::PageRestarts::Clock::now())) {
        self->end_for_failed_page();
        return;
    }
    std::fprintf(stderr, "The web view's page process ended; the page is loaded again.\n");
    std::fflush(stderr);
    const char* uri = webkit_web_view_get_uri(view);
    webkit_web_view_load_uri(view, uri && *uri ? uri : native.start_url.c_str());
}

// A page that cannot be kept running leaves its window dead: the windows go, and the program
// says why, outside the engine's signal, and ends with the web view's failure code once the
// message has been read.
void GtkBackend::end_for_failed_page() {
    if (page_failed_) return;
    page_failed_ = true;
    std::fprintf(stderr,
                 "The web view's page process ended again right after the page was "
                 "loaded anew.\n");
    std::fflush(stderr);
    for (auto& [id, window] : windows_) gtk_widget_hide(window->window);
    (void)post([this] {
        const std::string name = program_name();
        GtkWidget* box =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                   "%s", page_failure_text(name).c_str());
        gtk_window_set_title(GTK_WINDOW(box), name.c_str());
        g_signal_connect(
            box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
                gtk_widget_destroy(GTK_WIDGET(dialog));
                static_cast<GtkBackend*>(data)->quit(detail::web_view_failure_exit_code);
            }),
            this);
        gtk_widget_show(box);
        gtk_window_present(GTK_WINDOW(box));
    });
}

std::string GtkBackend::program_name() const {
    if (host_ && !host_->config().product_name.empty()) return host_->config().product_name;
    const char* name = g_get_application_name();
    return name && *name ? name : "The program";
}

tovarine::Result<void> GtkBackend::eval(WebviewId id, const std::string& script) {
    auto found = webviews_.find(id);
    if (found == webviews_.end()) return tovarine::fail(std::string(detail::webview_closed_text));
    webkit_web_view_evaluate_javascript(found->second->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

std::string GtkBackend::webview_url(WebviewId id) const {
    auto found = webviews_.find(id);
    if (found == webviews_.end()) return {};
    const char* uri = webkit_web_view_get_uri(found->second->view);
    return uri ? uri : "";
}

// The shell's own drag-and-drop handling: a drag from outside the page that carries files or
// links is the shell's, and the web view never sees it; left to the web view, a drop would make
// it load the dropped file or link in place of the page. The shell takes no files, so it
// declines such a drag and refuses its drop. Drags that start in the page stay the page's own,
// as do drags of plain text.
bool GtkBackend::is_shell_drag(GtkWidget* view, GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) == view) return false;
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
        const bool link = name && (std::strcmp(name, "text/uri-list") == 0 ||
                                   std::strcmp(name, "_NETSCAPE_URL") == 0 ||
                                   std::strcmp(name, "text/x-moz-url") == 0);
        g_free(name);
        if (link) return true;
    }
    return false;
}

gboolean GtkBackend::on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint,
                                    guint time, gpointer) {
    if (!is_shell_drag(view, context)) return FALSE;
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
}

gboolean GtkBackend::on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                                  gpointer) {
    if (!is_shell_drag(view, context)) return FALSE;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

void GtkBackend::on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
    if (is_shell_drag(view, context)) g_signal_stop_emission_by_name(view, "drag-leave");
}

void GtkBackend::on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint,
                                       GtkSelectionData*, guint, guint, gpointer) {
    if (is_shell_drag(view, context)) g_signal_stop_emission_by_name(view, "drag-data-received");
}

#ifdef WEBSHELL_WEBDRIVER
void GtkBackend::on_view_close(WebKitWebView*, gpointer data) {
    auto* native = static_cast<NativeWebview*>(data);
    // Asked for as the user's close is, so the shell closes it.
    native->backend->host_->on_close_requested(native->window);
}
#endif

class PendingReply {
  public:
    PendingReply(GtkBackend* backend, WebKitScriptMessageReply* reply, JSCContext* context)
        : backend_(backend),
          reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}

    ~PendingReply() {
        WebKitScriptMessageReply* reply = reply_;
        JSCContext* context = context_;
        auto release = [reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (backend_->is_loop_thread()) {
            release();
        } else {
            (void)backend_->post(release);  // when the loop is gone, the process is ending anyway
        }
    }

    void send(const std::string& envelope) {
        if (sent_) return;
        sent_ = true;
        JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

  private:
    GtkBackend* backend_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool sent_ = false;
};

gboolean GtkBackend::on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer data) {
    auto* native = static_cast<NativeWebview*>(data);
    GtkBackend* self = native->backend;
    char* text =
        jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string message = text ? text : "";
    g_free(text);
    const char* uri = webkit_web_view_get_uri(native->view);
    auto pending = std::make_shared<PendingReply>(self, reply, jsc_value_get_context(value));
    self->host_->on_bridge_message(native->id, std::move(message), uri ? uri : "",
                                   [pending](std::string envelope) { pending->send(envelope); });
    return TRUE;
}

}  // namespace webshell::gtk
