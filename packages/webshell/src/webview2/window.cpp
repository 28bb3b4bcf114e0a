// The WebView2 backend's windows: made to the size asked for on the monitor they open on, their
// icons, the requests the shell makes of them, and their messages.

#include "backend.hpp"
// After windows.h:
#include <dwmapi.h>

#include <cmath>

#include "platform/wide.hpp"

namespace webshell::webview2 {

namespace {

// Resource id that icon_of_size looks up in the running module before it falls back to any picture
// the caller passes.
constexpr int default_icon_resource = 32512;

// Returns the horizontal DPI of the monitor, where 96 is unscaled; create_window divides it by 96
// to get the scale factor it applies to logical sizes.
UINT dpi_of_monitor(HMONITOR monitor) {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // Resolved once, on the first call; if the library or export is missing the pointer stays null
    // and every call goes straight to the screen DC fallback.
    static auto get = [] {
        HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 0, y = 0;
    // Only the horizontal value is used; a failed call or a zero DPI falls through to the screen
    // DC.
    if (get && SUCCEEDED(get(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0) return x;
    HDC screen = GetDC(nullptr);
    // The fallback reads the whole screen's logical DPI, which is the same for every monitor, or
    // 96 when no DC is available.
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The program's own icon (resource 32512) at a system size, or the given picture.
HICON icon_of_size(const std::optional<Image>& image, int size) {
    // The module's own icon resource wins whenever it exists, and LoadImageW scales it to size by
    // size; the picture is only used when this returns null.
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                               MAKEINTRESOURCEW(default_icon_resource), IMAGE_ICON,
                                               size, size, LR_DEFAULTCOLOR));
    // Here icon is either a loaded resource or null, so a missing picture, a zero dimension or a
    // buffer shorter than width × height × 4 bytes returns null; a 16 × 16 picture needs 1024
    // bytes.
    if (icon || !image || image->width == 0 || image->height == 0 ||
        image->rgba.size() < static_cast<std::size_t>(image->width) * image->height * 4)
        return icon;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image->width);
    // A negative height makes the DIB top-down, so row 0 of rgba lands on the icon's top row and
    // the flat copy loop below needs no row flipping.
    header.bV5Height = -static_cast<LONG>(image->height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    // With these masks each 32-bit pixel sits in memory as blue, green, red, alpha on
    // little-endian Windows.
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    // bits receives a pointer to the section's pixel memory, which belongs to the bitmap and is
    // filled in place below.
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < static_cast<std::size_t>(image->width) * image->height; ++i) {
        // Red and blue swap places because rgba is R,G,B,A while the DIB wants B,G,R,A; a pixel
        // (255, 0, 0, 128) is written as bytes 0, 0, 255, 128.
        out[i * 4 + 0] = image->rgba[i * 4 + 2];
        out[i * 4 + 1] = image->rgba[i * 4 + 1];
        out[i * 4 + 2] = image->rgba[i * 4 + 0];
        out[i * 4 + 3] = image->rgba[i * 4 + 3];
    }
    // CreateIconIndirect requires a mask bitmap; this one is monochrome and the same size as the
    // picture.
    HBITMAP mask = CreateBitmap(static_cast<int>(image->width), static_cast<int>(image->height), 1,
                                1, nullptr);
    // fIcon TRUE makes an icon rather than a cursor, so the zero hotspot is ignored.
    ICONINFO info{TRUE, 0, 0, mask, colour};
    icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps into the icon, so they are deleted here and only the
    // icon handle is returned.
    DeleteObject(mask);
    DeleteObject(colour);
    return icon;
}

}  // namespace

// Builds the NativeWindow from the spec and hands its pointer to CreateWindowExW; it only enters
// windows_ after the HWND exists, so on failure it is dropped when the function returns.
tovarine::Result<void> WebView2Backend::create_window(WindowId id, const WindowSpec& spec,
                                                      const std::optional<Image>& icon) {
    auto native = std::make_unique<NativeWindow>();
    native->id = id;
    native->backend = this;
    native->decorations = spec.decorations;
    native->resizable = spec.resizable;
    native->maximizable = spec.maximizable;
    native->minimizable = spec.minimizable;
    native->closable = spec.closable;
    native->focus = spec.focus;
    // This brush paints the background in WM_ERASEBKGND; without one the default erase runs.
    if (spec.background_color) {
        const Color& c = *spec.background_color;
        native->brush = CreateSolidBrush(RGB(c.red, c.green, c.blue));
    }

    DWORD style = WS_CLIPCHILDREN | WS_SYSMENU;
    // A shadow without decorations still needs WS_CAPTION; window_proc's WM_NCCALCSIZE then
    // removes the visible frame.
    if (spec.decorations || spec.shadow) style |= WS_CAPTION;  // the frame carries the shadow
    if (!spec.decorations && !spec.shadow) style |= WS_POPUP;
    if (spec.minimizable) style |= WS_MINIMIZEBOX;
    // Maximizing needs both flags, the same pair WM_SYSCOMMAND checks in window_proc.
    if (spec.maximizable && spec.resizable) style |= WS_MAXIMIZEBOX;
    if (spec.resizable) style |= WS_THICKFRAME;
    // WS_EX_TOOLWINDOW keeps the window off the taskbar, while WS_EX_APPWINDOW gives it a taskbar
    // button.
    DWORD ex_style = spec.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (spec.always_on_top) ex_style |= WS_EX_TOPMOST;

    // The window's size in device pixels on the monitor it opens on.
    POINT cursor{};
    GetCursorPos(&cursor);
    // The monitor under the cursor is taken as the one the window opens on, falling back to the
    // primary one.
    HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
    // For example, an 800 × 600 window on a 144 DPI monitor gets scale 1.5 and a 1200 × 900 client
    // area.
    double scale = dpi_of_monitor(monitor) / 96.0;
    RECT frame{0, 0, static_cast<LONG>(std::lround(spec.width * scale)),
               static_cast<LONG>(std::lround(spec.height * scale))};
    // Only a decorated window grows to include its frame; an undecorated one keeps the scaled size
    // because WM_NCCALCSIZE makes the whole window client area.
    if (spec.decorations) AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    // CW_USEDEFAULT lets the system place the window when the spec gives neither a position nor
    // centring.
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (spec.position) {
        // The position is scaled by the cursor monitor's DPI even when the point falls on another
        // monitor.
        x = static_cast<int>(std::lround(spec.position->x * scale));
        y = static_cast<int>(std::lround(spec.position->y * scale));
    } else if (spec.center) {
        const RECT& area = info.rcWork;
        // Centres in the work area, which excludes the taskbar; with a work area 1920 wide and a
        // window 1200 wide, x is 360.
        x = area.left + (area.right - area.left - width) / 2;
        y = area.top + (area.bottom - area.top - height) / 2;
    }
    HWND parent = nullptr;
    if (spec.parent) {
        // Matches the parent by label; if several windows share it the last one iterated wins, and
        // no match leaves the window top-level.
        for (const auto& [other_id, other] : windows_) {
            if (labels_[other_id] == *spec.parent) parent = other->hwnd;
        }
    }
    std::wstring title = wide(spec.title);
    // native.get() travels in lpCreateParams to WM_NCCREATE, which stores it in the window so
    // window_proc can find it before create_window adds it to windows_.
    HWND hwnd = CreateWindowExW(ex_style, window_class, title.c_str(), style, x, y, width, height,
                                parent, nullptr, GetModuleHandleW(nullptr), native.get());
    if (!hwnd) return tovarine::fail("The system could not make a window.");
    if (!spec.decorations && spec.shadow) {
        // One-pixel margins let DWM draw its shadow around the frameless window.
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
    // Big and small icons are built separately at their system sizes; either may be null when
    // neither a resource nor a usable picture exists.
    native->big_icon = icon_of_size(icon, GetSystemMetrics(SM_CXICON));
    native->small_icon = icon_of_size(icon, GetSystemMetrics(SM_CXSMICON));
    if (native->big_icon)
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(native->big_icon));
    if (native->small_icon)
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(native->small_icon));
    // Greys out Close in the system menu; a WM_CLOSE still reaches window_proc and goes to the
    // shell.
    if (!spec.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_GRAYED);
    // Maximizing also shows the window, so it is only done for a visible spec; otherwise the
    // window stays hidden until a show request.
    if (spec.maximized && spec.visible) show_window(*native, SW_MAXIMIZE);
    // From here windows_ owns the NativeWindow that the HWND's user data points to.
    labels_[id] = spec.label;
    windows_[id] = std::move(native);
    return {};
}

tovarine::Result<void> WebView2Backend::window_request(WindowId id, WindowRequest kind) {
    auto found = windows_.find(id);
    // An id no longer in windows_ means its window was destroyed, so the request fails with the
    // closed-window text.
    if (found == windows_.end()) return tovarine::fail(std::string(detail::window_closed_text));
    NativeWindow& native = *found->second;
    switch (kind) {
        case WindowRequest::show:
            // Until the web view exists and its page is on its way there is nothing to show but an
            // empty frame, and a start that fails should end without one.
            if (!webviews_ready(id)) {
                // on_navigation_started picks this flag up and shows the window once every web
                // view of it has navigated.
                native.show_pending = true;
                return {};
            }
            show_now(native);
            return {};
        case WindowRequest::hide:
            // Clearing the flag stops a later navigation from showing a window the shell has
            // hidden.
            native.show_pending = false;
            show_window(native, SW_HIDE);
            return {};
        case WindowRequest::minimize:
            show_window(native, SW_MINIMIZE);
            return {};
        case WindowRequest::maximize:
            show_window(native, SW_MAXIMIZE);
            return {};
        case WindowRequest::close:
            // DestroyWindow sends WM_DESTROY synchronously, and window_proc erases the windows_
            // entry there.
            DestroyWindow(native.hwnd);  // `native` is gone from here on
            return {};
        case WindowRequest::start_dragging: {
            POINT at{};
            GetCursorPos(&at);
            // The web view holds the mouse; the system's move loop takes it over.
            ReleaseCapture();
            // Posting a caption click at the cursor's screen position starts the system's move
            // loop as if the title bar were pressed.
            PostMessageW(native.hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
            return {};
        }
    }
    // Reached only for a value outside the cases handled above.
    return tovarine::fail("Unknown window request.");
}

bool WebView2Backend::is_visible(WindowId id) const {
    auto found = windows_.find(id);
    return found != windows_.end() && IsWindowVisible(found->second->hwnd);
}

bool WebView2Backend::can_start_drag(WindowId) const {
    // The primary button, wherever the user has put it.
    int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    // The high bit of GetAsyncKeyState is set while the key is held down.
    return (GetAsyncKeyState(button) & 0x8000) != 0;
}

NativeWindow* WebView2Backend::native_of(HWND hwnd) {
    // Null for a window whose user data was never set or was cleared in WM_DESTROY.
    return reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK WebView2Backend::window_proc(HWND hwnd, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    // Messages before WM_NCCREATE find no NativeWindow and go to DefWindowProcW; from here
    // native_of resolves each later message.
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
            // Reporting client everywhere removes system resize edges and caption dragging; moving
            // goes through start_dragging instead.
            if (!native->decorations) return HTCLIENT;
            break;
        case WM_ERASEBKGND:
            if (native->brush) {
                RECT area{};
                GetClientRect(hwnd, &area);
                FillRect(reinterpret_cast<HDC>(wparam), &area, native->brush);
                // Returning nonzero tells the system the background is already erased.
                return 1;
            }
            break;
        case WM_SYSCOMMAND: {
            // The system uses the low four bits of SC_ values internally, so they are masked
            // before comparing.
            WPARAM command = wparam & 0xFFF0;
            // Blocks commands the spec disallowed, including those from the system menu and
            // keyboard.
            if (command == SC_MAXIMIZE && (!native->maximizable || !native->resizable)) return 0;
            if (command == SC_SIZE && !native->resizable) return 0;
            if (command == SC_MINIMIZE && !native->minimizable) return 0;
            break;
        }
        case WM_SETFOCUS:
            // The keyboard goes to the page, so that Tab, Enter and Space work without a click.
            self->focus_webviews(native->id);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wparam) != WA_INACTIVE) {
                self->focus_webviews(native->id);
                return 0;
            }
            break;
        case WM_SIZE:
            // A minimized window hides its web views; restore and maximize show them only if the
            // window itself is visible.
            if (wparam == SIZE_MINIMIZED)
                self->show_webviews(*native, false);
            else if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED)
                self->show_webviews(*native, IsWindowVisible(hwnd) != FALSE);
            // Runs for every size change, including minimizing, where fit_webviews skips the
            // bounds.
            self->fit_webviews(*native);
            break;
        case WM_MOVE:
            self->fit_webviews(*native);
            break;
        case WM_SHOWWINDOW:
            // Sent before the window shows or hides.
            self->show_webviews(*native, wparam && !IsIconic(hwnd));
            break;
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            // Applying the system's suggested rectangle for the new DPI resizes the window, and
            // the WM_SIZE that follows refits the web views.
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
            // Every web view belonging to this window is closed and erased before the window's own
            // state goes.
            for (auto it = self->webviews_.begin(); it != self->webviews_.end();) {
                if (it->second->window == id) {
                    close_webview(*it->second);
                    it = self->webviews_.erase(it);
                } else {
                    ++it;
                }
            }
            // Clearing the user data first makes any later message, such as WM_NCDESTROY, fall to
            // DefWindowProcW instead of reading the erased NativeWindow.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            self->labels_.erase(id);
            self->windows_.erase(id);  // `native` is gone from here on
            // The id was copied before erasing, so the host gets it even though native no longer
            // exists.
            if (self->host_) self->host_->on_window_destroyed(id);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void WebView2Backend::fit_webviews(const NativeWindow& window) {
    RECT bounds{};
    // The client rectangle starts at 0,0, so each web view of the window fills the whole client
    // area.
    GetClientRect(window.hwnd, &bounds);
    for (auto& [id, native] : webviews_) {
        if (native->window != window.id || !native->controller) continue;
        // While minimized the client area is empty, so the bounds are left as they were and only
        // the position change is reported.
        if (!IsIconic(window.hwnd)) native->controller->put_Bounds(bounds);
        native->controller->NotifyParentWindowPositionChanged();
    }
}

void WebView2Backend::show_webviews(const NativeWindow& window, bool visible) {
    for (auto& [id, native] : webviews_) {
        if (native->window == window.id && native->controller)
            native->controller->put_IsVisible(visible ? TRUE : FALSE);
    }
}

// The messages that say a window shows cannot be relied on for this: WM_SHOWWINDOW is not sent
// for SW_SHOWNORMAL, which a program's first ShowWindow takes from how it was started (from
// Explorer, say), and a web view never told that its window shows stays blank.
void WebView2Backend::show_window(NativeWindow& window, int command) {
    ShowWindow(window.hwnd, command);
    // Visibility is read back after ShowWindow, so the web views follow what the window actually
    // did.
    show_webviews(window, IsWindowVisible(window.hwnd) && !IsIconic(window.hwnd));
}

bool WebView2Backend::webviews_ready(WindowId window) const {
    for (const auto& [id, native] : webviews_) {
        // A window with no web views counts as ready.
        if (native->window == window && !native->navigated) return false;
    }
    return true;
}

void WebView2Backend::show_now(NativeWindow& window) {
    window.show_pending = false;
    // SW_SHOWNA shows the window without activating it when the spec asked for no focus.
    show_window(window, window.focus ? SW_SHOW : SW_SHOWNA);
    if (window.focus) {
        SetForegroundWindow(window.hwnd);
        focus_webviews(window.id);
    }
}

void WebView2Backend::on_navigation_started(WindowId window) {
    auto found = windows_.find(window);
    // Only shows a window whose show request was deferred and whose web views have all navigated.
    if (found == windows_.end() || !found->second->show_pending || !webviews_ready(window)) return;
    show_now(*found->second);
}

void WebView2Backend::focus_webviews(WindowId window) {
    for (auto& [id, native] : webviews_) {
        // Each web view of the window is given focus in turn.
        if (native->window == window && native->controller)
            native->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

}  // namespace webshell::webview2
