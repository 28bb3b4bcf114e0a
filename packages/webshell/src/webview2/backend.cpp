// The WebView2 backend's message loop: tasks posted from any thread, the loop itself, quitting,
// and what the backend releases when the loop ends.

#include "backend.hpp"

#include <cstdio>

#include "platform/wide.hpp"
#include "webshell/webview2.hpp"

namespace webshell::webview2 {

std::wstring wide(std::string_view text) {
    return tovarine::platform::to_wide(text);
}

// A null pointer gives an empty string. The text is freed here after conversion, so the caller
// must not free it again.
std::string take_string(LPWSTR text) {
    if (!text) return {};
    std::string out = tovarine::platform::from_wide(text);
    CoTaskMemFree(text);
    return out;
}

// The product name comes from the first translation of the executable's version resource. Without
// one, the executable's file stem is used. "Error" is used when the path cannot be read or the
// stem is empty.
std::wstring program_name() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length of MAX_PATH or more means the path was truncated.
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
        // The bytes check makes sure at least one translation entry exists before the first is
        // read.
        if (GetFileVersionInfoW(path, 0, size, data.data()) &&
            VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translations), &bytes) &&
            bytes >= sizeof(Translation)) {
            wchar_t key[64];
            // Language 0x0001 with code page 0x0002 gives the key
            // \StringFileInfo\00010002\ProductName.
            std::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\ProductName",
                          translations[0].language, translations[0].code_page);
            wchar_t* name = nullptr;
            // The length counts the terminator, so a name that is only the terminator falls
            // through to the stem.
            if (VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&name), &bytes) &&
                bytes > 1)
                return name;
        }
    }
    std::wstring stem = std::filesystem::path(path).stem().native();
    return stem.empty() ? L"Error" : stem;
}

WebView2Backend::WebView2Backend(std::optional<std::filesystem::path> loader, BrowserUi browser_ui)
    : loader_path_(std::move(loader)), browser_ui_(browser_ui) {}

// After run, release_all has already emptied the maps, so this call does nothing more.
WebView2Backend::~WebView2Backend() {
    release_all();
    if (message_window_) DestroyWindow(message_window_);
}

// The loop ends on a quit request or when GetMessageW returns zero (WM_QUIT) or an error. After
// that, post refuses new tasks. Tasks still queued are never run.
int WebView2Backend::run(std::function<void()> on_ready) {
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

// Only the first quit's code is kept.
void WebView2Backend::quit(int code) {
    if (quit_requested_) return;
    quit_requested_ = true;
    exit_code_ = code;
    // Wakes the loop, which then sees the request.
    PostMessageW(message_window_, WM_NULL, 0, 0);
}

// Callable from any thread. Each task posts one message, and message_proc takes one task per
// message.
bool WebView2Backend::post(std::function<void()> task) {
    std::lock_guard lock(post_mutex_);
    if (!accepting_ || !message_window_) return false;
    tasks_.push_back(std::move(task));
    PostMessageW(message_window_, task_message, 0, 0);
    return true;
}

bool WebView2Backend::is_loop_thread() const {
    return GetCurrentThreadId() == loop_thread_;
}

// Each waiting page request's deferral is completed first, then every web view is closed, and the
// environment is dropped last.
void WebView2Backend::release_all() {
    for (auto& [id, pending] : requests_) {
        if (pending.deferral) pending.deferral->Complete();
    }
    requests_.clear();
    for (auto& [id, native] : webviews_) {
        close_webview(*native);
    }
    webviews_.clear();
    environment_ = nullptr;
}

LRESULT CALLBACK WebView2Backend::message_proc(HWND hwnd, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
    // WM_NCCREATE stores the backend passed at creation. Messages that arrive before it find no
    // backend and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebView2Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == task_message) {
        std::function<void()> task;
        {
            std::lock_guard lock(self->post_mutex_);
            // An empty queue is answered with 0.
            if (self->tasks_.empty()) return 0;
            task = std::move(self->tasks_.front());
            self->tasks_.pop_front();
        }
        // The task runs outside the lock, so it may post further tasks itself.
        task();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::unique_ptr<Backend> make_backend(std::optional<std::filesystem::path> loader,
                                      BrowserUi browser_ui) {
    return std::make_unique<WebView2Backend>(std::move(loader), browser_ui);
}

}  // namespace webshell::webview2

namespace webshell {

// The release profile turns the browser UI off; other builds keep it on.
std::unique_ptr<Backend> make_platform_backend() {
#ifdef WEBSHELL_RELEASE_PROFILE
    return webview2::make_backend(std::nullopt, webview2::BrowserUi::off);
#else
    return webview2::make_backend(std::nullopt, webview2::BrowserUi::on);
#endif
}

}  // namespace webshell
