// The GTK backend's event loop: start-up with the web context and its page scheme, the loop, and
// posting tasks to it.

#include "backend.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "platform/files.hpp"

namespace webshell::gtk {

GtkBackend::~GtkBackend() {
    if (context_) g_object_unref(context_);
}

tovarine::Result<void> GtkBackend::init(BackendHost& host) {
    // GTK's loop belongs to the thread that started the process.
    if (syscall(SYS_gettid) != getpid()) {
        return tovarine::fail("The event loop can be made only on the process's main thread.");
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        return tovarine::fail("The window system cannot be reached: GTK found no display to open.");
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
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started),
                     this);
#endif
    return {};
}

// Where the web view keeps its data and cache: folders the program names, never WebKit's
// default (the cache home joined with the program's name), which is where the program's own
// files are. When that folder is refused, the web view keeps nothing on disk.
WebKitWebsiteDataManager* GtkBackend::website_data() {
    auto folder = tovarine::platform::private_folder(tovarine::platform::web_view_folder);
    if (!folder) {
        std::fprintf(stderr, "%s The web view keeps nothing on disk.\n", folder.error().c_str());
        return webkit_website_data_manager_new_ephemeral();
    }
    const std::string data = *folder + "/data";
    const std::string cache = *folder + "/cache";
    return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
}

std::string GtkBackend::page_origin() const {
    return std::string(page_scheme) + "://localhost";
}

int GtkBackend::run(std::function<void()> on_ready) {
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

void GtkBackend::quit(int code) {
    if (quit_requested_) return;
    quit_requested_ = true;
    exit_code_ = code;
    if (in_loop_) gtk_main_quit();
}

bool GtkBackend::post(std::function<void()> task) {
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

bool GtkBackend::is_loop_thread() const {
    return std::this_thread::get_id() == loop_thread_;
}

#ifdef WEBSHELL_WEBDRIVER
void GtkBackend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "webshell");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_create_web_view), data);
}

// A session drives the application's own web view rather than a new one.
WebKitWebView* GtkBackend::on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->webviews_.empty()) return nullptr;
    return self->webviews_.begin()->second->view;
}

#endif

}  // namespace webshell::gtk

namespace webshell {

std::unique_ptr<Backend> make_platform_backend() {
    return std::make_unique<gtk::GtkBackend>();
}

}  // namespace webshell
