// The GTK 3 + WebKitGTK 4.1 backend: windows, web views with the page bridge and the page scheme,
// the event loop, and the native dialogs.

#include "webshell/backend.hpp"

#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/files.hpp"

namespace webshell {

namespace {

constexpr const char* page_scheme = "app";
constexpr const char* bridge_handler = "webshell";

class GtkBackend;

struct NativeWindow {
    WindowId id = 0;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    GtkBackend* backend = nullptr;
    // The page's last button press, from which a window drag starts.
    bool pressed = false;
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
};

// A pending answer to the page bridge. It may be released on any thread; the engine's objects are
// touched on the loop's thread only.
class PendingReply;

GdkRGBA to_gdk(const Color& color) {
    return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return nullptr;
    }
}

class GtkBackend final : public Backend {
  public:
    ~GtkBackend() override {
        if (context_) g_object_unref(context_);
    }

    tovarine::Result<void> init(BackendHost& host) override {
        // GTK's loop belongs to the thread that started the process.
        if (syscall(SYS_gettid) != getpid()) {
            return tovarine::fail("The event loop can be made only on the process's main thread.");
        }
        if (!gtk_init_check(nullptr, nullptr)) {
            return tovarine::fail(
                "The window system cannot be reached: GTK found no display to open.");
        }
        host_ = &host;
        loop_thread_ = std::this_thread::get_id();

        WebKitWebsiteDataManager* data = website_data();
        context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);  // the context holds it
        webkit_web_context_register_uri_scheme(context_, page_scheme, &GtkBackend::on_page_request,
                                               this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
#ifdef WEBSHELL_WEBDRIVER
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started",
                         G_CALLBACK(&GtkBackend::on_automation_started), this);
#endif
        return {};
    }

    // Where the web view keeps its data and cache: folders the program names, never WebKit's
    // default (the cache home joined with the program's name), which is where the program's own
    // files are. When that folder is refused, the web view keeps nothing on disk.
    static WebKitWebsiteDataManager* website_data() {
        auto folder = tovarine::platform::private_folder(tovarine::platform::web_view_folder);
        if (!folder) {
            std::fprintf(stderr, "%s The web view keeps nothing on disk.\n",
                         folder.error().c_str());
            return webkit_website_data_manager_new_ephemeral();
        }
        const std::string data = *folder + "/data";
        const std::string cache = *folder + "/cache";
        return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
    }

    std::string page_origin() const override {
        return std::string(page_scheme) + "://localhost";
    }

    tovarine::Result<void> create_window(WindowId id, const WindowSpec& spec,
                                         const std::optional<Image>& icon) override {
        auto native = std::make_unique<NativeWindow>();
        native->id = id;
        native->backend = this;
        native->resizable = spec.resizable;
        native->maximizable = spec.maximizable;
        native->minimizable = spec.minimizable;
        native->closable = spec.closable;

        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!widget) return tovarine::fail("GTK could not make a window.");
        GtkWindow* window = GTK_WINDOW(widget);
        native->window = widget;
        gtk_window_set_title(window, spec.title.c_str());
        int width = static_cast<int>(std::lround(spec.width));
        int height = static_cast<int>(std::lround(spec.height));
        gtk_window_set_default_size(window, width, height);
        gtk_window_set_resizable(window, spec.resizable);
        if (spec.position) {
            gtk_window_move(window, static_cast<int>(spec.position->x),
                            static_cast<int>(spec.position->y));
        } else if (spec.center) {
            gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        }
        gtk_window_set_decorated(window, spec.decorations);
        gtk_window_set_deletable(window, spec.closable);
        gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
        gtk_window_set_keep_above(window, spec.always_on_top);
        gtk_window_set_keep_below(window, spec.always_on_bottom);
        gtk_window_set_focus_on_map(window, spec.focus);
        gtk_window_set_accept_focus(window, spec.focusable);
        if (spec.visible_on_all_workspaces) gtk_window_stick(window);
        if (spec.fullscreen) gtk_window_fullscreen(window);
        if (spec.maximized) gtk_window_maximize(window);
        if (spec.min_size || spec.max_size) {
            GdkGeometry geometry{};
            int hints = 0;
            if (spec.min_size) {
                geometry.min_width = static_cast<int>(spec.min_size->width);
                geometry.min_height = static_cast<int>(spec.min_size->height);
                hints |= GDK_HINT_MIN_SIZE;
            }
            if (spec.max_size) {
                geometry.max_width = static_cast<int>(spec.max_size->width);
                geometry.max_height = static_cast<int>(spec.max_size->height);
                hints |= GDK_HINT_MAX_SIZE;
            }
            gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                          static_cast<GdkWindowHints>(hints));
        }
        if (spec.parent) {
            for (const auto& [other_id, other] : windows_) {
                if (other_labels_[other_id] == *spec.parent)
                    gtk_window_set_transient_for(window, GTK_WINDOW(other->window));
            }
        }
        if (icon && icon->width > 0 && icon->height > 0 &&
            icon->rgba.size() >= static_cast<std::size_t>(icon->width) * icon->height * 4) {
            GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
                bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
            gtk_window_set_icon(window, pixbuf);
            g_object_unref(pixbuf);
            g_bytes_unref(bytes);
        }
        if (spec.background_color) {
            std::string name = "webshell-window-" + std::to_string(id);
            gtk_widget_set_name(widget, name.c_str());
            const Color& c = *spec.background_color;
            char css[160];
            std::snprintf(css, sizeof css, "#%s { background-color: rgba(%d,%d,%d,%.3f); }",
                          name.c_str(), c.red, c.green, c.blue, c.alpha / 255.0);
            GtkCssProvider* provider = gtk_css_provider_new();
            gtk_css_provider_load_from_data(provider, css, -1, nullptr);
            gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                           GTK_STYLE_PROVIDER(provider),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            g_object_unref(provider);
        }

        native->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // A window that cannot be resized takes the size its content asks for: ask for the
        // WindowSpec's size.
        if (!spec.resizable) gtk_widget_set_size_request(native->box, width, height);
        gtk_container_add(GTK_CONTAINER(widget), native->box);
        gtk_widget_show(native->box);

        g_signal_connect(widget, "realize", G_CALLBACK(&GtkBackend::on_realize), native.get());
        g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkBackend::on_delete), native.get());
        g_signal_connect(widget, "destroy", G_CALLBACK(&GtkBackend::on_destroy), native.get());
        other_labels_[id] = spec.label;
        windows_[id] = std::move(native);
        return {};
    }

    tovarine::Result<void> create_webview(WindowId window, WebviewId id,
                                          const WebviewOptions& options) override {
        auto host = windows_.find(window);
        if (host == windows_.end()) return tovarine::fail("The window has been closed.");
        const WindowSpec defaults;
        const WindowSpec& spec = options.spec ? *options.spec : defaults;

        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        for (const auto& source : options.init_scripts) {
            WebKitUserScript* script = webkit_user_script_new(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
        auto* view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", manager,
            "settings", settings, "is-controlled-by-automation", automation, nullptr));
        g_object_unref(settings);
        g_object_unref(manager);
        if (!view) return tovarine::fail("WebKitGTK could not make a web view.");

        auto native = std::make_unique<NativeWebview>();
        native->id = id;
        native->window = window;
        native->view = view;
        native->backend = this;
        g_signal_connect(manager, "script-message-with-reply-received::webshell",
                         G_CALLBACK(&GtkBackend::on_bridge_message), native.get());
        g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkBackend::on_button_press),
                         host->second.get());
        g_signal_connect(view, "button-release-event", G_CALLBACK(&GtkBackend::on_button_release),
                         host->second.get());
        if (spec.drag_drop_enabled) {
            // Connected before the web view's own handlers run, so these decide first.
            g_signal_connect(view, "drag-motion", G_CALLBACK(&GtkBackend::on_drag_motion), nullptr);
            g_signal_connect(view, "drag-drop", G_CALLBACK(&GtkBackend::on_drag_drop), nullptr);
            g_signal_connect(view, "drag-leave", G_CALLBACK(&GtkBackend::on_drag_leave), nullptr);
            g_signal_connect(view, "drag-data-received",
                             G_CALLBACK(&GtkBackend::on_drag_data_received), nullptr);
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

    tovarine::Result<void> window_request(WindowId id, WindowRequest kind) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return tovarine::fail("The window has been closed.");
        NativeWindow& native = *found->second;
        GtkWindow* window = GTK_WINDOW(native.window);
        switch (kind) {
            case WindowRequest::show:
                gtk_widget_show(native.window);
                gtk_window_present(window);
                return {};
            case WindowRequest::hide:
                gtk_widget_hide(native.window);
                return {};
            case WindowRequest::minimize:
                if (!native.minimizable) return tovarine::fail("This window cannot be minimised.");
                gtk_window_iconify(window);
                return {};
            case WindowRequest::maximize:
                if (!native.maximizable || !native.resizable)
                    return tovarine::fail("This window cannot be maximised.");
                gtk_window_maximize(window);
                return {};
            case WindowRequest::close:
                gtk_widget_destroy(native.window);
                return {};
            case WindowRequest::start_dragging:
                if (!native.pressed)
                    return tovarine::fail("No button is held down in the window to drag it by.");
                gtk_window_begin_move_drag(window, static_cast<gint>(native.button),
                                           static_cast<gint>(native.x_root),
                                           static_cast<gint>(native.y_root), native.time);
                // The window manager now owns the button until its release.
                native.pressed = false;
                return {};
        }
        return tovarine::fail("Unknown window request.");
    }

    bool is_visible(WindowId id) const override {
        auto found = windows_.find(id);
        return found != windows_.end() && gtk_widget_get_visible(found->second->window);
    }

    tovarine::Result<void> eval(WebviewId id, const std::string& script) override {
        auto found = webviews_.find(id);
        if (found == webviews_.end()) return tovarine::fail("The web view has been closed.");
        webkit_web_view_evaluate_javascript(found->second->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
    }

    std::string webview_url(WebviewId id) const override {
        auto found = webviews_.find(id);
        if (found == webviews_.end()) return {};
        const char* uri = webkit_web_view_get_uri(found->second->view);
        return uri ? uri : "";
    }

    int run(std::function<void()> on_ready) override {
        ready_ = std::move(on_ready);
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<GtkBackend*>(data);
                self->ready_();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        if (!quit_requested_) {
            in_loop_ = true;
            gtk_main();
            in_loop_ = false;
        }
        std::lock_guard lock(post_mutex_);
        accepting_ = false;
        return exit_code_;
    }

    void quit(int code) override {
        if (quit_requested_) return;
        quit_requested_ = true;
        exit_code_ = code;
        if (in_loop_) gtk_main_quit();
    }

    bool post(std::function<void()> task) override {
        std::lock_guard lock(post_mutex_);
        if (!accepting_) return false;
        auto* boxed = new std::function<void()>(std::move(task));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return true;
    }

    bool is_loop_thread() const override {
        return std::this_thread::get_id() == loop_thread_;
    }

    void file_dialog(const dialog::FileDialogRequest& request,
                     std::function<void(std::vector<std::filesystem::path>)> done) override {
        using Mode = dialog::FileDialogRequest::Mode;
        GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
        const char* accept = "_Open";
        if (request.mode == Mode::pick_folder) {
            action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
            accept = "_Select";
        } else if (request.mode == Mode::save_file) {
            action = GTK_FILE_CHOOSER_ACTION_SAVE;
            accept = "_Save";
        }
        GtkWidget* chooser = gtk_file_chooser_dialog_new(
            request.title.c_str(), owner_of(request.owner), action, "_Cancel", GTK_RESPONSE_CANCEL,
            accept, GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_local_only(files, TRUE);
        gtk_file_chooser_set_select_multiple(files, request.mode == Mode::pick_files);
        if (request.start_folder)
            gtk_file_chooser_set_current_folder(files, request.start_folder->c_str());
        if (request.suggested_name && request.mode == Mode::save_file) {
            gtk_file_chooser_set_current_name(files, request.suggested_name->c_str());
        }
        if (request.mode == Mode::save_file)
            gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        if (request.can_create_folders)
            gtk_file_chooser_set_create_folders(files, *request.can_create_folders);
        for (const auto& filter : request.filters) {
            GtkFileFilter* native = gtk_file_filter_new();
            gtk_file_filter_set_name(native, filter.name.c_str());
            for (const auto& extension : filter.extensions) {
                std::string pattern = extension == "*" ? "*" : "*." + extension;
                gtk_file_filter_add_pattern(native, pattern.c_str());
            }
            gtk_file_chooser_add_filter(files, native);
        }
        auto* callback =
            new std::function<void(std::vector<std::filesystem::path>)>(std::move(done));
        g_signal_connect_data(
            chooser, "response", G_CALLBACK(&GtkBackend::on_file_response), callback,
            [](gpointer data, GClosure*) {
                delete static_cast<std::function<void(std::vector<std::filesystem::path>)>*>(data);
            },
            GConnectFlags(0));
        gtk_widget_show(chooser);
    }

    void message_dialog(const dialog::MessageRequest& request,
                        std::function<void(std::string)> done) override {
        GtkMessageType type = GTK_MESSAGE_INFO;
        if (request.kind == dialog::MessageKind::warning) type = GTK_MESSAGE_WARNING;
        if (request.kind == dialog::MessageKind::error) type = GTK_MESSAGE_ERROR;
        GtkButtonsType buttons = GTK_BUTTONS_OK;
        if (request.buttons == dialog::MessageButtons::ok_cancel) buttons = GTK_BUTTONS_OK_CANCEL;
        if (request.buttons == dialog::MessageButtons::yes_no) buttons = GTK_BUTTONS_YES_NO;
        if (request.buttons == dialog::MessageButtons::yes_no_cancel) buttons = GTK_BUTTONS_NONE;
        GtkWidget* box =
            gtk_message_dialog_new(owner_of(request.owner), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                   buttons, "%s", request.message.c_str());
        if (request.buttons == dialog::MessageButtons::yes_no_cancel) {
            gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_No",
                                   GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
        }
        if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(box), request.title.c_str());
        std::string dismissed = request.buttons == dialog::MessageButtons::ok       ? "Ok"
                                : request.buttons == dialog::MessageButtons::yes_no ? "No"
                                                                                    : "Cancel";
        struct Pending {
            std::function<void(std::string)> done;
            std::string dismissed;
        };
        auto* pending = new Pending{std::move(done), std::move(dismissed)};
        g_signal_connect_data(
            box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                std::string answer = p->dismissed;
                if (response == GTK_RESPONSE_OK) answer = "Ok";
                if (response == GTK_RESPONSE_CANCEL) answer = "Cancel";
                if (response == GTK_RESPONSE_YES) answer = "Yes";
                if (response == GTK_RESPONSE_NO) answer = "No";
                if (auto done = std::exchange(p->done, nullptr)) done(answer);
                gtk_widget_destroy(GTK_WIDGET(dialog));
            }),
            pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
            GConnectFlags(0));
        gtk_widget_show(box);
    }

  private:
    friend class PendingReply;

    GtkWindow* owner_of(const std::optional<Window>& owner) const {
        if (!owner) return nullptr;
        auto found = windows_.find(owner->id());
        return found == windows_.end() ? nullptr : GTK_WINDOW(found->second->window);
    }

    static void on_realize(GtkWidget* widget, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return;
        // With GDK_FUNC_ALL in the mask, the other bits name what the window manager must not
        // offer.
        int removed = GDK_FUNC_ALL;
        if (!native->resizable) removed |= GDK_FUNC_RESIZE;
        if (!native->maximizable || !native->resizable) removed |= GDK_FUNC_MAXIMIZE;
        if (!native->minimizable) removed |= GDK_FUNC_MINIMIZE;
        if (!native->closable) removed |= GDK_FUNC_CLOSE;
        gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(removed));
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        // The shell decides; the window stays until it asks for the close.
        native->backend->host_->on_close_requested(native->id);
        return TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        GtkBackend* self = native->backend;
        WindowId id = native->id;
        for (auto it = self->webviews_.begin(); it != self->webviews_.end();) {
            it = it->second->window == id ? self->webviews_.erase(it) : std::next(it);
        }
        self->other_labels_.erase(id);
        self->windows_.erase(id);  // `native` is gone from here on
        self->host_->on_window_destroyed(id);
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        if (event->type == GDK_BUTTON_PRESS) {
            native->pressed = true;
            native->button = event->button;
            native->x_root = event->x_root;
            native->y_root = event->y_root;
            native->time = event->time;
        }
        return FALSE;  // the page gets the press as well
    }

    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        // A drag starts only while the button that was pressed is still down.
        if (native->pressed && event->button == native->button) native->pressed = false;
        return FALSE;
    }

    // The shell's own drag-and-drop handling: a drag from outside the page that carries files or
    // links is the shell's, and the web view never sees it; left to the web view, a drop would make
    // it load the dropped file or link in place of the page. The shell takes no files, so it
    // declines such a drag and refuses its drop. Drags that start in the page stay the page's own,
    // as do drags of plain text.
    static bool is_shell_drag(GtkWidget* view, GdkDragContext* context) {
        if (gtk_drag_get_source_widget(context) == view) return false;
        for (GList* target = gdk_drag_context_list_targets(context); target;
             target = target->next) {
            gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
            const bool link = name && (std::strcmp(name, "text/uri-list") == 0 ||
                                       std::strcmp(name, "_NETSCAPE_URL") == 0 ||
                                       std::strcmp(name, "text/x-moz-url") == 0);
            g_free(name);
            if (link) return true;
        }
        return false;
    }

    static gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                                   gpointer) {
        if (!is_shell_drag(view, context)) return FALSE;
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }

    static gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                                 gpointer) {
        if (!is_shell_drag(view, context)) return FALSE;
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }

    static void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
        if (is_shell_drag(view, context)) g_signal_stop_emission_by_name(view, "drag-leave");
    }

    static void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint,
                                      GtkSelectionData*, guint, guint, gpointer) {
        if (is_shell_drag(view, context))
            g_signal_stop_emission_by_name(view, "drag-data-received");
    }

    static void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
        auto* done = static_cast<std::function<void(std::vector<std::filesystem::path>)>*>(data);
        std::vector<std::filesystem::path> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = names; item; item = item->next) {
                paths.emplace_back(static_cast<const char*>(item->data));
                g_free(item->data);
            }
            g_slist_free(names);
        }
        if (*done) std::exchange(*done, nullptr)(std::move(paths));
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data);
    static void on_page_request(WebKitURISchemeRequest* request, gpointer data);
    static void finish_page_request(WebKitURISchemeRequest* request, const PageResponse& response);

#ifdef WEBSHELL_WEBDRIVER
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "webshell");
        webkit_application_info_set_version(info, 1, 0, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_create_web_view),
                         data);
    }

    // A session drives the application's own web view rather than a new one.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        if (self->webviews_.empty()) return nullptr;
        return self->webviews_.begin()->second->view;
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* native = static_cast<NativeWebview*>(data);
        (void)native->backend->window_request(native->window, WindowRequest::close);
    }
#endif

    BackendHost* host_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::thread::id loop_thread_;
    std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;
    std::map<WindowId, std::string> other_labels_;
    std::map<WebviewId, std::unique_ptr<NativeWebview>> webviews_;
    std::function<void()> ready_;
    bool in_loop_ = false;
    bool quit_requested_ = false;
    int exit_code_ = 0;
    std::mutex post_mutex_;
    bool accepting_ = true;
};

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

void GtkBackend::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    g_object_ref(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    self->host_->on_page_request(std::move(uri), [self, request](PageResponse response) {
        auto finish = [request, response = std::move(response)] {
            finish_page_request(request, response);
            g_object_unref(request);
        };
        if (self->is_loop_thread()) {
            finish();
        } else {
            (void)self->post(std::move(finish));
        }
    });
}

void GtkBackend::finish_page_request(WebKitURISchemeRequest* request,
                                     const PageResponse& response) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                          reason_phrase(response.status));
    webkit_uri_scheme_response_set_content_type(answer, response.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers over
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

std::unique_ptr<Backend> make_platform_backend() {
    return std::make_unique<GtkBackend>();
}

}  // namespace webshell
