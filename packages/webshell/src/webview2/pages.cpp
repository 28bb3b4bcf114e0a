// The WebView2 backend's page scheme: requests for the page origin are held with a deferral and
// answered from the shell's page store, back on the loop's thread.

#include "backend.hpp"
// After windows.h:
#include <shlwapi.h>

#include "webshell/webview2.hpp"

namespace webshell::webview2 {

void WebView2Backend::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&uri)))
        return;
    std::string url = take_string(uri);
    if (!url.starts_with(webview2::page_origin)) return;
    PendingRequest pending;
    pending.args = Com<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    if (FAILED(args->GetDeferral(pending.deferral.put()))) return;
    std::uint64_t key = next_request_++;
    requests_[key] = std::move(pending);
    // The shell answers later, on this thread; until then the request waits here with its deferral.
    host_->on_page_request(std::move(url),
                           [this, key](PageResponse response) { finish_request(key, response); });
}

void WebView2Backend::finish_request(std::uint64_t key, const PageResponse& response) {
    auto found = requests_.find(key);
    if (found == requests_.end()) return;
    PendingRequest pending = std::move(found->second);
    requests_.erase(found);
    if (!environment_) return;
    Com<IStream> body = Com<IStream>::adopt(
        SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
    std::string headers = "Content-Type: " + response.mime_type;
    for (const auto& [name, value] : response.headers) headers += "\r\n" + name + ": " + value;
    Com<ICoreWebView2WebResourceResponse> answer;
    HRESULT made = environment_->CreateWebResourceResponse(
        body.get(), response.status, wide(reason_phrase(response.status)).c_str(),
        wide(headers).c_str(), answer.put());
    if (SUCCEEDED(made) && answer) pending.args->put_Response(answer.get());
    pending.deferral->Complete();
}

}  // namespace webshell::webview2
