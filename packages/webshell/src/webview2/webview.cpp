// The WebView2 backend's web views: the runtime's environment, one controller per web view, its
// settings and events, the scripts that run first in every page (the bridge's channel), and the
// page's messages.

#include <shlobj.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "backend.hpp"
#include "platform/wide.hpp"
#include "url/url.hpp"
#include "webshell/webshell.hpp"
#include "webshell/webview2.hpp"

namespace webshell::webview2 {

namespace {

using Json = nlohmann::json;

// The colour behind the page until it paints, as the runtime reads it when its first web view is
// made: AARRGGBB in hex. Set before the environment is made, so the web view has it from its first
// frame (setting it through the controller alone can leave a white flash).
constexpr const wchar_t* background_variable = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

// The runtime takes only opaque and fully transparent colours; anything in between is drawn
// opaque.
COREWEBVIEW2_COLOR runtime_colour(const Color& c) {
    return COREWEBVIEW2_COLOR{static_cast<BYTE>(c.alpha == 0 ? 0 : 255), c.red, c.green, c.blue};
}

std::string hex_code(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return code;
}

// Runs first in every page: the channel that the page bridge posts through. A message goes to the
// shell as {id, doc, text}; the shell's answer comes back as a web message
// {__webshell_reply__: id, doc, answer}. The runtime posts a web message to whatever document the
// web view holds when it is sent, and the next document (after a reload) numbers its messages from
// 1 again: `doc` is this document's own mark, drawn afresh when the script runs, and an answer
// carrying another is an earlier document's, which this one drops.
constexpr std::string_view channel_script = R"js((function () {
  "use strict";
  var host = window.chrome && window.chrome.webview;
  if (!host || window.__webshell_channel__) return;
  var pending = new Map();
  var next = 1;
  var mark = (function () {
    var words = new Uint32Array(4);
    crypto.getRandomValues(words);
    var text = "";
    for (var i = 0; i < words.length; i++) text += ("0000000" + words[i].toString(16)).slice(-8);
    return text;
  })();
  host.addEventListener("message", function (event) {
    var data = event.data;
    if (!data || typeof data !== "object" || !("__webshell_reply__" in data)) return;
    if (data.doc !== mark) return;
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
        host.postMessage({ id: id, doc: mark, text: String(text) });
      });
    }
  };
  Object.defineProperty(window, "__webshell_channel__", { value: Object.freeze(channel) });
})();
)js";

}  // namespace

std::optional<std::filesystem::path> profile_folder() {
    PWSTR local = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) ||
        !local) {
        CoTaskMemFree(local);
        return std::nullopt;
    }
    std::filesystem::path folder(local);
    CoTaskMemFree(local);
    return folder / program_name() / L"WebView2";
}

bool is_missing_runtime(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

std::string start_failure_text(std::string_view step, HRESULT result) {
    if (is_missing_runtime(result))
        return "The Microsoft Edge WebView2 Runtime is not installed (error " + hex_code(result) +
               ").";
    return std::string(step) + " (error " + hex_code(result) + ").";
}

void show_start_failure(HRESULT result, const std::string& reason) {
    std::wstring name = program_name();
    std::wstring text = name + L" cannot open its window.\n\n";
    if (is_missing_runtime(result)) {
        text +=
            L"It needs the Microsoft Edge WebView2 Runtime, which is missing on this "
            L"computer. Install the WebView2 Runtime from Microsoft, then start " +
            name + L" again.\n\n";
    }
    text += wide(reason);
    MessageBoxW(nullptr, text.c_str(), name.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

tovarine::Result<void> WebView2Backend::init(BackendHost& host) {
    loop_thread_ = GetCurrentThreadId();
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
        show_start_failure(E_FAIL, loaded.error());
        return tovarine::fail(loaded.error());
    }

    auto profile = profile_folder();
    if (!profile) {
        std::string reason = "The folder for the web view's data could not be found.";
        show_start_failure(E_FAIL, reason);
        loader_.unload();
        return tovarine::fail(reason);
    }
    for (const auto& spec : host.config().windows) {
        if (!spec.background_color) continue;
        COREWEBVIEW2_COLOR c = runtime_colour(*spec.background_color);
        wchar_t value[16];
        std::swprintf(value, 16, L"%02X%02X%02X%02X", c.A, c.R, c.G, c.B);
        SetEnvironmentVariableW(background_variable, value);
        break;
    }

    // Shared with the handler, which the runtime may hold past this call.
    auto outcome = std::make_shared<HRESULT>(E_PENDING);
    auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this, outcome](HRESULT result, ICoreWebView2Environment* environment) {
            *outcome = SUCCEEDED(result) && !environment ? E_UNEXPECTED : result;
            if (SUCCEEDED(*outcome))
                environment_ = Com<ICoreWebView2Environment>::share(environment);
            return S_OK;
        });
    HRESULT started = loader_.create_environment()(nullptr, profile->c_str(), nullptr, done.get());
    if (FAILED(started)) *outcome = started;
    // The environment is announced through the thread's messages.
    MSG msg;
    while (*outcome == E_PENDING && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (FAILED(*outcome) || !environment_) {
        HRESULT result = FAILED(*outcome) ? *outcome : E_UNEXPECTED;
        std::string reason = start_failure_text(
            "The web view's environment could not be made with its data folder " +
                tovarine::platform::from_wide(profile->native()),
            result);
        environment_ = nullptr;
        done = nullptr;
        // The runtime's code may still run on this thread while the dialog's loop turns: the loader
        // stays until the user has read it.
        show_start_failure(result, reason);
        loader_.unload();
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
    if (host == windows_.end()) return tovarine::fail(std::string(detail::window_closed_text));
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
        return tovarine::fail(start_failure_text("The web view could not be made", started));
    }
    return {};
}

tovarine::Result<void> WebView2Backend::eval(WebviewId id, const std::string& script) {
    auto found = webviews_.find(id);
    if (found == webviews_.end()) return tovarine::fail(std::string(detail::webview_closed_text));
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

void WebView2Backend::fail_start(HRESULT result, const std::string& reason) {
    if (quit_requested_ || start_failed_) return;
    start_failed_ = true;
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::fflush(stderr);
    // The failure arrives in a handler of the runtime's, which supports no modal loop inside it:
    // the dialog runs from the loop, once the handler has returned.
    bool posted = post([this, result, reason] {
        show_start_failure(result, reason);
        quit(startup_failure_exit_code);
    });
    if (!posted) quit(startup_failure_exit_code);
}

void WebView2Backend::on_controller(WebviewId id, HRESULT result,
                                    ICoreWebView2Controller* controller) {
    // The colour was for the first frame of the web views being made; a program started from
    // here does not inherit it.
    SetEnvironmentVariableW(background_variable, nullptr);
    auto found = webviews_.find(id);
    if (found == webviews_.end()) {
        if (controller) controller->Close();
        return;
    }
    NativeWebview& native = *found->second;
    if (FAILED(result) || !controller) {
        fail_start(FAILED(result) ? result : E_UNEXPECTED,
                   start_failure_text("The web view could not be made",
                                      FAILED(result) ? result : E_UNEXPECTED));
        return;
    }
    native.controller = Com<ICoreWebView2Controller>::share(controller);
    HRESULT got = controller->get_CoreWebView2(native.view.put());
    if (FAILED(got) || !native.view) {
        fail_start(FAILED(got) ? got : E_UNEXPECTED,
                   start_failure_text("The web view could not be reached",
                                      FAILED(got) ? got : E_UNEXPECTED));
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
            HRESULT set = second->put_DefaultBackgroundColor(runtime_colour(*native.background));
            if (FAILED(set))
                std::fprintf(stderr, "The web view's background colour was refused (error %s).\n",
                             hex_code(set).c_str());
        }
    }
    if (native.drag_drop) {
        // The shell handles file drops itself: the web view never opens a dropped file. A runtime
        // without the setting opens a dropped file as a navigation to its file: address, which
        // the navigation rule cancels (on_navigation_starting).
        if (auto fourth =
                native.controller.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4))
            fourth->put_AllowExternalDrop(FALSE);
    }
    if (window != windows_.end()) {
        HWND hwnd = window->second->hwnd;
        controller->put_IsVisible(IsWindowVisible(hwnd) && !IsIconic(hwnd));
    }
    bool handle_browser_keys = apply_settings(native);
    if (HRESULT registered = register_events(id, native, handle_browser_keys); FAILED(registered)) {
        fail_start(registered,
                   start_failure_text("The web view's events could not be registered", registered));
        return;
    }
    add_script(id, 0);
}

bool WebView2Backend::apply_settings(NativeWebview& native) {
    Com<ICoreWebView2Settings> settings;
    if (FAILED(native.view->get_Settings(settings.put())) || !settings) return false;
    bool browser_ui = browser_ui_ == BrowserUi::on;
    settings->put_IsScriptEnabled(native.javascript);
    settings->put_AreDevToolsEnabled(native.devtools);
    settings->put_IsZoomControlEnabled(native.zoom_hotkeys);
    settings->put_AreDefaultContextMenusEnabled(browser_ui);
    if (native.user_agent) {
        if (auto second = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2))
            second->put_UserAgent(wide(*native.user_agent).c_str());
    }
    bool handle_browser_keys = false;
    if (auto third = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
        third->put_AreBrowserAcceleratorKeysEnabled(browser_ui);
    else
        handle_browser_keys = !browser_ui;
    if (auto fourth = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4))
        fourth->put_IsGeneralAutofillEnabled(native.autofill);
    // A touch screen neither zooms the wizard nor swipes it back to an earlier page.
    if (auto fifth = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5))
        fifth->put_IsPinchZoomEnabled(FALSE);
    if (auto sixth = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6))
        sixth->put_IsSwipeNavigationEnabled(FALSE);
    return handle_browser_keys;
}

namespace {

// Registers `handler` through `add` and keeps its token, removed at close through `remove`.
template <class Source, class EventHandler>
HRESULT listen(NativeWebview& native, const Com<Source>& source,
               HRESULT (STDMETHODCALLTYPE Source::*add)(EventHandler*, EventRegistrationToken*),
               HRESULT (STDMETHODCALLTYPE Source::*remove)(EventRegistrationToken), const IID& iid,
               typename Handler<EventHandler>::Function function) {
    Com<EventHandler> handler = make_handler<EventHandler>(iid, std::move(function));
    EventRegistrationToken token{};
    HRESULT added = (source.get()->*add)(handler.get(), &token);
    if (FAILED(added)) return added;
    native.registrations.push_back({token, [source, remove](EventRegistrationToken token) {
                                        (source.get()->*remove)(token);
                                    }});
    return S_OK;
}

}  // namespace

HRESULT WebView2Backend::register_events(WebviewId id, NativeWebview& native,
                                         bool handle_browser_keys) {
    const Com<ICoreWebView2>& view = native.view;
    HRESULT result = listen(
        native, view, &ICoreWebView2::add_WebMessageReceived,
        &ICoreWebView2::remove_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this, id](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            on_web_message(id, args);
            return S_OK;
        });
    if (FAILED(result)) return result;
    std::wstring filter = wide(std::string(webview2::page_origin) + "/*");
    result =
        view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(result)) return result;
    result = listen(native, view, &ICoreWebView2::add_WebResourceRequested,
                    &ICoreWebView2::remove_WebResourceRequested,
                    IID_ICoreWebView2WebResourceRequestedEventHandler,
                    [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                        on_resource_request(args);
                        return S_OK;
                    });
    if (FAILED(result)) return result;
    // The web view shows the program's own pages and nothing else: no other address, no file
    // dropped on it, and no frame, whose calls would carry the top document's origin.
    result = listen(native, view, &ICoreWebView2::add_NavigationStarting,
                    &ICoreWebView2::remove_NavigationStarting,
                    IID_ICoreWebView2NavigationStartingEventHandler,
                    [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                        on_navigation_starting(args);
                        return S_OK;
                    });
    if (FAILED(result)) return result;
    result = listen(native, view, &ICoreWebView2::add_FrameNavigationStarting,
                    &ICoreWebView2::remove_FrameNavigationStarting,
                    IID_ICoreWebView2NavigationStartingEventHandler,
                    [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                        args->put_Cancel(TRUE);
                        return S_OK;
                    });
    if (FAILED(result)) return result;
    // No request opens a window of the runtime's own: links leave through the program's own
    // commands, as they do in the other backend, whose engine opens no window unasked.
    result = listen(native, view, &ICoreWebView2::add_NewWindowRequested,
                    &ICoreWebView2::remove_NewWindowRequested,
                    IID_ICoreWebView2NewWindowRequestedEventHandler,
                    [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                        args->put_Handled(TRUE);
                        return S_OK;
                    });
    if (FAILED(result)) return result;
    result =
        listen(native, view, &ICoreWebView2::add_ProcessFailed,
               &ICoreWebView2::remove_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler,
               [this, id](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                   on_process_failed(id, args);
                   return S_OK;
               });
    if (FAILED(result) || !handle_browser_keys) return result;
    return listen(native, native.controller, &ICoreWebView2Controller::add_AcceleratorKeyPressed,
                  &ICoreWebView2Controller::remove_AcceleratorKeyPressed,
                  IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
                  [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                      on_accelerator_key(args);
                      return S_OK;
                  });
}

bool is_own_page(std::string_view uri) {
    auto parsed = tovarine::url::parse(uri);
    return parsed && parsed->origin() == webview2::page_origin;
}

void WebView2Backend::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri))) uri = nullptr;
    if (!is_own_page(take_string(uri))) args->put_Cancel(TRUE);
}

bool is_browser_key(UINT key, bool ctrl, bool shift, bool alt) {
    switch (key) {
        case VK_F3:   // find again
        case VK_F5:   // reload, with or without the cache
        case VK_F7:   // caret browsing
        case VK_F12:  // developer tools
        case VK_BROWSER_BACK:
        case VK_BROWSER_FORWARD:
        case VK_BROWSER_REFRESH:
        case VK_BROWSER_STOP:
        case VK_BROWSER_SEARCH:
        case VK_BROWSER_FAVORITES:
        case VK_BROWSER_HOME:
            return true;
        default:
            break;
    }
    // Ctrl and Alt together are AltGr, which types characters.
    if (alt && !ctrl) return key == VK_LEFT || key == VK_RIGHT || key == VK_HOME;
    if (!ctrl || alt) return false;
    switch (key) {
        case 'R':  // reload
        case 'P':  // print
        case 'F':  // find
        case 'G':  // find again
        case 'U':  // the page's source
        case 'S':  // save the page
            return true;
        case 'I':  // developer tools
        case 'J':
        case 'C':
        case VK_DELETE:  // clear the browsing data
            return shift;
        default:
            return false;
    }
}

void WebView2Backend::on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
        kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
        return;
    // The event comes while the key's message is handled, so the thread's key state is the
    // state the key came with.
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool alt = GetKeyState(VK_MENU) < 0;
    if (is_browser_key(key, ctrl, shift, alt)) args->put_Handled(TRUE);
}

void close_webview(NativeWebview& native) {
    for (auto& registration : std::exchange(native.registrations, {}))
        registration.remove(registration.token);
    if (native.controller) native.controller->Close();
}

// The scripts go in one after the other, each once the one before has been taken; the page is
// opened after the last. A script that is not taken leaves the page without its bridge, which
// would take itself for a plain browser: the start fails instead.
void WebView2Backend::add_script(WebviewId id, std::size_t index) {
    auto found = webviews_.find(id);
    if (found == webviews_.end() || !found->second->view || found->second->bridge_failed) return;
    NativeWebview& native = *found->second;
    if (index >= native.scripts.size()) {
        HRESULT navigating = native.view->Navigate(wide(native.url).c_str());
        if (FAILED(navigating)) {
            fail_start(navigating,
                       start_failure_text("The web view did not open the page", navigating));
            return;
        }
        native.navigated = true;
        on_navigation_started(native.window);
        return;
    }
    auto next = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [this, id, index](HRESULT result, LPCWSTR) {
            if (FAILED(result)) {
                bridge_refused(id, result);
            } else {
                add_script(id, index + 1);
            }
            return S_OK;
        });
    HRESULT added = native.view->AddScriptToExecuteOnDocumentCreated(
        wide(native.scripts[index]).c_str(), next.get());
    if (FAILED(added)) bridge_refused(id, added);
}

void WebView2Backend::bridge_refused(WebviewId id, HRESULT result) {
    auto found = webviews_.find(id);
    if (found == webviews_.end() || found->second->bridge_failed) return;
    found->second->bridge_failed = true;
    fail_start(result, start_failure_text("The page bridge could not be installed in the web view",
                                          result));
}

void WebView2Backend::on_process_failed(WebviewId id, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return;
    auto found = webviews_.find(id);
    if (found == webviews_.end() || !found->second->view) return;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        // The page is gone; the web view and its bridge are still there. Loaded again once; when
        // its process ends again soon after, something keeps ending it, and reloading again would
        // only show the runtime's error page over and over.
        if (found->second->restarts.may_reload(detail::PageRestarts::Clock::now())) {
            found->second->view->Reload();
            return;
        }
        end_for_failure("The web view's page process ended again soon after its reload.",
                        L"the Microsoft Edge WebView2 Runtime's process that shows its page kept "
                        L"ending unexpectedly. Other software on this computer may be stopping "
                        L"it.");
        return;
    }
    // An unresponsive page is left alone: the runtime says so while the machine is busy, again
    // every few seconds until it answers, and a reload would lose what the page shows.
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) return;
    end_for_failure("The web view's browser process ended.",
                    L"the Microsoft Edge WebView2 Runtime ended unexpectedly.");
}

void WebView2Backend::end_for_failure(const char* log, std::wstring why) {
    if (failed_for_good_) return;
    failed_for_good_ = true;
    // The web view is gone for good and the window would stay blank, or show the runtime's error
    // page, without its title bar or close button: the program says so, outside the runtime's
    // event, and ends.
    std::fprintf(stderr, "%s\n", log);
    std::fflush(stderr);
    for (auto& [window_id, window] : windows_) show_window(*window, SW_HIDE);
    (void)post([this, why = std::move(why)] {
        std::wstring name = program_name();
        std::wstring text = name + L" has to close: its window stopped working because " + why +
                            L"\n\nStart " + name + L" again.";
        MessageBoxW(nullptr, text.c_str(), name.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        quit(detail::web_view_failure_exit_code);
    });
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
    // The sending document's mark goes back with the answer, which the runtime hands to whatever
    // document is there by then.
    Json document = message.contains("doc") && message["doc"].is_string() ? message["doc"] : Json();
    host_->on_bridge_message(
        id, message["text"].get<std::string>(), std::move(page_url),
        [this, id, call, document = std::move(document)](std::string envelope) {
            auto found = webviews_.find(id);
            if (found == webviews_.end() || !found->second->view) return;
            Json reply{{"__webshell_reply__", call}, {"answer", envelope}};
            if (document.is_string()) reply["doc"] = document;
            found->second->view->PostWebMessageAsJson(wide(reply.dump()).c_str());
        });
}

}  // namespace webshell::webview2
