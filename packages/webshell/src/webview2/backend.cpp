// The WebView2 backend: Win32 windows, one WebView2 controller per web view, the page scheme
// answered through WebResourceRequested, the page bridge over the web view's message channel, the
// message loop, and the common item and message-box dialogs.

#include <windows.h>
// After windows.h:
#include <WebView2.h>
#include <dwmapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "com.hpp"
#include "loader.hpp"
#include "platform/wide.hpp"
#include "webshell/app.hpp"
#include "webshell/webview2.hpp"

namespace webshell::webview2 {

namespace {

using tovarine::platform::from_wide;
using tovarine::platform::to_wide;
using Json = nlohmann::json;

constexpr const wchar_t* window_class = L"WebshellWindow";
constexpr const wchar_t* message_class = L"WebshellMessages";
constexpr UINT task_message = WM_APP + 1;
constexpr int default_icon_resource = 32512;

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

std::wstring wide(std::string_view text) {
    return to_wide(text);
}

std::string take_string(LPWSTR text) {
    if (!text) return {};
    std::string out = from_wide(text);
    CoTaskMemFree(text);
    return out;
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
            return "";
    }
}

UINT dpi_of_monitor(HMONITOR monitor) {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static auto get = [] {
        HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 0, y = 0;
    if (get && SUCCEEDED(get(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0) return x;
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The program's own icon (resource 32512) at a system size, or the given picture.
HICON icon_of_size(const std::optional<Image>& image, int size) {
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                               MAKEINTRESOURCEW(default_icon_resource), IMAGE_ICON,
                                               size, size, LR_DEFAULTCOLOR));
    if (icon || !image || image->width == 0 || image->height == 0 ||
        image->rgba.size() < static_cast<std::size_t>(image->width) * image->height * 4)
        return icon;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image->width);
    header.bV5Height = -static_cast<LONG>(image->height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < static_cast<std::size_t>(image->width) * image->height; ++i) {
        out[i * 4 + 0] = image->rgba[i * 4 + 2];
        out[i * 4 + 1] = image->rgba[i * 4 + 1];
        out[i * 4 + 2] = image->rgba[i * 4 + 0];
        out[i * 4 + 3] = image->rgba[i * 4 + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(image->width), static_cast<int>(image->height), 1,
                                1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(colour);
    return icon;
}

// The name the program gives itself in its version resource, for the titles of its own dialogs.
std::wstring program_name() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"Error";
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size) {
        std::vector<unsigned char> data(size);
        struct Translation {
            WORD language;
            WORD code_page;
        }* translations = nullptr;
        UINT bytes = 0;
        if (GetFileVersionInfoW(path, 0, size, data.data()) &&
            VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translations), &bytes) &&
            bytes >= sizeof(Translation)) {
            wchar_t key[64];
            std::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\ProductName",
                          translations[0].language, translations[0].code_page);
            wchar_t* name = nullptr;
            if (VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&name), &bytes) &&
                bytes > 1)
                return name;
        }
    }
    std::wstring stem = std::filesystem::path(path).stem().native();
    return stem.empty() ? L"Error" : stem;
}

// What the user is told when the web view cannot run at all.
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

class WebView2Backend;

struct NativeWebview {
    WebviewId id = 0;
    WindowId window = 0;
    std::string url;
    std::vector<std::string> scripts;  // the channel first, then the web view's own
    std::optional<Color> background;
    bool javascript = true;
    bool devtools = false;
    bool zoom_hotkeys = false;
    bool autofill = true;
    bool drag_drop = true;
    std::optional<std::string> user_agent;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    bool navigated = false;
};

struct NativeWindow {
    WindowId id = 0;
    HWND hwnd = nullptr;
    HBRUSH brush = nullptr;
    HICON big_icon = nullptr;
    HICON small_icon = nullptr;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    WebView2Backend* backend = nullptr;

    ~NativeWindow() {
        if (brush) DeleteObject(brush);
        if (big_icon) DestroyIcon(big_icon);
        if (small_icon) DestroyIcon(small_icon);
    }
};

// A page request waiting for its answer.
struct PendingRequest {
    Com<ICoreWebView2WebResourceRequestedEventArgs> args;
    Com<ICoreWebView2Deferral> deferral;
};

class WebView2Backend final : public Backend {
  public:
    explicit WebView2Backend(std::optional<std::filesystem::path> loader)
        : loader_path_(std::move(loader)) {}

    ~WebView2Backend() override {
        release_all();
        if (message_window_) DestroyWindow(message_window_);
    }

    tovarine::Result<void> init(BackendHost& host) override {
        loop_thread_ = GetCurrentThreadId();
        using SetAwarenessFn = BOOL(WINAPI*)(HANDLE);
        if (auto set = reinterpret_cast<SetAwarenessFn>(reinterpret_cast<void*>(GetProcAddress(
                GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")))) {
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
        message_window_ = CreateWindowExW(0, message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                          nullptr, instance, this);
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

    std::string page_origin() const override { return std::string(webview2::page_origin); }

    tovarine::Result<void> create_window(WindowId id, const WindowSpec& spec,
                                         const std::optional<Image>& icon) override {
        auto native = std::make_unique<NativeWindow>();
        native->id = id;
        native->backend = this;
        native->decorations = spec.decorations;
        native->resizable = spec.resizable;
        native->maximizable = spec.maximizable;
        native->minimizable = spec.minimizable;
        native->closable = spec.closable;
        native->focus = spec.focus;
        if (spec.background_color) {
            const Color& c = *spec.background_color;
            native->brush = CreateSolidBrush(RGB(c.red, c.green, c.blue));
        }

        DWORD style = WS_CLIPCHILDREN | WS_SYSMENU;
        if (spec.decorations || spec.shadow) style |= WS_CAPTION;  // the frame carries the shadow
        if (!spec.decorations && !spec.shadow) style |= WS_POPUP;
        if (spec.minimizable) style |= WS_MINIMIZEBOX;
        if (spec.maximizable && spec.resizable) style |= WS_MAXIMIZEBOX;
        if (spec.resizable) style |= WS_THICKFRAME;
        DWORD ex_style = spec.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
        if (spec.always_on_top) ex_style |= WS_EX_TOPMOST;

        // The window's size in device pixels on the monitor it opens on.
        POINT cursor{};
        GetCursorPos(&cursor);
        HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
        double scale = dpi_of_monitor(monitor) / 96.0;
        RECT frame{0, 0, static_cast<LONG>(std::lround(spec.width * scale)),
                   static_cast<LONG>(std::lround(spec.height * scale))};
        if (spec.decorations) AdjustWindowRectEx(&frame, style, FALSE, ex_style);
        int width = frame.right - frame.left;
        int height = frame.bottom - frame.top;
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(monitor, &info);
        int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
        if (spec.position) {
            x = static_cast<int>(std::lround(spec.position->x * scale));
            y = static_cast<int>(std::lround(spec.position->y * scale));
        } else if (spec.center) {
            const RECT& area = info.rcWork;
            x = area.left + (area.right - area.left - width) / 2;
            y = area.top + (area.bottom - area.top - height) / 2;
        }
        HWND parent = nullptr;
        if (spec.parent) {
            for (const auto& [other_id, other] : windows_) {
                if (labels_[other_id] == *spec.parent) parent = other->hwnd;
            }
        }
        std::wstring title = wide(spec.title);
        HWND hwnd =
            CreateWindowExW(ex_style, window_class, title.c_str(), style, x, y, width, height,
                            parent, nullptr, GetModuleHandleW(nullptr), native.get());
        if (!hwnd) return tovarine::fail("The system could not make a window.");
        if (!spec.decorations && spec.shadow) {
            MARGINS margins{1, 1, 1, 1};
            DwmExtendFrameIntoClientArea(hwnd, &margins);
        }
        // The frame changed after creation: let the system ask for the client area again.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (!spec.decorations) {
            RECT client{};
            GetClientRect(hwnd, &client);
            // Without the frame the client area is the window: make it the size asked for.
            if (client.right - client.left != width || client.bottom - client.top != height) {
                SetWindowPos(hwnd, nullptr, 0, 0, width, height,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
        }
        native->big_icon = icon_of_size(icon, GetSystemMetrics(SM_CXICON));
        native->small_icon = icon_of_size(icon, GetSystemMetrics(SM_CXSMICON));
        if (native->big_icon)
            SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(native->big_icon));
        if (native->small_icon)
            SendMessageW(hwnd, WM_SETICON, ICON_SMALL,
                         reinterpret_cast<LPARAM>(native->small_icon));
        if (!spec.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_GRAYED);
        if (spec.maximized && spec.visible) ShowWindow(hwnd, SW_MAXIMIZE);
        labels_[id] = spec.label;
        windows_[id] = std::move(native);
        return {};
    }

    tovarine::Result<void> create_webview(WindowId window, WebviewId id,
                                          const WebviewOptions& options) override {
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

    tovarine::Result<void> window_request(WindowId id, WindowRequest kind) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return tovarine::fail("The window has been closed.");
        NativeWindow& native = *found->second;
        switch (kind) {
            case WindowRequest::show:
                ShowWindow(native.hwnd, native.focus ? SW_SHOW : SW_SHOWNA);
                if (native.focus) SetForegroundWindow(native.hwnd);
                return {};
            case WindowRequest::hide:
                ShowWindow(native.hwnd, SW_HIDE);
                return {};
            case WindowRequest::minimize:
                if (!native.minimizable) return tovarine::fail("This window cannot be minimised.");
                ShowWindow(native.hwnd, SW_MINIMIZE);
                return {};
            case WindowRequest::maximize:
                if (!native.maximizable || !native.resizable)
                    return tovarine::fail("This window cannot be maximised.");
                ShowWindow(native.hwnd, SW_MAXIMIZE);
                return {};
            case WindowRequest::close:
                DestroyWindow(native.hwnd);  // `native` is gone from here on
                return {};
            case WindowRequest::start_dragging: {
                int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
                if (!(GetAsyncKeyState(button) & 0x8000))
                    return tovarine::fail("No button is held down in the window to drag it by.");
                POINT at{};
                GetCursorPos(&at);
                // The web view holds the mouse; the system's move loop takes it over.
                ReleaseCapture();
                PostMessageW(native.hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
                return {};
            }
        }
        return tovarine::fail("Unknown window request.");
    }

    bool is_visible(WindowId id) const override {
        auto found = windows_.find(id);
        return found != windows_.end() && IsWindowVisible(found->second->hwnd);
    }

    tovarine::Result<void> eval(WebviewId id, const std::string& script) override {
        auto found = webviews_.find(id);
        if (found == webviews_.end()) return tovarine::fail("The web view has been closed.");
        if (!found->second->view) return tovarine::fail("The web view is still starting.");
        HRESULT result = found->second->view->ExecuteScript(wide(script).c_str(), nullptr);
        if (FAILED(result)) return tovarine::fail("The web view did not take the script.");
        return {};
    }

    std::string webview_url(WebviewId id) const override {
        auto found = webviews_.find(id);
        if (found == webviews_.end()) return {};
        if (!found->second->view) return found->second->url;
        LPWSTR source = nullptr;
        if (FAILED(found->second->view->get_Source(&source))) return {};
        return take_string(source);
    }

    int run(std::function<void()> on_ready) override {
        in_loop_ = true;
        on_ready();
        MSG msg;
        while (!quit_requested_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        in_loop_ = false;
        {
            std::lock_guard lock(post_mutex_);
            accepting_ = false;
        }
        release_all();
        return exit_code_;
    }

    void quit(int code) override {
        if (quit_requested_) return;
        quit_requested_ = true;
        exit_code_ = code;
        // Wakes the loop, which then sees the request.
        PostMessageW(message_window_, WM_NULL, 0, 0);
    }

    bool post(std::function<void()> task) override {
        std::lock_guard lock(post_mutex_);
        if (!accepting_ || !message_window_) return false;
        tasks_.push_back(std::move(task));
        PostMessageW(message_window_, task_message, 0, 0);
        return true;
    }

    bool is_loop_thread() const override {
        return GetCurrentThreadId() == loop_thread_;
    }

    void file_dialog(const dialog::FileDialogRequest& request,
                     std::function<void(std::vector<std::filesystem::path>)> done) override {
        HWND owner = owner_of(request.owner);
        std::thread([this, request, owner, done = std::move(done)]() mutable {
            auto paths = run_file_dialog(request, owner);
            (void)post([done = std::move(done), paths = std::move(paths)]() mutable {
                done(std::move(paths));
            });
        }).detach();
    }

    void message_dialog(const dialog::MessageRequest& request,
                        std::function<void(std::string)> done) override {
        HWND owner = owner_of(request.owner);
        std::thread([this, request, owner, done = std::move(done)]() mutable {
            UINT flags = MB_OK;
            if (request.buttons == dialog::MessageButtons::ok_cancel) flags = MB_OKCANCEL;
            if (request.buttons == dialog::MessageButtons::yes_no) flags = MB_YESNO;
            if (request.buttons == dialog::MessageButtons::yes_no_cancel) flags = MB_YESNOCANCEL;
            if (request.kind == dialog::MessageKind::info) flags |= MB_ICONINFORMATION;
            if (request.kind == dialog::MessageKind::warning) flags |= MB_ICONWARNING;
            if (request.kind == dialog::MessageKind::error) flags |= MB_ICONERROR;
            int pressed = MessageBoxW(owner, wide(request.message).c_str(),
                                      wide(request.title).c_str(), flags | MB_SETFOREGROUND);
            std::string answer = request.buttons == dialog::MessageButtons::ok       ? "Ok"
                                 : request.buttons == dialog::MessageButtons::yes_no ? "No"
                                                                                     : "Cancel";
            if (pressed == IDOK) answer = "Ok";
            if (pressed == IDCANCEL) answer = "Cancel";
            if (pressed == IDYES) answer = "Yes";
            if (pressed == IDNO) answer = "No";
            (void)post([done = std::move(done), answer = std::move(answer)]() mutable {
                done(std::move(answer));
            });
        }).detach();
    }

  private:
    HWND owner_of(const std::optional<Window>& owner) const {
        if (!owner) return nullptr;
        auto found = windows_.find(owner->id());
        return found == windows_.end() ? nullptr : found->second->hwnd;
    }

    // On a thread of its own, in a single-threaded apartment of its own.
    static std::vector<std::filesystem::path> run_file_dialog(
        const dialog::FileDialogRequest& request, HWND owner) {
        using Mode = dialog::FileDialogRequest::Mode;
        std::vector<std::filesystem::path> paths;
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
            return paths;
        {
            bool save = request.mode == Mode::save_file;
            Com<IFileDialog> dialog;
            HRESULT made = CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog,
                                            nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                            reinterpret_cast<void**>(dialog.put()));
            if (SUCCEEDED(made)) {
                FILEOPENDIALOGOPTIONS options = 0;
                dialog->GetOptions(&options);
                if (request.mode == Mode::pick_folder) options |= FOS_PICKFOLDERS;
                if (request.mode == Mode::pick_files) options |= FOS_ALLOWMULTISELECT;
                if (save) options |= FOS_OVERWRITEPROMPT;
                dialog->SetOptions(options);
                if (!request.title.empty()) dialog->SetTitle(wide(request.title).c_str());
                if (request.start_folder) {
                    Com<IShellItem> folder;
                    if (SUCCEEDED(SHCreateItemFromParsingName(
                            request.start_folder->c_str(), nullptr, IID_IShellItem,
                            reinterpret_cast<void**>(folder.put()))))
                        dialog->SetFolder(folder.get());
                }
                if (request.suggested_name)
                    dialog->SetFileName(wide(*request.suggested_name).c_str());
                std::vector<std::wstring> names, specs;
                for (const auto& filter : request.filters) {
                    names.push_back(wide(filter.name));
                    std::wstring spec;
                    for (const auto& extension : filter.extensions) {
                        if (!spec.empty()) spec += L";";
                        spec += extension == "*" ? L"*.*" : L"*." + wide(extension);
                    }
                    specs.push_back(spec);
                }
                std::vector<COMDLG_FILTERSPEC> filters;
                for (std::size_t i = 0; i < names.size(); ++i)
                    filters.push_back({names[i].c_str(), specs[i].c_str()});
                if (!filters.empty())
                    dialog->SetFileTypes(static_cast<UINT>(filters.size()), filters.data());
                if (dialog->Show(owner) == S_OK) {
                    auto add = [&](IShellItem* item) {
                        LPWSTR path = nullptr;
                        // An item without a file-system path gives nothing.
                        if (item && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) &&
                            path) {
                            paths.emplace_back(std::wstring(path));
                            CoTaskMemFree(path);
                        }
                    };
                    auto open = dialog.query<IFileOpenDialog>(IID_IFileOpenDialog);
                    Com<IShellItemArray> items;
                    if (open && request.mode == Mode::pick_files &&
                        SUCCEEDED(open->GetResults(items.put()))) {
                        DWORD count = 0;
                        items->GetCount(&count);
                        for (DWORD i = 0; i < count; ++i) {
                            Com<IShellItem> item;
                            if (SUCCEEDED(items->GetItemAt(i, item.put()))) add(item.get());
                        }
                    } else {
                        Com<IShellItem> item;
                        if (SUCCEEDED(dialog->GetResult(item.put()))) add(item.get());
                    }
                }
            }
        }
        CoUninitialize();
        return paths;
    }

    void on_controller(WebviewId id, HRESULT result, ICoreWebView2Controller* controller) {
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
            quit(startup_failure_exit_code);
            return;
        }
        native.controller = Com<ICoreWebView2Controller>::share(controller);
        if (FAILED(controller->get_CoreWebView2(native.view.put())) || !native.view) {
            quit(startup_failure_exit_code);
            return;
        }
        auto window = windows_.find(native.window);
        if (window != windows_.end()) {
            RECT bounds{};
            GetClientRect(window->second->hwnd, &bounds);
            controller->put_Bounds(bounds);
        }
        if (native.background) {
            if (auto second = native.controller.query<ICoreWebView2Controller2>(
                    IID_ICoreWebView2Controller2)) {
                const Color& c = *native.background;
                second->put_DefaultBackgroundColor(
                    COREWEBVIEW2_COLOR{c.alpha, c.red, c.green, c.blue});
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
                if (auto second =
                        settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2))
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
    void add_script(WebviewId id, std::size_t index) {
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

    void on_web_message(WebviewId id, ICoreWebView2WebMessageReceivedEventArgs* args) {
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

    void on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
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
        // The answer comes from the runtime's threads; the COM objects stay on this one.
        host_->on_page_request(std::move(url), [this, key](PageResponse response) {
            auto finish = [this, key, response = std::move(response)] {
                finish_request(key, response);
            };
            if (is_loop_thread()) {
                finish();
            } else {
                (void)post(std::move(finish));
            }
        });
    }

    void finish_request(std::uint64_t key, const PageResponse& response) {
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

    void release_all() {
        for (auto& [id, pending] : requests_) {
            if (pending.deferral) pending.deferral->Complete();
        }
        requests_.clear();
        for (auto& [id, native] : webviews_) {
            if (native->controller) native->controller->Close();
        }
        webviews_.clear();
        environment_ = nullptr;
    }

    static NativeWindow* native_of(HWND hwnd) {
        return reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            auto* native = static_cast<NativeWindow*>(create->lpCreateParams);
            native->hwnd = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(native));
        }
        NativeWindow* native = native_of(hwnd);
        if (!native) return DefWindowProcW(hwnd, message, wparam, lparam);
        WebView2Backend* self = native->backend;
        switch (message) {
            case WM_NCCALCSIZE:
                // Without the system's frame the whole window is client area.
                if (!native->decorations && wparam) return 0;
                break;
            case WM_NCHITTEST:
                if (!native->decorations) return HTCLIENT;
                break;
            case WM_ERASEBKGND:
                if (native->brush) {
                    RECT area{};
                    GetClientRect(hwnd, &area);
                    FillRect(reinterpret_cast<HDC>(wparam), &area, native->brush);
                    return 1;
                }
                break;
            case WM_SYSCOMMAND: {
                WPARAM command = wparam & 0xFFF0;
                if (command == SC_MAXIMIZE && (!native->maximizable || !native->resizable))
                    return 0;
                if (command == SC_SIZE && !native->resizable) return 0;
                if (command == SC_MINIMIZE && !native->minimizable) return 0;
                break;
            }
            case WM_SIZE:
            case WM_MOVE:
                self->fit_webviews(*native);
                break;
            case WM_DPICHANGED: {
                const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
                SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                             suggested->right - suggested->left, suggested->bottom - suggested->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                return 0;
            }
            case WM_CLOSE:
                // The shell decides; the window stays until it asks for the close.
                if (self->host_) self->host_->on_close_requested(native->id);
                return 0;
            case WM_DESTROY: {
                WindowId id = native->id;
                for (auto it = self->webviews_.begin(); it != self->webviews_.end();) {
                    if (it->second->window == id) {
                        if (it->second->controller) it->second->controller->Close();
                        it = self->webviews_.erase(it);
                    } else {
                        ++it;
                    }
                }
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                self->labels_.erase(id);
                self->windows_.erase(id);  // `native` is gone from here on
                if (self->host_) self->host_->on_window_destroyed(id);
                return 0;
            }
            default:
                break;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    void fit_webviews(const NativeWindow& window) {
        RECT bounds{};
        GetClientRect(window.hwnd, &bounds);
        for (auto& [id, native] : webviews_) {
            if (native->window != window.id || !native->controller) continue;
            if (!IsIconic(window.hwnd)) native->controller->put_Bounds(bounds);
            native->controller->NotifyParentWindowPositionChanged();
        }
    }

    static LRESULT CALLBACK message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WebView2Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && message == task_message) {
            std::function<void()> task;
            {
                std::lock_guard lock(self->post_mutex_);
                if (self->tasks_.empty()) return 0;
                task = std::move(self->tasks_.front());
                self->tasks_.pop_front();
            }
            task();
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    std::optional<std::filesystem::path> loader_path_;
    Loader loader_;
    BackendHost* host_ = nullptr;
    DWORD loop_thread_ = 0;
    HWND message_window_ = nullptr;
    Com<ICoreWebView2Environment> environment_;
    std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;
    std::map<WindowId, std::string> labels_;
    std::map<WebviewId, std::unique_ptr<NativeWebview>> webviews_;
    std::map<std::uint64_t, PendingRequest> requests_;
    std::uint64_t next_request_ = 1;
    bool in_loop_ = false;
    bool quit_requested_ = false;
    int exit_code_ = 0;
    std::mutex post_mutex_;
    std::deque<std::function<void()>> tasks_;
    bool accepting_ = true;
};

}  // namespace

std::unique_ptr<Backend> make_backend(std::optional<std::filesystem::path> loader) {
    return std::make_unique<WebView2Backend>(std::move(loader));
}

}  // namespace webshell::webview2

namespace webshell {

std::unique_ptr<Backend> make_platform_backend() {
    return webview2::make_backend();
}

}  // namespace webshell
