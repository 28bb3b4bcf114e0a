// The bare window that start-up is measured against: one WebKitGTK window of the program's size and
// colour (900 x 580, borderless, centred, #0b0c10), showing the same page files from a folder
// through a custom scheme of its own, with nothing else: no shell, no bridge, no page store, no
// async runtime. bench/startup.mjs starts it beside the real program.
//
//   bench_bare_window <page folder> [--automation]
//
// With --automation (as WebKitWebDriver starts browsers) a WebDriver session drives its one view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

std::string page_folder;
WebKitWebView* the_view = nullptr;

const char* content_type(const std::string& path) {
    struct Type {
        const char* ending;
        const char* type;
    };
    static constexpr Type types[] = {
        {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
        {".webp", "image/webp"},   {".woff2", "font/woff2"},   {".txt", "text/plain"},
        {".svg", "image/svg+xml"}, {".png", "image/png"},      {".json", "application/json"},
    };
    for (const auto& t : types) {
        const std::size_t n = std::strlen(t.ending);
        if (path.size() >= n && path.compare(path.size() - n, n, t.ending) == 0) return t.type;
    }
    return "application/octet-stream";
}

// app://localhost/<path>: the file under the page folder, else index.html.
void on_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    if (path.find("..") != std::string::npos) path = "/index.html";
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!g_file_get_contents((page_folder + path).c_str(), &bytes, &size, nullptr)) {
        path = "/index.html";
        if (!g_file_get_contents((page_folder + path).c_str(), &bytes, &size, nullptr)) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
    }
    GInputStream* stream =
        g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                     content_type(path));
    g_object_unref(stream);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
    return the_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare-window");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr("usage: %s <page folder> [--automation]\n", argv[0]);
        return 2;
    }
    page_folder = argv[1];
    const bool automation = argc > 2 && std::strcmp(argv[2], "--automation") == 0;
    gtk_init(nullptr, nullptr);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", on_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 580);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", automation, nullptr));
    const GdkRGBA background{0x0b / 255.0, 0x0c / 255.0, 0x10 / 255.0, 1.0};
    webkit_web_view_set_background_color(the_view, &background);
    gtk_widget_set_size_request(GTK_WIDGET(the_view), 900, 580);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
    // An automation session ends by closing its browsing context.
    g_signal_connect_swapped(the_view, "close", G_CALLBACK(gtk_widget_destroy), window);
    // As the program does: the page starts loading in the hidden window, which is shown once the
    // event loop runs.
    gtk_widget_show(GTK_WIDGET(the_view));
    webkit_web_view_load_uri(the_view, "app://localhost/index.html");
    g_idle_add_once([](gpointer w) { gtk_widget_show(GTK_WIDGET(w)); }, window);
    gtk_main();
    return 0;
}
