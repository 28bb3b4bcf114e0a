// The WebView2 backend under Wine, against the stand-in runtime (tests/standin): the window it
// makes, shown once the page is on its way and giving the page the keyboard; the profile, colour,
// settings, scripts and page it gives the web view; the page's requests, calls, events, new
// windows and file drops; the pages it lets the web view open; the keys and settings of the
// release profile on runtimes old and new; the runtime's failures, at start and later; and the
// compiled-in loader, written out, checked and loaded. After each, the backend holds no reference
// of the runtime's, called it from no other thread or apartment, removed every handler it
// registered, and sent it nothing it refuses.

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/wide.hpp"
#include "support/shell_fixture.hpp"
#include "support/windows/dialog_run.hpp"
#include "webshell/dialog.hpp"
#include "webshell/webshell.hpp"
#include "webshell/webview2.hpp"
#include "webview2/loader.hpp"
#include "webview2_standin.hpp"

namespace {

using namespace webshell;
using tovarine::platform::from_wide;
using tovarine::platform::to_wide;

std::vector<std::string> journal_from(int first) {
    std::vector<std::string> lines;
    std::vector<wchar_t> buffer(1 << 20);
    for (int i = first; standin_entry(i, buffer.data(), static_cast<int>(buffer.size())) >= 0; ++i)
        lines.push_back(from_wide(buffer.data()));
    return lines;
}

int journal_size() {
    int n = 0;
    while (standin_entry(n, nullptr, 0) >= 0) ++n;
    return n;
}

// Runs the thread's messages (the backend's loop is the calling thread) until `done` holds.
bool pump_until(const std::function<bool()>& done, DWORD wait_ms = 10000) {
    ULONGLONG end = GetTickCount64() + wait_ms;
    MSG msg;
    while (!done()) {
        if (GetTickCount64() > end) return false;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    return true;
}

struct PageAnswer {
    int status = 0;
    std::string headers;
    std::string body;
};

std::optional<PageAnswer> request_page(const std::wstring& uri) {
    int id = standin_page_request(uri.c_str());
    std::vector<wchar_t> headers(4096);
    std::vector<unsigned char> body(1 << 20);
    PageAnswer answer;
    int length = 0;
    int state = 0;
    pump_until([&] {
        state = standin_page_response(id, &answer.status, headers.data(),
                                      static_cast<int>(headers.size()), body.data(),
                                      static_cast<int>(body.size()), &length);
        return state != 0;
    });
    if (state != 1) return std::nullopt;
    answer.headers = from_wide(headers.data());
    answer.body.assign(body.begin(), body.begin() + length);
    return answer;
}

// The page posts a bridge message from `source`; answers the reply envelope the page gets.
std::optional<nlohmann::json> page_call(const std::string& source, const std::string& message) {
    static int next = 100;
    int id = next++;
    int first = journal_size();
    nlohmann::json web_message{{"id", id}, {"text", message}};
    standin_post_message(to_wide(source).c_str(), to_wide(web_message.dump()).c_str());
    std::optional<nlohmann::json> envelope;
    pump_until([&] {
        for (const auto& line : journal_from(first)) {
            if (!line.starts_with("post ")) continue;
            auto reply = nlohmann::json::parse(line.substr(5), nullptr, false);
            if (reply.is_object() && reply.value("__webshell_reply__", -1) == id)
                envelope = nlohmann::json::parse(reply["answer"].get<std::string>());
        }
        return envelope.has_value();
    });
    return envelope;
}

std::filesystem::path standin_path() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / WEBVIEW2_STANDIN_DLL;
}

int position_of(const std::vector<std::string>& journal, std::string_view prefix) {
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (journal[i].starts_with(prefix)) return static_cast<int>(i);
    return -1;
}

int count_of(const std::vector<std::string>& journal, std::string_view prefix) {
    return static_cast<int>(std::count_if(journal.begin(), journal.end(), [&](const auto& line) {
        return line.starts_with(prefix);
    }));
}

// What the real runtime would refuse or complain of: references still held once the backend is
// gone, calls from another thread or from outside a single-threaded apartment, a reference
// released twice, a message that is not JSON, a handler left registered or removed with a token
// that is not its own.
void expect_clean_runtime(int first) {
    wchar_t held[1024] = {};
    EXPECT_EQ(standin_references(held, 1024), 0) << from_wide(held);
    auto journal = journal_from(first);
    for (const auto& line : journal) {
        EXPECT_FALSE(line.starts_with("wrong-thread") || line.starts_with("not-sta") ||
                     line.starts_with("over-release") || line.starts_with("invalid-json") ||
                     line.starts_with("background refused") || line.starts_with("remove-unknown"))
            << line;
        if (line.starts_with("add ") && !line.ends_with(" failed")) {
            std::string removed = "remove " + line.substr(4);
            EXPECT_NE(std::find(journal.begin(), journal.end(), removed), journal.end())
                << line << " was never removed";
        }
    }
}

// The last "visible" the web view was given: 1 or 0, -1 for none.
int last_visible(int first) {
    auto journal = journal_from(first);
    for (auto line = journal.rbegin(); line != journal.rend(); ++line)
        if (line->starts_with("visible ")) return std::stoi(line->substr(8));
    return -1;
}

std::filesystem::path local_app_data() {
    PWSTR path = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
    std::filesystem::path folder(path ? path : L"");
    CoTaskMemFree(path);
    return folder;
}

std::filesystem::path own_exe() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return self;
}

// Sets one of the stand-in's switches for one test.
class StandinSwitch {
  public:
    StandinSwitch(const wchar_t* name, const wchar_t* value) : name_(name) {
        SetEnvironmentVariableW(name, value);
    }
    ~StandinSwitch() { SetEnvironmentVariableW(name_, nullptr); }
    StandinSwitch(const StandinSwitch&) = delete;
    StandinSwitch& operator=(const StandinSwitch&) = delete;

  private:
    const wchar_t* name_;
};

// WEBVIEW2_STANDIN_FAIL: the step that fails.
struct StandinFailure : StandinSwitch {
    explicit StandinFailure(const wchar_t* what) : StandinSwitch(L"WEBVIEW2_STANDIN_FAIL", what) {}
};

// WEBVIEW2_STANDIN_REFUSE: the newer interfaces the runtime lacks.
struct StandinRefusal : StandinSwitch {
    explicit StandinRefusal(const wchar_t* names)
        : StandinSwitch(L"WEBVIEW2_STANDIN_REFUSE", names) {}
};

// Watches, from a thread of its own, for a message box that the code under test shows on the
// test's thread; notes what the user would see at that moment, and presses OK.
class DialogWatch {
  public:
    struct Seen {
        std::string text;
        bool window_visible = false;      // a window of the shell's was on screen behind it
        bool module_loaded = false;       // `module` was loaded while it showed
        bool in_runtime_handler = false;  // it showed inside a handler the runtime called
    };

    explicit DialogWatch(std::wstring module = {}) : module_(std::move(module)) {
        EnumWindows(&list_shown_windows, reinterpret_cast<LPARAM>(&shown_before_));
        thread_ = std::thread([this] { watch(); });
    }
    ~DialogWatch() { finish(); }

    // Called from the watching thread when no message box came, so that a start which neither
    // fails nor shows its window ends the test instead of hanging it.
    void if_none(std::function<void()> give_up) {
        std::lock_guard lock(mutex_);
        give_up_ = std::move(give_up);
    }

    std::optional<Seen> finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }

  private:
    // The shell's windows on screen.
    static BOOL CALLBACK list_shown_windows(HWND hwnd, LPARAM param) {
        DWORD process = 0;
        GetWindowThreadProcessId(hwnd, &process);
        wchar_t name[32] = {};
        GetClassNameW(hwnd, name, 32);
        if (process == GetCurrentProcessId() && IsWindowVisible(hwnd) &&
            std::wstring(name) == L"WebshellWindow")
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
    }

    void watch() {
        for (int waited = 0; waited < 15000 && !stop_; waited += 20) {
            HWND dialog = test::visible_dialog(GetCurrentProcessId());
            if (!dialog) {
                Sleep(20);
                continue;
            }
            Seen seen;
            seen.text = test::dialog_text(dialog);
            std::vector<HWND> shown;
            EnumWindows(&list_shown_windows, reinterpret_cast<LPARAM>(&shown));
            seen.window_visible = std::ranges::any_of(shown, [&](HWND hwnd) {
                return std::ranges::find(shown_before_, hwnd) == shown_before_.end();
            });
            seen.module_loaded = !module_.empty() && GetModuleHandleW(module_.c_str()) != nullptr;
            seen.in_runtime_handler = standin_in_handler() != 0;
            seen_ = std::move(seen);
            test::press_ok(dialog);
            return;
        }
        std::lock_guard lock(mutex_);
        if (give_up_ && !stop_) give_up_();
    }

    std::wstring module_;
    std::vector<HWND> shown_before_;  // left on screen by earlier tests
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::function<void()> give_up_;
    std::optional<Seen> seen_;
    std::thread thread_;
};

// A context with one window, hidden until the start-up hook shows it, as the program makes it.
Context one_window_context(std::unique_ptr<AssetSource> assets) {
    WindowSpec spec = test::hidden_window("main");
    spec.title = "Tovarine Setup";
    spec.width = 900;
    spec.height = 580;
    spec.center = true;
    spec.resizable = false;
    spec.maximizable = false;
    spec.decorations = false;
    // Translucent, which the runtime refuses: drawn opaque.
    spec.background_color = Color{0x0B, 0x0C, 0x10, 0xF0};
    Context context;
    context.config.product_name = "Tovarine Setup";
    context.config.version = "1.0.0";
    context.config.identifier = "com.tovarine.setup";
    context.config.windows = {spec};
    context.authority = test::main_window_authority(test::usual_keys());
    context.assets = std::move(assets);
    return context;
}

std::unique_ptr<AssetSource> one_page() {
    auto assets = std::make_unique<test::MemoryAssets>();
    assets->files["/index.html"] = "<!doctype html><title>page</title>";
    return assets;
}

Builder showing_builder(webview2::BrowserUi browser_ui = webview2::BrowserUi::on,
                        std::optional<std::filesystem::path> loader = std::nullopt) {
    Builder builder;
    builder.set_backend(webview2::make_backend(loader.value_or(standin_path()), browser_ui));
    builder.set_setup_hook([](Application& app) -> tovarine::Result<void> {
        if (auto main = app.get_webview_window("main")) (void)main->window.show();
        return {};
    });
    return builder;
}

// Runs a program with one window until its page is on its way, then `checks` on the loop; ends the
// loop after them.
void with_page(webview2::BrowserUi browser_ui, const std::function<void(Application&)>& checks) {
    int first = journal_size();
    auto app = showing_builder(browser_ui).build(one_window_context(one_page()));
    ASSERT_TRUE(app) << app.error();
    (void)app->handle().run_on_main_thread([&] {
        EXPECT_TRUE(pump_until([&] {
            return IsWindowVisible(standin_parent_window()) != FALSE &&
                   position_of(journal_from(first), "navigation http://app.localhost/") >= 0;
        }));
        checks(*app);
        app->handle().exit(0);
    });
    EXPECT_EQ(app->run_until_exit(), 0);
}

TEST(WebView2Backend, HostsThePageThroughTheRuntime) {
    auto assets = std::make_unique<test::MemoryAssets>();
    assets->files["/index.html"] = "<!doctype html><title>page</title>";
    assets->files["/_next/static/chunks/main.js"] = "console.log('main');";
    const test::MemoryAssets& store = *assets;
    Context context = one_window_context(std::move(assets));

    std::optional<bool> visible_before_hook;
    std::optional<bool> visible_after_show;
    HWND window = nullptr;
    Builder builder;
    builder.set_backend(webview2::make_backend(standin_path()));
    builder.set_setup_hook([&](Application& app) -> tovarine::Result<void> {
        window = standin_parent_window();
        visible_before_hook = IsWindowVisible(window) != FALSE;
        if (auto main = app.get_webview_window("main")) (void)main->window.show();
        visible_after_show = IsWindowVisible(window) != FALSE;
        return {};
    });
    builder.add_plugin(Plugin{"probe", "/* probe plugin script */", nullptr, nullptr});
    builder.set_command_handler([](Invocation& call) {
        if (call.command() != "places") return false;
        call.resolve(nlohmann::json{{"root", "C:\\Apps"}});
        return true;
    });
    // What a run before the profile had a folder of its own left beside the exe.
    std::filesystem::remove_all(own_exe().native() + L".WebView2");
    int first = journal_size();
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();

    auto checks = [&] {
        // The window: made hidden; shown when the hook asked only once the web view existed and
        // its page was on its way; its size, style and colour.
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(visible_before_hook, false);
        EXPECT_EQ(visible_after_show, false);
        ASSERT_TRUE(pump_until([&] { return IsWindowVisible(window) != FALSE; }));
        HDC screen = GetDC(nullptr);
        double scale = GetDeviceCaps(screen, LOGPIXELSX) / 96.0;
        ReleaseDC(nullptr, screen);
        RECT client{};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right - client.left, std::lround(900 * scale));
        EXPECT_EQ(client.bottom - client.top, std::lround(580 * scale));
        RECT outer{};
        GetWindowRect(window, &outer);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
        EXPECT_NEAR((outer.left + outer.right) / 2.0,
                    (monitor.rcWork.left + monitor.rcWork.right) / 2.0, 1.0);
        EXPECT_NEAR((outer.top + outer.bottom) / 2.0,
                    (monitor.rcWork.top + monitor.rcWork.bottom) / 2.0, 1.0);
        LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
        EXPECT_FALSE(style & WS_THICKFRAME);
        EXPECT_FALSE(style & WS_MAXIMIZEBOX);
        EXPECT_TRUE(style & WS_MINIMIZEBOX);
        EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(outer.left + 1, outer.top + 1)),
                  HTCLIENT);
        wchar_t title[64] = {};
        GetWindowTextW(window, title, 64);
        EXPECT_EQ(from_wide(title), "Tovarine Setup");
        EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
        HDC memory = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateCompatibleBitmap(GetDC(window), 4, 4);
        HGDIOBJ old = SelectObject(memory, bitmap);
        SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
        EXPECT_EQ(GetPixel(memory, 1, 1), RGB(0x0B, 0x0C, 0x10));
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);

        // What the web view was given: colour, no external drops, the page scheme, the scripts in
        // order, and only then the page.
        auto journal = journal_from(first);
        auto at = [&](std::string_view prefix) { return position_of(journal, prefix); };
        EXPECT_GE(at("background 255 11 12 16"), 0);
        // The colour from the first frame: in the runtime's variable before the environment is
        // made, and gone again once the web view is, so that programs started later do not get it.
        EXPECT_GE(at("controller "), 0);
        EXPECT_NE(journal[at("controller ")].find("background-variable FF0B0C10"),
                  std::string::npos);
        wchar_t variable[16] = {};
        EXPECT_EQ(GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", variable, 16), 0u);
        // The profile in a folder of the program's own under the user's local data, nothing
        // beside the exe.
        ASSERT_GE(at("environment "), 0);
        auto profile = webview2::profile_folder();
        ASSERT_TRUE(profile);
        EXPECT_EQ(journal[at("environment ")],
                  "environment " + from_wide(profile->native()) + " background-variable FF0B0C10");
        EXPECT_EQ(profile->parent_path().parent_path(), local_app_data());
        EXPECT_TRUE(std::filesystem::is_directory(*profile));
        EXPECT_FALSE(std::filesystem::exists(own_exe().native() + L".WebView2"));
        // The page has the keyboard once the window shows, and again whenever the window is
        // activated or given the focus.
        EXPECT_GT(at("focus 0"), at("navigate "));
        int focused = count_of(journal_from(first), "focus 0");
        SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
        EXPECT_EQ(count_of(journal_from(first), "focus 0"), focused + 1);
        SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
        EXPECT_EQ(count_of(journal_from(first), "focus 0"), focused + 1);
        SendMessageW(window, WM_SETFOCUS, 0, 0);
        EXPECT_EQ(count_of(journal_from(first), "focus 0"), focused + 2);
        // A development build keeps the browser's keys and menu.
        EXPECT_GE(at("setting accelerators 1"), 0);
        EXPECT_GE(at("setting context-menus 1"), 0);
        EXPECT_GE(at("external-drop 0"), 0);
        EXPECT_GE(at("filter http://app.localhost/* "), 0);
        std::vector<std::string> scripts;
        for (const auto& line : journal)
            if (line.starts_with("script ")) scripts.push_back(line.substr(7));
        ASSERT_EQ(scripts.size(), 3u);
        EXPECT_NE(scripts[0].find("__webshell_channel__"), std::string::npos);
        EXPECT_NE(scripts[1].find("window.__webshell__"), std::string::npos);
        EXPECT_EQ(scripts[2], "/* probe plugin script */");
        int navigate = at("navigate ");
        ASSERT_GE(navigate, 0);
        EXPECT_EQ(journal[navigate], "navigate http://app.localhost/index.html");
        int last_script = -1;
        for (std::size_t i = 0; i < journal.size(); ++i)
            if (journal[i].starts_with("script ")) last_script = static_cast<int>(i);
        EXPECT_LT(last_script, navigate);

        // Page requests get the store's answer, as the shell gives it on every system.
        for (const char* url : {"http://app.localhost/", "http://app.localhost/missing.js",
                                "http://app.localhost/_next/static/chunks/main.js"}) {
            SCOPED_TRACE(url);
            auto answer = request_page(to_wide(url));
            ASSERT_TRUE(answer);
            PageResponse expected =
                serve_page_request(url, webview2::page_origin, store, std::nullopt);
            EXPECT_EQ(answer->status, expected.status);
            std::string headers = "Content-Type: " + expected.mime_type;
            for (const auto& [name, value] : expected.headers)
                headers += "\r\n" + name + ": " + value;
            EXPECT_EQ(answer->headers, headers);
            EXPECT_EQ(answer->body, std::string(expected.body.begin(), expected.body.end()));
        }
        auto script = request_page(L"http://app.localhost/_next/static/chunks/main.js");
        ASSERT_TRUE(script);
        EXPECT_EQ(script->body, "console.log('main');");
        EXPECT_NE(script->headers.find("javascript"), std::string::npos);

        // The page's calls, judged by the page's own address.
        auto local = page_call("http://app.localhost/index.html", test::message("places"));
        ASSERT_TRUE(local);
        EXPECT_EQ(*local, (nlohmann::json{{"ok", true}, {"value", {{"root", "C:\\Apps"}}}}));
        auto remote =
            page_call("https://app.localhost.example/index.html", test::message("places"));
        ASSERT_TRUE(remote);
        EXPECT_EQ(*remote,
                  (nlohmann::json{{"ok", false}, {"value", "Command places not allowed by ACL"}}));

        // An event reaches a page that listens for it.
        auto listening = page_call(
            "http://app.localhost/index.html",
            test::message("plugin:event|listen", {{"event", "setup:stage"}, {"handler", 1}}));
        ASSERT_TRUE(listening);
        EXPECT_EQ((*listening)["ok"], true);
        int before_emit = journal_size();
        ASSERT_TRUE(app->emit("setup:stage", nlohmann::json{{"stage", "verifying"}}));
        ASSERT_TRUE(pump_until([&] {
            for (const auto& line : journal_from(before_emit))
                if (line.starts_with("execute ") && line.find("setup:stage") != std::string::npos &&
                    line.find("verifying") != std::string::npos)
                    return true;
            return false;
        }));

        // A file dropped on the page does not replace it; no request opens a window of the
        // runtime's own.
        EXPECT_EQ(standin_navigation(L"file:///C:/users/me/dropped.txt"), 1);
        EXPECT_EQ(app->get_webview("main")->url(), "http://app.localhost/index.html");
        for (const wchar_t* link : {L"file:///C:/users/me/dropped.txt", L"https://example.com/",
                                    L"http://app.localhost/index.html", L"about:blank"}) {
            EXPECT_EQ(standin_new_window(link), 1) << from_wide(link);
        }

        // A page whose process ended is loaded again; one whose process is slow to answer, as on
        // a busy machine (again and again), is left as it is.
        struct Failure {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind;
            int reloads;
        };
        for (const Failure failure : {
                 Failure{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 0},
                 Failure{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 0},
                 Failure{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1},
             }) {
            SCOPED_TRACE(static_cast<int>(failure.kind));
            int before_failure = journal_size();
            standin_process_failed(failure.kind);
            EXPECT_EQ(count_of(journal_from(before_failure), "reload"), failure.reloads);
        }

        // Window requests from the page's title bar.
        auto minimized = page_call("http://app.localhost/index.html",
                                   test::message("plugin:window|minimize", {{"label", "main"}}));
        ASSERT_TRUE(minimized);
        EXPECT_EQ((*minimized)["ok"], true);
        EXPECT_TRUE(IsIconic(window));
        standin_post_message(L"http://app.localhost/index.html",
                             to_wide(nlohmann::json{{"id", 1},
                                                    {"text", test::message("plugin:window|close",
                                                                           {{"label", "main"}})}}
                                         .dump())
                                 .c_str());
    };
    (void)app->handle().run_on_main_thread([&] {
        checks();
        // A check that stopped early leaves the window open: end the loop all the same.
        if (::testing::Test::HasFatalFailure()) app->handle().exit(3);
    });
    // Closing the last window ends the loop with exit code 0.
    EXPECT_EQ(app->run_until_exit(), 0);
    EXPECT_FALSE(IsWindow(window));
    auto journal = journal_from(first);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "close"), journal.end());
    app = tovarine::fail("released");  // the backend lets go of the runtime
    expect_clean_runtime(first);
}

// The runtime hands a web message to whatever document the web view holds when it is posted, and
// a reloaded page's channel and bridge number their calls and listeners from 1 again. The test
// plays the page: each document's channel and bridge send the marks they drew with every message.
// The answer to the first document's call 4, sent once the second document's own call 4 is
// pending, carries the first document's marks, so the second document's channel does not take it
// for its own; the second's answer carries the second's. The first document's listener went with
// it when the second first called: an event goes out once, with the second document's mark.
TEST(WebView2Backend, AnswersAndEventsForAnEarlierDocumentCarryThatDocumentsMarks) {
    std::vector<Responder> held;
    Builder builder = showing_builder();
    builder.set_command_handler([&](Invocation& call) {
        if (call.command() != "install_brell") return false;
        held.push_back(call.take_responder());
        return true;
    });
    Context context = one_window_context(one_page());
    context.authority = test::main_window_authority(
        {"install_brell", "plugin:event|listen", "plugin:window|close"});
    int first = journal_size();
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();

    using nlohmann::json;
    auto post = [](int id, const char* channel, const char* bridge, std::string_view command,
                   const json& args) {
        json text{{"cmd", command}, {"args", args}, {"doc", bridge}};
        json message{{"id", id}, {"doc", channel}, {"text", text.dump()}};
        standin_post_message(L"http://app.localhost/index.html", to_wide(message.dump()).c_str());
    };
    auto listen = json{{"event", "setup:stage"}, {"handler", 1}};
    auto checks = [&] {
        ASSERT_TRUE(pump_until([&] { return position_of(journal_from(first), "document ") >= 0; }));
        post(3, "c0ffee01", "b0a7d001", "plugin:event|listen", listen);
        post(4, "c0ffee01", "b0a7d001", "install_brell", json{{"root", "C:\\Apps"}});
        ASSERT_EQ(held.size(), 1u);

        // The page's process ends; the web view loads the page again, as a new document in which
        // the channel and the bridge run again.
        int before_reload = journal_size();
        standin_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        ASSERT_TRUE(
            pump_until([&] { return position_of(journal_from(before_reload), "document ") >= 0; }));
        auto reloaded = journal_from(before_reload);
        int scripts = count_of(journal_from(first), "script ");
        EXPECT_GE(scripts, 2);
        EXPECT_EQ(count_of(reloaded, "run-script "), scripts);

        post(3, "c0ffee02", "b0a7d002", "plugin:event|listen", listen);
        post(4, "c0ffee02", "b0a7d002", "install_brell", json{{"root", "C:\\Apps"}});
        ASSERT_EQ(held.size(), 2u);
        int before_answers = journal_size();
        held[0].resolve(json("1.0.0 for the first document"));
        held[1].resolve(json("1.0.0 for the second document"));
        std::vector<json> answers;
        ASSERT_TRUE(pump_until([&] {
            answers.clear();
            for (const auto& line : journal_from(before_answers))
                if (line.starts_with("post ")) answers.push_back(json::parse(line.substr(5)));
            return answers.size() == 2;
        }));
        auto reply = [](const char* channel, const char* bridge, const char* value) {
            json envelope{{"ok", true}, {"value", value}, {"doc", bridge}};
            return json{{"__webshell_reply__", 4}, {"doc", channel}, {"answer", envelope.dump()}};
        };
        for (auto& answer : answers) {
            // The envelope is JSON text inside the message; compared as parsed.
            answer["answer"] = json::parse(answer["answer"].get<std::string>()).dump();
        }
        EXPECT_EQ(answers, (std::vector<json>{
                               reply("c0ffee01", "b0a7d001", "1.0.0 for the first document"),
                               reply("c0ffee02", "b0a7d002", "1.0.0 for the second document")}));

        int before_emit = journal_size();
        ASSERT_TRUE(app->emit("setup:stage", json{{"stage", "verifying"}}));
        std::vector<std::string> scripts_run;
        ASSERT_TRUE(pump_until([&] {
            scripts_run.clear();
            for (const auto& line : journal_from(before_emit))
                if (line.starts_with("execute ")) scripts_run.push_back(line.substr(8));
            return scripts_run.size() == 1;
        }));
        EXPECT_EQ(
            scripts_run,
            (std::vector<std::string>{
                R"(window.__webshell__&&window.__webshell__.__deliver("setup:stage",{"stage":"verifying"},"b0a7d002"))"}));

        post(5, "c0ffee02", "b0a7d002", "plugin:window|close", json{{"label", "main"}});
    };
    (void)app->handle().run_on_main_thread([&] {
        checks();
        if (::testing::Test::HasFatalFailure()) app->handle().exit(3);
    });
    EXPECT_EQ(app->run_until_exit(), 0);
    held.clear();
    app = tovarine::fail("released");
    expect_clean_runtime(first);
}

// A key the runtime takes for an accelerator, pressed with the given modifiers held (the loop
// thread's key state, which the backend reads); answers whether the backend handled it.
bool press_key(UINT key, bool ctrl, bool shift, bool alt) {
    BYTE saved[256] = {};
    GetKeyboardState(saved);
    BYTE state[256] = {};
    std::copy(std::begin(saved), std::end(saved), std::begin(state));
    state[VK_CONTROL] = state[VK_LCONTROL] = ctrl ? 0x80 : 0;
    state[VK_SHIFT] = state[VK_LSHIFT] = shift ? 0x80 : 0;
    state[VK_MENU] = state[VK_LMENU] = alt ? 0x80 : 0;
    SetKeyboardState(state);
    int kind = alt && !ctrl ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                            : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    int handled = standin_accelerator_key(kind, key);
    SetKeyboardState(saved);
    return handled == 1;
}

// The release profile has no browser keys or menu, on a runtime with the settings for them and
// on an older one without, where the backend's own handler takes the keys and the navigation rule
// refuses a dropped file. Touch neither zooms nor swipes where the runtime has those settings.
TEST(WebView2Backend, TheReleaseProfileTurnsOffTheBrowsersKeysAndMenu) {
    struct Key {
        const char* name;
        UINT key;
        bool ctrl = false;
        bool shift = false;
        bool alt = false;
        bool browser = true;
    };
    const Key keys[] = {
        {"F5", VK_F5},
        {"Ctrl+R", 'R', true},
        {"Ctrl+Shift+R", 'R', true, true},
        {"Ctrl+F5", VK_F5, true},
        {"Shift+F5", VK_F5, false, true},
        {"Alt+Left", VK_LEFT, false, false, true},
        {"Alt+Right", VK_RIGHT, false, false, true},
        {"BrowserBack", VK_BROWSER_BACK},
        {"BrowserForward", VK_BROWSER_FORWARD},
        {"BrowserRefresh", VK_BROWSER_REFRESH},
        {"Ctrl+P", 'P', true},
        {"Ctrl+F", 'F', true},
        {"F3", VK_F3},
        {"Ctrl+G", 'G', true},
        {"Ctrl+U", 'U', true},
        {"Ctrl+S", 'S', true},
        {"Ctrl+Shift+I", 'I', true, true},
        {"Ctrl+Shift+J", 'J', true, true},
        {"Ctrl+Shift+C", 'C', true, true},
        {"F12", VK_F12},
        // The page's own typing and editing keys.
        {"Ctrl+C", 'C', true, false, false, false},
        {"Ctrl+V", 'V', true, false, false, false},
        {"Ctrl+X", 'X', true, false, false, false},
        {"Ctrl+A", 'A', true, false, false, false},
        {"Ctrl+Z", 'Z', true, false, false, false},
        {"Ctrl+Shift+Z", 'Z', true, true, false, false},
        {"Ctrl+I", 'I', true, false, false, false},
        {"Ctrl+Left", VK_LEFT, true, false, false, false},
        {"Tab", VK_TAB, false, false, false, false},
        {"Shift+Tab", VK_TAB, false, true, false, false},
        {"Enter", VK_RETURN, false, false, false, false},
        {"Backspace", VK_BACK, false, false, false, false},
        {"Delete", VK_DELETE, false, false, false, false},
        {"Escape", VK_ESCAPE, false, false, false, false},
        {"Left", VK_LEFT, false, false, false, false},
        {"Home", VK_HOME, false, false, false, false},
        {"AltGr+R", 'R', true, false, true, false},
        {"AltGr+F", 'F', true, false, true, false},
        {"Alt+F4", VK_F4, false, false, true, false},
    };
    struct Case {
        const wchar_t* refused;
        webview2::BrowserUi browser_ui;
    };
    const wchar_t* older =
        L"ICoreWebView2Settings3,ICoreWebView2Settings5,ICoreWebView2Settings6,"
        L"ICoreWebView2Controller4";
    for (const Case c : {Case{L"", webview2::BrowserUi::off}, Case{older, webview2::BrowserUi::off},
                         Case{older, webview2::BrowserUi::on}}) {
        bool newer = *c.refused == L'\0';
        bool release = c.browser_ui == webview2::BrowserUi::off;
        SCOPED_TRACE(from_wide(c.refused) + (release ? " release" : " development"));
        int first = journal_size();
        StandinRefusal refusal(c.refused);
        with_page(c.browser_ui, [&](Application& app) {
            auto journal = journal_from(first);
            auto has = [&](std::string_view line) { return position_of(journal, line) >= 0; };
            EXPECT_EQ(has("setting context-menus 0"), release);
            EXPECT_EQ(has("setting context-menus 1"), !release);
            EXPECT_EQ(has("setting accelerators 0"), newer);
            EXPECT_FALSE(has("setting accelerators 1"));
            EXPECT_EQ(has("setting pinch-zoom 0"), newer);
            EXPECT_EQ(has("setting swipe-navigation 0"), newer);
            EXPECT_FALSE(has("setting pinch-zoom 1") || has("setting swipe-navigation 1"));
            EXPECT_EQ(has("external-drop 0"), newer);
            // The runtime's own setting turns the keys off where it has one; the backend's handler
            // only where it has none, and only in the release profile.
            EXPECT_EQ(has("add AcceleratorKeyPressed"), !newer && release);
            for (const Key& key : keys) {
                EXPECT_EQ(press_key(key.key, key.ctrl, key.shift, key.alt),
                          !newer && release && key.browser)
                    << key.name;
            }
            // A file dropped on the page opens as a navigation to it, which is cancelled.
            EXPECT_EQ(standin_navigation(L"file:///C:/users/me/dropped.txt"), 1);
            EXPECT_EQ(app.get_webview("main")->url(), "http://app.localhost/index.html");
        });
        expect_clean_runtime(first);
    }
}

// The web view stops working for good when its browser process ends, or when its page's process,
// loaded again once after it ended, ends again soon after (where other software ends every new
// one): the windows hide, the program says so plainly, from the loop and not inside the runtime's
// event, and ends with code 1. A page is never reloaded more than once for it.
TEST(WebView2Backend, AWebViewThatStopsWorkingClosesTheProgramWithAPlainMessage) {
    struct Case {
        const char* name;
        const wchar_t* failure;  // the stand-in's, for the whole run
        bool browser_exits;      // the browser process ends once the window shows
        int page_exits;
        int reloads;
        const char* why;
    };
    const Case cases[] = {
        {"browser process", L"", true, 0, 0, "the Microsoft Edge WebView2 Runtime ended"},
        {"page process", L"renderer", false, 2, 1,
         "the Microsoft Edge WebView2 Runtime's process that shows its page kept ending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int first = journal_size();
        {
            StandinFailure failure(c.failure);
            auto app = showing_builder().build(one_window_context(one_page()));
            ASSERT_TRUE(app) << app.error();
            DialogWatch watch;
            watch.if_none([handle = app->handle()] { handle.exit(3); });
            if (c.browser_exits) {
                (void)app->handle().run_on_main_thread([&] {
                    ASSERT_TRUE(pump_until(
                        [&] { return IsWindowVisible(standin_parent_window()) != FALSE; }));
                    standin_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
                });
            }
            EXPECT_EQ(app->run_until_exit(), 1);
            auto seen = watch.finish();
            ASSERT_TRUE(seen);
            EXPECT_NE(seen->text.find("has to close: its window stopped working because " +
                                      std::string(c.why)),
                      std::string::npos)
                << seen->text;
            EXPECT_FALSE(seen->window_visible);
            EXPECT_FALSE(seen->in_runtime_handler);
        }
        auto journal = journal_from(first);
        EXPECT_EQ(count_of(journal, "reload"), c.reloads);
        EXPECT_EQ(count_of(journal, "process-failed 1"), c.page_exits);
        expect_clean_runtime(first);
    }
}

// The web view shows the program's pages and nothing else: another site, a blank page, a host
// whose name only starts like the page's, a file (a drop), or any frame.
TEST(WebView2Backend, OpensNoPageButItsOwn) {
    int first = journal_size();
    with_page(webview2::BrowserUi::on, [&](Application& app) {
        EXPECT_GE(
            position_of(journal_from(first), "navigation http://app.localhost/index.html started"),
            0);
        for (const wchar_t* uri :
             {L"https://example.com/", L"about:blank", L"http://app.localhost.evil/index.html",
              L"http://app.localhost.example/", L"https://app.localhost/index.html",
              L"http://app.localhost:8080/index.html", L"http://localhost/index.html",
              L"file:///C:/users/me/dropped.txt", L"data:text/html,<p>page</p>",
              L"javascript:alert(1)", L"not a url"}) {
            EXPECT_EQ(standin_navigation(uri), 1) << from_wide(uri);
            EXPECT_EQ(app.get_webview("main")->url(), "http://app.localhost/index.html");
        }
        for (const wchar_t* uri : {L"http://app.localhost/index.html", L"https://example.com/",
                                   L"about:blank", L"data:text/html,<p>frame</p>"}) {
            EXPECT_EQ(standin_frame_navigation(uri), 1) << from_wide(uri);
        }
        // The page's own addresses load.
        for (const wchar_t* uri :
             {L"http://app.localhost/index.html", L"http://APP.localhost/other.html?step=2#top"}) {
            EXPECT_EQ(standin_navigation(uri), 0) << from_wide(uri);
        }
    });
    expect_clean_runtime(first);
}

// The web view renders only while its window shows: not minimised, not hidden.
TEST(WebView2Backend, RendersOnlyWhileItsWindowShows) {
    int first = journal_size();
    with_page(webview2::BrowserUi::on, [&](Application&) {
        HWND window = standin_parent_window();
        // Made while the window was hidden.
        auto journal = journal_from(first);
        EXPECT_GE(position_of(journal, "visible 0"), 0);
        EXPECT_GT(position_of(journal, "visible 1"), position_of(journal, "visible 0"));
        EXPECT_EQ(last_visible(first), 1);
        struct Step {
            int show;
            int visible;
        };
        for (const Step step :
             {Step{SW_MINIMIZE, 0}, Step{SW_RESTORE, 1}, Step{SW_HIDE, 0}, Step{SW_SHOW, 1},
              Step{SW_MINIMIZE, 0}, Step{SW_HIDE, 0}, Step{SW_RESTORE, 1}}) {
            SCOPED_TRACE(step.show);
            ShowWindow(window, step.show);
            EXPECT_EQ(last_visible(first), step.visible);
        }
    });
    expect_clean_runtime(first);
}

// The window procedure the backend gave the window, under the test's own, which drops
// WM_SHOWWINDOW.
WNDPROC backend_window_proc = nullptr;

LRESULT CALLBACK without_show_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SHOWWINDOW) return DefWindowProcW(hwnd, message, wparam, lparam);
    return CallWindowProcW(backend_window_proc, hwnd, message, wparam, lparam);
}

// The system does not send WM_SHOWWINDOW for SW_SHOWNORMAL, which is what a program's first show
// becomes when it was started from Explorer (its STARTUPINFO's show command): a web view whose
// window shows is told so right after the show, not through that message. Here the window never
// gets it, for its first show or for the shows, hides and minimising the program asks for later.
// (Wine sends WM_SIZE on a window's first show, which tells the web view as well: under Wine only
// the later requests depend on the backend's own word.)
TEST(WebView2Backend, AShownWindowsWebViewIsVisibleWithoutTheShowMessage) {
    int first = journal_size();
    HWND window = nullptr;
    Builder builder;
    builder.set_backend(webview2::make_backend(standin_path()));
    builder.set_setup_hook([&](Application& app) -> tovarine::Result<void> {
        window = standin_parent_window();
        backend_window_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&without_show_message)));
        if (auto main = app.get_webview_window("main")) (void)main->window.show();
        return {};
    });
    auto app = builder.build(one_window_context(one_page()));
    ASSERT_TRUE(app) << app.error();
    (void)app->handle().run_on_main_thread([&] {
        ASSERT_TRUE(pump_until([&] { return IsWindowVisible(window) != FALSE; }));
        // Made while its window was hidden, then shown.
        EXPECT_EQ(last_visible(first), 1);
        auto main = app->get_webview_window("main");
        ASSERT_TRUE(main);
        struct Step {
            WindowRequest request;
            int visible;
        };
        // A minimised window that is shown stays minimised.
        for (const Step step : {Step{WindowRequest::hide, 0}, Step{WindowRequest::show, 1},
                                Step{WindowRequest::minimize, 0}, Step{WindowRequest::show, 0},
                                Step{WindowRequest::hide, 0}}) {
            SCOPED_TRACE(static_cast<int>(step.request));
            ASSERT_TRUE(main->window.request(step.request));
            EXPECT_EQ(last_visible(first), step.visible);
        }
    });
    (void)app->handle().run_on_main_thread([&] { app->handle().exit(0); });
    EXPECT_EQ(app->run_until_exit(), 0);
    app = tovarine::fail("released");
    expect_clean_runtime(first);
}

// A step of the start that fails ends it before any window shows, with a message of its own: only
// a missing runtime asks the user to install it.
TEST(WebView2Start, AFailureBeforeThePageShowsNoWindowAndEndsWith101) {
    // The environment's failure is played by a copy of the stand-in, which only the backend loads,
    // so that the test sees whether the backend keeps it loaded while the dialog shows.
    auto copy = test::fresh_folder(L"standin-copy") / L"standin-copy.dll";
    std::filesystem::copy_file(standin_path(), copy);
    struct Case {
        const wchar_t* failure;
        std::optional<std::filesystem::path> loader;
        std::string text;
        // The release profile on a runtime without the setting for the browser's keys, whose
        // handler is then registered too.
        bool keys_by_handler = false;
    };
    const std::string events = "The web view's events could not be registered (error 0x80004005).";
    const Case cases[] = {
        {L"environment=0x80070005", copy,
         "The web view's environment could not be made with its data folder "},
        {L"controller", std::nullopt, "The web view could not be made (error 0x80004005)."},
        {L"script", std::nullopt,
         "The page bridge could not be installed in the web view (error 0x80004005)."},
        {L"add_WebMessageReceived", std::nullopt, events},
        {L"add_WebResourceRequested", std::nullopt, events},
        {L"add_NavigationStarting", std::nullopt, events},
        {L"add_FrameNavigationStarting", std::nullopt, events},
        {L"add_NewWindowRequested", std::nullopt, events},
        {L"add_ProcessFailed", std::nullopt, events},
        {L"add_AcceleratorKeyPressed", std::nullopt, events, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(from_wide(c.failure));
        int first = journal_size();
        StandinFailure failure(c.failure);
        StandinRefusal refusal(c.keys_by_handler ? L"ICoreWebView2Settings3" : L"");
        DialogWatch watch(c.loader ? c.loader->native() : std::wstring());
        {
            auto app = showing_builder(
                           c.keys_by_handler ? webview2::BrowserUi::off : webview2::BrowserUi::on,
                           c.loader)
                           .build(one_window_context(one_page()));
            if (app) {
                watch.if_none([handle = app->handle()] { handle.exit(3); });
                EXPECT_EQ(app->run_until_exit(), startup_failure_exit_code);
            } else {
                EXPECT_NE(app.error().find(c.text), std::string::npos) << app.error();
            }
        }
        auto seen = watch.finish();
        ASSERT_TRUE(seen);
        EXPECT_NE(seen->text.find("cannot open its window"), std::string::npos) << seen->text;
        EXPECT_NE(seen->text.find(c.text), std::string::npos) << seen->text;
        EXPECT_EQ(seen->text.find("Install the WebView2 Runtime"), std::string::npos) << seen->text;
        EXPECT_FALSE(seen->window_visible);
        // Shown from the loop, never inside the runtime's handler that reported the failure.
        EXPECT_FALSE(seen->in_runtime_handler);
        if (c.loader) {
            EXPECT_TRUE(seen->module_loaded);
            EXPECT_EQ(GetModuleHandleW(c.loader->c_str()), nullptr);
        } else {
            // The page never opened without its bridge or its events.
            EXPECT_EQ(position_of(journal_from(first), "navigate "), -1);
            if (c.keys_by_handler) {
                EXPECT_GE(position_of(journal_from(first), "add AcceleratorKeyPressed failed"), 0);
            }
            expect_clean_runtime(first);
        }
    }
    std::filesystem::remove_all(copy.parent_path());
}

TEST(WebView2Loader, WritesChecksAndLoadsTheCompiledInLoader) {
    using namespace webshell::webview2;
    auto bytes = embedded_loader();
    ASSERT_GT(bytes.size(), 4096u);
    EXPECT_EQ(bytes[0], 'M');
    EXPECT_EQ(bytes[1], 'Z');
    EXPECT_EQ(sha256_hex(bytes), embedded_loader_sha256());

    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    auto written = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(temp))
            if (entry.path().filename().native().starts_with(L"webshell-webview2-"))
                found.push_back(entry.path());
        return found;
    };
    {
        Loader loader;
        ASSERT_TRUE(loader.load_embedded());
        EXPECT_NE(loader.create_environment(), nullptr);
        auto folders = written();
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(std::filesystem::exists(folders[0] / "WebView2Loader.dll"));
        loader.unload();
    }
    EXPECT_TRUE(written().empty());
}

}  // namespace
