// The WebView2 backend's web views: the runtime's environment, one controller per web view, its
// settings and events, the scripts that run first in every page (the bridge's channel), and the
// page's messages.

#include <cstdio>
#include <nlohmann/json.hpp>

#include "backend.hpp"
#include "platform/wide.hpp"
#include "webshell/webview2.hpp"

namespace webshell::webview2 {

namespace {

using Json = nlohmann::json;

// Runs first in every page: the channel that the page bridge posts through. A message goes to the
// shell as {id, text}; the shell's answer comes back as a web message {__webshell_reply__: id,
// answer}.
constexpr std::string_view channel_script = R"js((function () {
  "use strict";
  var host = window.chrome && window.chrome.webview;
  if (!host || window.__webshell_channel__) return;
  var pending = new Map();
  var next = 1;
  host.addEventListener("message", function (event) {
    var data = event.data;
    if (!data || typeof data !== "object" || !("__webshell_reply__" in data)) return;
    var resolve = pending.get(data.__webshell_reply__);
    if (!resolve) return;
    pending.delete(data.__webshell_reply__);
    resolve(data.answer);
  });
  var channel = {
    postMessage: function (text) {
      return new Promise(function (resolve) {
        var id = next++;
        pending.set(id, resolve);
        host.postMessage({ id: id, text: String(text) });
      });
    }
  };
  Object.defineProperty(window, "__webshell_channel__", { value: Object.freeze(channel) });
})();
)js";

}  // namespace

std::string runtime_failure_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return std::string("The Microsoft Edge WebView2 Runtime is not installed (error ") + code +
               ").";
    return std::string("The Microsoft Edge WebView2 Runtime could not be started (error ") + code +
           ").";
}

void show_runtime_dialog(const std::string& reason) {
    std::wstring name = program_name();
    std::wstring text =
        name +
        L" cannot open its window.\n\nIt needs the Microsoft Edge WebView2 Runtime, which is "
        L"missing on this computer or could not be started. Install the WebView2 Runtime from "
        L"Microsoft, then start " +
        name + L" again.\n\n" + wide(reason);
    MessageBoxW(nullptr, text.c_str(), name.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

tovarine::Result<void> WebView2Backend::init(BackendHost& host) {
    loop_thread_ = GetCurrentThreadId();
    using SetAwarenessFn = BOOL(WINAPI*)(HANDLE);
    if (auto set = reinterpret_cast<SetAwarenessFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")))) {
        set(reinterpret_cast<HANDLE>(-4));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    }
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com))
        return tovarine::fail("The event loop's thread cannot host the web view (COM).");

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windows{};
    windows.cbSize = sizeof windows;
    windows.style = CS_HREDRAW | CS_VREDRAW;
    windows.lpfnWndProc = &WebView2Backend::window_proc;
    windows.hInstance = instance;
    windows.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    windows.lpszClassName = window_class;
    WNDCLASSEXW messages{};
    messages.cbSize = sizeof messages;
    messages.lpfnWndProc = &WebView2Backend::message_proc;
    messages.hInstance = instance;
    messages.lpszClassName = message_class;
    RegisterClassExW(&windows);
    RegisterClassExW(&messages);
    message_window_ = CreateWindowExW(0, message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, this);
    if (!message_window_) return tovarine::fail("The event loop could not be made.");

    auto loaded = loader_path_ ? loader_.load_file(*loader_path_) : loader_.load_embedded();
    if (!loaded) {
        show_runtime_dialog(loaded.error());
        return tovarine::fail(loaded.error());
    }

    HRESULT outcome = E_PENDING;
    auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this, &outcome](HRESULT result, ICoreWebView2Environment* environment) {
            outcome = SUCCEEDED(result) && !environment ? E_UNEXPECTED : result;
            if (SUCCEEDED(outcome))
                environment_ = Com<ICoreWebView2Environment>::share(environment);
            return S_OK;
        });
    HRESULT started = loader_.create_environment()(nullptr, nullptr, nullptr, done.get());
    if (FAILED(started)) outcome = started;
    // The environment is announced through the thread's messages.
    MSG msg;
    while (outcome == E_PENDING && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (FAILED(outcome) || !environment_) {
        std::string reason = runtime_failure_text(FAILED(outcome) ? outcome : E_UNEXPECTED);
        environment_ = nullptr;
        done = nullptr;
        loader_.unload();
        show_runtime_dialog(reason);
        return tovarine::fail(reason);
    }
    host_ = &host;
    return {};
}

std::string WebView2Backend::page_origin() const {
    return std::string(webview2::page_origin);
}

tovarine::Result<void> WebView2Backend::create_webview(WindowId window, WebviewId id,
                                                       const WebviewOptions& options) {
    auto host = windows_.find(window);
    if (host == windows_.end()) return tovarine::fail("The window has been closed.");
    const WindowSpec defaults;
    const WindowSpec& spec = options.spec ? *options.spec : defaults;
    auto native = std::make_unique<NativeWebview>();
    native->id = id;
    native->window = window;
    native->url = options.url;
    native->scripts.emplace_back(channel_script);
    for (const auto& script : options.init_scripts) native->scripts.push_back(script);
    native->background = spec.background_color;
    native->javascript = spec.javascript_enabled;
#ifdef NDEBUG
    native->devtools = spec.devtools.value_or(false);
#else
    native->devtools = spec.devtools.value_or(true);
#endif
    native->zoom_hotkeys = spec.zoom_hotkeys_enabled;
    native->autofill = spec.autofill;
    native->drag_drop = spec.drag_drop_enabled;
    native->user_agent = spec.user_agent;
    HWND hwnd = host->second->hwnd;
    webviews_[id] = std::move(native);

    auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, id](HRESULT result, ICoreWebView2Controller* controller) {
            on_controller(id, result, controller);
            return S_OK;
        });
    HRESULT started = environment_->CreateCoreWebView2Controller(hwnd, done.get());
    if (FAILED(started)) {
        webviews_.erase(id);
        return tovarine::fail(runtime_failure_text(started));
    }
    return {};
}

tovarine::Result<void> WebView2Backend::eval(WebviewId id, const std::string& script) {
    auto found = webviews_.find(id);
    if (found == webviews_.end()) return tovarine::fail("The web view has been closed.");
    if (!found->second->view) return tovarine::fail("The web view is still starting.");
    HRESULT result = found->second->view->ExecuteScript(wide(script).c_str(), nullptr);
    if (FAILED(result)) return tovarine::fail("The web view did not take the script.");
    return {};
}

std::string WebView2Backend::webview_url(WebviewId id) const {
    auto found = webviews_.find(id);
    if (found == webviews_.end()) return {};
    if (!found->second->view) return found->second->url;
    LPWSTR source = nullptr;
    if (FAILED(found->second->view->get_Source(&source))) return {};
    return take_string(source);
}

void WebView2Backend::on_controller(WebviewId id, HRESULT result,
                                    ICoreWebView2Controller* controller) {
    auto found = webviews_.find(id);
    if (found == webviews_.end()) {
        if (controller) controller->Close();
        return;
    }
    NativeWebview& native = *found->second;
    if (FAILED(result) || !controller) {
        std::string reason = runtime_failure_text(FAILED(result) ? result : E_UNEXPECTED);
        std::fprintf(stderr, "The web view could not be made: %s\n", reason.c_str());
        std::fflush(stderr);
        show_runtime_dialog(reason);
        quit(101);
        return;
    }
    native.controller = Com<ICoreWebView2Controller>::share(controller);
    if (FAILED(controller->get_CoreWebView2(native.view.put())) || !native.view) {
        quit(101);
        return;
    }
    auto window = windows_.find(native.window);
    if (window != windows_.end()) {
        RECT bounds{};
        GetClientRect(window->second->hwnd, &bounds);
        controller->put_Bounds(bounds);
    }
    if (native.background) {
        if (auto second =
                native.controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
            const Color& c = *native.background;
            second->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c.alpha, c.red, c.green, c.blue});
        }
    }
    if (native.drag_drop) {
        // The shell handles file drops itself: the web view never opens a dropped file.
        if (auto fourth =
                native.controller.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4))
            fourth->put_AllowExternalDrop(FALSE);
    }
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(native.view->get_Settings(settings.put())) && settings) {
        settings->put_IsScriptEnabled(native.javascript);
        settings->put_AreDevToolsEnabled(native.devtools);
        settings->put_IsZoomControlEnabled(native.zoom_hotkeys);
        if (native.user_agent) {
            if (auto second = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2))
                second->put_UserAgent(wide(*native.user_agent).c_str());
        }
        if (auto fourth = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4))
            fourth->put_IsGeneralAutofillEnabled(native.autofill);
    }
    EventRegistrationToken token{};
    native.view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this, id](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                on_web_message(id, args);
                return S_OK;
            })
            .get(),
        &token);
    std::wstring filter = wide(std::string(webview2::page_origin) + "/*");
    native.view->AddWebResourceRequestedFilter(filter.c_str(),
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    native.view->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                on_resource_request(args);
                return S_OK;
            })
            .get(),
        &token);
    // A file dropped on the page, or a file link, never replaces the page.
    native.view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                if (SUCCEEDED(args->get_Uri(&uri)) && uri) {
                    if (_wcsnicmp(uri, L"file:", 5) == 0) args->put_Cancel(TRUE);
                    CoTaskMemFree(uri);
                }
                return S_OK;
            })
            .get(),
        &token);
    native.view->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                LPWSTR uri = nullptr;
                if (SUCCEEDED(args->get_Uri(&uri)) && uri) {
                    if (_wcsnicmp(uri, L"file:", 5) == 0) args->put_Handled(TRUE);
                    CoTaskMemFree(uri);
                }
                return S_OK;
            })
            .get(),
        &token);
    add_script(id, 0);
}

// The scripts go in one after the other, each once the one before has been taken; the page is
// opened after the last.
void WebView2Backend::add_script(WebviewId id, std::size_t index) {
    auto found = webviews_.find(id);
    if (found == webviews_.end() || !found->second->view) return;
    NativeWebview& native = *found->second;
    if (index >= native.scripts.size()) {
        native.navigated = true;
        native.view->Navigate(wide(native.url).c_str());
        return;
    }
    auto next = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [this, id, index](HRESULT, LPCWSTR) {
            add_script(id, index + 1);
            return S_OK;
        });
    HRESULT added = native.view->AddScriptToExecuteOnDocumentCreated(
        wide(native.scripts[index]).c_str(), next.get());
    if (FAILED(added)) add_script(id, index + 1);
}

void WebView2Backend::on_web_message(WebviewId id, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    LPWSTR json = nullptr;
    if (FAILED(args->get_Source(&source))) source = nullptr;
    std::string page_url = take_string(source);
    if (FAILED(args->get_WebMessageAsJson(&json))) return;
    Json message = Json::parse(take_string(json), nullptr, false);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer() ||
        !message.contains("text") || !message["text"].is_string())
        return;
    std::int64_t call = message["id"].get<std::int64_t>();
    host_->on_bridge_message(
        id, message["text"].get<std::string>(), std::move(page_url),
        [this, id, call](std::string envelope) {
            auto send = [this, id, call, envelope = std::move(envelope)] {
                auto found = webviews_.find(id);
                if (found == webviews_.end() || !found->second->view) return;
                Json reply{{"__webshell_reply__", call}, {"answer", envelope}};
                found->second->view->PostWebMessageAsJson(wide(reply.dump()).c_str());
            };
            if (is_loop_thread()) {
                send();
            } else {
                (void)post(std::move(send));
            }
        });
}

}  // namespace webshell::webview2
