// The stand-in WebView2 runtime: see webview2_standin.hpp. Written against the SDK's C interface
// declarations, so each object fills only the methods the backend uses; every other slot answers
// E_NOTIMPL.

#define CINTERFACE
#define COBJMACROS
#include "webview2_standin.hpp"

#include <WebView2.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex mutex;
std::vector<std::wstring> journal;

void note(std::wstring line) {
    std::lock_guard lock(mutex);
    journal.push_back(std::move(line));
}

HRESULT STDMETHODCALLTYPE not_implemented() {
    return E_NOTIMPL;
}

// Every slot answers E_NOTIMPL until set. (On x86-64 the caller cleans up its arguments, so one
// function can stand in any slot.)
template <class Vtbl>
void fill(Vtbl& table) {
    auto** slots = reinterpret_cast<void**>(&table);
    for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i)
        slots[i] = reinterpret_cast<void*>(&not_implemented);
}

wchar_t* co_string(const std::wstring& text) {
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return out;
}

// Objects live for the rest of the process: reference counts are kept but nothing is freed.
ULONG STDMETHODCALLTYPE add_ref(void*) {
    return 2;
}
ULONG STDMETHODCALLTYPE release(void*) {
    return 1;
}
HRESULT STDMETHODCALLTYPE query_self(void* self, REFIID, void** out) {
    *out = self;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE query_none(void*, REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
}

template <class Vtbl>
void basics(Vtbl& table, bool any_interface) {
    fill(table);
    table.AddRef = reinterpret_cast<decltype(table.AddRef)>(&add_ref);
    table.Release = reinterpret_cast<decltype(table.Release)>(&release);
    table.QueryInterface =
        reinterpret_cast<decltype(table.QueryInterface)>(any_interface ? &query_self : &query_none);
}

// The handlers the backend registered.
ICoreWebView2WebMessageReceivedEventHandler* on_message = nullptr;
ICoreWebView2WebResourceRequestedEventHandler* on_request = nullptr;
ICoreWebView2NavigationStartingEventHandler* on_navigation = nullptr;
HWND parent = nullptr;

// The web view -----------------------------------------------------------------------------------

ICoreWebView2Vtbl view_table;
ICoreWebView2 view{&view_table};
ICoreWebView2SettingsVtbl settings_table;
ICoreWebView2Settings settings{&settings_table};
std::wstring source = L"about:blank";

template <class Handler>
HRESULT keep(Handler** slot, Handler* handler, EventRegistrationToken* token) {
    handler->lpVtbl->AddRef(handler);
    *slot = handler;
    if (token) token->value = 1;
    return S_OK;
}

void set_up_view() {
    basics(settings_table, false);
    settings_table.put_IsScriptEnabled = [](ICoreWebView2Settings*, BOOL on) {
        note(L"setting script " + std::to_wstring(on));
        return S_OK;
    };
    settings_table.put_AreDevToolsEnabled = [](ICoreWebView2Settings*, BOOL on) {
        note(L"setting devtools " + std::to_wstring(on));
        return S_OK;
    };
    settings_table.put_IsZoomControlEnabled = [](ICoreWebView2Settings*, BOOL on) {
        note(L"setting zoom " + std::to_wstring(on));
        return S_OK;
    };

    basics(view_table, false);
    view_table.get_Settings = [](ICoreWebView2*, ICoreWebView2Settings** out) {
        *out = &settings;
        return S_OK;
    };
    view_table.add_WebMessageReceived =
        [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* handler,
           EventRegistrationToken* token) { return keep(&on_message, handler, token); };
    view_table.add_WebResourceRequested =
        [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* handler,
           EventRegistrationToken* token) { return keep(&on_request, handler, token); };
    view_table.add_NavigationStarting =
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* handler,
           EventRegistrationToken* token) { return keep(&on_navigation, handler, token); };
    view_table.add_NewWindowRequested = [](ICoreWebView2*,
                                           ICoreWebView2NewWindowRequestedEventHandler*,
                                           EventRegistrationToken* token) {
        if (token) token->value = 1;
        return S_OK;
    };
    view_table.AddWebResourceRequestedFilter = [](ICoreWebView2*, LPCWSTR uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
        note(L"filter " + std::wstring(uri) + L" " + std::to_wstring(static_cast<int>(context)));
        return S_OK;
    };
    view_table.AddScriptToExecuteOnDocumentCreated =
        [](ICoreWebView2*, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
            note(L"script " + std::wstring(script));
            if (done) done->lpVtbl->Invoke(done, S_OK, L"script-id");
            return S_OK;
        };
    view_table.Navigate = [](ICoreWebView2*, LPCWSTR uri) {
        note(L"navigate " + std::wstring(uri));
        source = uri;
        return S_OK;
    };
    view_table.ExecuteScript = [](ICoreWebView2*, LPCWSTR script,
                                  ICoreWebView2ExecuteScriptCompletedHandler* done) {
        note(L"execute " + std::wstring(script));
        if (done) done->lpVtbl->Invoke(done, S_OK, L"null");
        return S_OK;
    };
    view_table.PostWebMessageAsJson = [](ICoreWebView2*, LPCWSTR json) {
        note(L"post " + std::wstring(json));
        return S_OK;
    };
    view_table.get_Source = [](ICoreWebView2*, LPWSTR* out) {
        *out = co_string(source);
        return S_OK;
    };
}

// The controller (all its versions share one table) ----------------------------------------------

ICoreWebView2Controller4Vtbl controller_table;
ICoreWebView2Controller4 controller{&controller_table};

void set_up_controller() {
    basics(controller_table, true);
    controller_table.get_CoreWebView2 = [](ICoreWebView2Controller4*, ICoreWebView2** out) {
        *out = &view;
        return S_OK;
    };
    controller_table.put_Bounds = [](ICoreWebView2Controller4*, RECT r) {
        note(L"bounds " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
             std::to_wstring(r.right) + L" " + std::to_wstring(r.bottom));
        return S_OK;
    };
    controller_table.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller4*) {
        return S_OK;
    };
    controller_table.put_DefaultBackgroundColor = [](ICoreWebView2Controller4*,
                                                     COREWEBVIEW2_COLOR c) {
        note(L"background " + std::to_wstring(c.A) + L" " + std::to_wstring(c.R) + L" " +
             std::to_wstring(c.G) + L" " + std::to_wstring(c.B));
        return S_OK;
    };
    controller_table.put_AllowExternalDrop = [](ICoreWebView2Controller4*, BOOL allow) {
        note(L"external-drop " + std::to_wstring(allow));
        return S_OK;
    };
    controller_table.Close = [](ICoreWebView2Controller4*) {
        note(L"close");
        return S_OK;
    };
}

// Page requests ----------------------------------------------------------------------------------

struct Response {
    ICoreWebView2WebResourceResponse iface;
    int status = 0;
    std::wstring headers;
    std::vector<unsigned char> body;
};

struct Request {
    ICoreWebView2WebResourceRequestedEventArgs args;
    ICoreWebView2WebResourceRequest request;
    ICoreWebView2Deferral deferral;
    std::wstring uri;
    Response* response = nullptr;
    bool deferred = false;
    bool completed = false;
};

ICoreWebView2WebResourceResponseVtbl response_table;
ICoreWebView2WebResourceRequestedEventArgsVtbl args_table;
ICoreWebView2WebResourceRequestVtbl request_table;
ICoreWebView2DeferralVtbl deferral_table;
std::map<int, Request*> requests;

Request* owner_of_args(ICoreWebView2WebResourceRequestedEventArgs* args) {
    return reinterpret_cast<Request*>(args);  // `args` is the first member
}

void set_up_requests() {
    basics(response_table, false);
    basics(args_table, false);
    basics(request_table, false);
    basics(deferral_table, false);
    args_table.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                                ICoreWebView2WebResourceRequest** out) {
        *out = &owner_of_args(self)->request;
        return S_OK;
    };
    args_table.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                                 ICoreWebView2WebResourceResponse* response) {
        owner_of_args(self)->response = reinterpret_cast<Response*>(response);
        return S_OK;
    };
    args_table.GetDeferral = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                                ICoreWebView2Deferral** out) {
        owner_of_args(self)->deferred = true;
        *out = &owner_of_args(self)->deferral;
        return S_OK;
    };
    args_table.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
        *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    };
    request_table.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
        auto* owner =
            reinterpret_cast<Request*>(reinterpret_cast<char*>(self) - offsetof(Request, request));
        *out = co_string(owner->uri);
        return S_OK;
    };
    request_table.get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* out) {
        *out = co_string(L"GET");
        return S_OK;
    };
    deferral_table.Complete = [](ICoreWebView2Deferral* self) {
        auto* owner =
            reinterpret_cast<Request*>(reinterpret_cast<char*>(self) - offsetof(Request, deferral));
        owner->completed = true;
        return S_OK;
    };
}

// The environment --------------------------------------------------------------------------------

ICoreWebView2EnvironmentVtbl environment_table;
ICoreWebView2Environment environment{&environment_table};

void set_up_environment() {
    basics(environment_table, false);
    environment_table.CreateCoreWebView2Controller =
        [](ICoreWebView2Environment*, HWND window,
           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
            parent = window;
            wchar_t text[32];
            std::swprintf(text, 32, L"controller %p", static_cast<void*>(window));
            note(text);
            done->lpVtbl->Invoke(done, S_OK,
                                 reinterpret_cast<ICoreWebView2Controller*>(&controller));
            return S_OK;
        };
    environment_table.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content,
                                                     int status, LPCWSTR, LPCWSTR headers,
                                                     ICoreWebView2WebResourceResponse** out) {
        auto* response = new Response{};
        response->iface.lpVtbl = &response_table;
        response->status = status;
        response->headers = headers ? headers : L"";
        if (content) {
            unsigned char chunk[4096];
            ULONG got = 0;
            while (SUCCEEDED(content->lpVtbl->Read(content, chunk, sizeof chunk, &got)) && got > 0)
                response->body.insert(response->body.end(), chunk, chunk + got);
        }
        *out = &response->iface;
        return S_OK;
    };
}

struct Setup {
    Setup() {
        set_up_view();
        set_up_controller();
        set_up_requests();
        set_up_environment();
    }
} setup;

// Web messages and navigations --------------------------------------------------------------------

struct Message {
    ICoreWebView2WebMessageReceivedEventArgs iface;
    std::wstring source;
    std::wstring json;
};
ICoreWebView2WebMessageReceivedEventArgsVtbl message_table = [] {
    ICoreWebView2WebMessageReceivedEventArgsVtbl table;
    basics(table, false);
    table.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
        *out = co_string(reinterpret_cast<Message*>(self)->source);
        return S_OK;
    };
    table.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
        *out = co_string(reinterpret_cast<Message*>(self)->json);
        return S_OK;
    };
    return table;
}();

struct Navigation {
    ICoreWebView2NavigationStartingEventArgs iface;
    std::wstring uri;
    BOOL cancel = FALSE;
};
ICoreWebView2NavigationStartingEventArgsVtbl navigation_table = [] {
    ICoreWebView2NavigationStartingEventArgsVtbl table;
    basics(table, false);
    table.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) {
        *out = co_string(reinterpret_cast<Navigation*>(self)->uri);
        return S_OK;
    };
    table.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
        reinterpret_cast<Navigation*>(self)->cancel = cancel;
        return S_OK;
    };
    table.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs*, BOOL* out) {
        *out = TRUE;
        return S_OK;
    };
    return table;
}();

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    note(L"environment");
    done->lpVtbl->Invoke(done, S_OK, &environment);
    return S_OK;
}

int standin_entry(int index, wchar_t* out, int capacity) {
    std::lock_guard lock(mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= journal.size()) return -1;
    const std::wstring& line = journal[static_cast<std::size_t>(index)];
    if (capacity > 0) {
        std::size_t n = std::min<std::size_t>(line.size(), static_cast<std::size_t>(capacity - 1));
        std::wmemcpy(out, line.data(), n);
        out[n] = L'\0';
    }
    return static_cast<int>(line.size());
}

HWND standin_parent_window() {
    return parent;
}

int standin_page_request(const wchar_t* uri) {
    static int next = 1;
    auto* request = new Request{};
    request->args.lpVtbl = &args_table;
    request->request.lpVtbl = &request_table;
    request->deferral.lpVtbl = &deferral_table;
    request->uri = uri;
    int id = next++;
    requests[id] = request;
    if (on_request) on_request->lpVtbl->Invoke(on_request, &view, &request->args);
    if (!request->deferred) request->completed = true;
    return id;
}

int standin_page_response(int id, int* status, wchar_t* headers, int header_capacity,
                          unsigned char* body, int body_capacity, int* body_length) {
    auto found = requests.find(id);
    if (found == requests.end() || !found->second->completed) return 0;
    const Response* response = found->second->response;
    if (!response) return 2;
    *status = response->status;
    if (header_capacity > 0) {
        std::size_t n = std::min<std::size_t>(response->headers.size(),
                                              static_cast<std::size_t>(header_capacity - 1));
        std::wmemcpy(headers, response->headers.data(), n);
        headers[n] = L'\0';
    }
    *body_length = static_cast<int>(response->body.size());
    std::memcpy(
        body, response->body.data(),
        std::min<std::size_t>(response->body.size(), static_cast<std::size_t>(body_capacity)));
    return 1;
}

void standin_post_message(const wchar_t* from, const wchar_t* json) {
    Message message{{&message_table}, from, json};
    if (on_message) on_message->lpVtbl->Invoke(on_message, &view, &message.iface);
}

int standin_navigation(const wchar_t* uri) {
    Navigation navigation{{&navigation_table}, uri, FALSE};
    if (on_navigation) on_navigation->lpVtbl->Invoke(on_navigation, &view, &navigation.iface);
    if (!navigation.cancel) source = uri;
    return navigation.cancel ? 1 : 0;
}
}
