// The GTK backend's page scheme: each request goes to the shell, and its answer back to WebKit on
// the loop's thread.

#include "backend.hpp"

namespace webshell::gtk {

void GtkBackend::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    g_object_ref(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    self->host_->on_page_request(std::move(uri), [request](PageResponse response) {
        finish_page_request(request, response);
        g_object_unref(request);
    });
}

void GtkBackend::finish_page_request(WebKitURISchemeRequest* request,
                                     const PageResponse& response) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    // Without a phrase of the shell's own, WebKit gives the status its usual one.
    const char* phrase = reason_phrase(response.status);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                          *phrase ? phrase : nullptr);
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

}  // namespace webshell::gtk
