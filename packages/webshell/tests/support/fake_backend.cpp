// A backend without a screen, for tests (test support: the shell does not carry it).

#include "webshell/testing.hpp"

namespace webshell::testing {

// Only a record that is not destroyed matches, so after a window closes and another is made under
// the same label, the new one answers; with none alive, null.
const FakeBackend::WindowRecord* FakeBackend::window(std::string_view label) const {
    for (const auto& [id, record] : windows) {
        if (record.spec.label == label && !record.destroyed) return &record;
    }
    return nullptr;
}

// Web view records carry no destroyed mark: the first match in id order answers, which is the
// lowest id made under that label.
const FakeBackend::WebviewRecord* FakeBackend::webview(std::string_view label) const {
    for (const auto& [id, record] : webviews) {
        if (record.label == label) return &record;
    }
    return nullptr;
}

tovarine::Result<void> FakeBackend::init(BackendHost& host) {
    host_ = &host;
    // The thread that calls init becomes the loop thread that is_loop_thread compares against.
    loop_thread_ = std::this_thread::get_id();
    return {};
}

tovarine::Result<void> FakeBackend::create_window(WindowId id, const WindowSpec& spec,
                                                  const std::optional<Image>&) {
    // A refused label leaves no record and no "window:" entry in order.
    if (fail_create_window.contains(spec.label))
        return tovarine::fail("The window system refused to make the window.");
    // Every window starts hidden and not destroyed, whatever the spec says; only show, hide and
    // close requests change that.
    windows[id] = WindowRecord{id, spec, false, false, {}};
    order.push_back("window:" + spec.label);
    return {};
}

tovarine::Result<void> FakeBackend::create_webview(WindowId window, WebviewId id,
                                                   const WebviewOptions& options) {
    // The window id is not checked, and url keeps the options' address for good, since webview_url
    // answers this field unchanged.
    webviews[id] = WebviewRecord{id, window, options.label, options.url, options.init_scripts, {}};
    order.push_back("webview:" + options.label);
    return {};
}

tovarine::Result<void> FakeBackend::window_request(WindowId window, WindowRequest kind) {
    auto found = windows.find(window);
    if (found == windows.end() || found->second.destroyed)
        return tovarine::fail("The window is gone.");
    // The request is logged before the failure switch is read, so refused requests still appear in
    // requests while visible and destroyed stay as they were.
    found->second.requests.push_back(kind);
    if (fail_window_requests) return tovarine::fail("The window system refused the request.");
    switch (kind) {
        case WindowRequest::show:
            found->second.visible = true;
            break;
        case WindowRequest::hide:
            found->second.visible = false;
            break;
        case WindowRequest::close:
            found->second.destroyed = true;
            found->second.visible = false;
            // The host hears of the destruction inside this call, before window_request returns;
            // the record stays in the map.
            host_->on_window_destroyed(window);
            break;
        // Other kinds are only logged.
        default:
            break;
    }
    return {};
}

bool FakeBackend::is_visible(WindowId window) const {
    auto found = windows.find(window);
    return found != windows.end() && found->second.visible;
}

tovarine::Result<void> FakeBackend::eval(WebviewId webview, const std::string& script) {
    auto found = webviews.find(webview);
    if (found == webviews.end()) return tovarine::fail("The web view is gone.");
    // Nothing runs; the script is only logged for the test to inspect.
    found->second.evaluated.push_back(script);
    return {};
}

std::string FakeBackend::webview_url(WebviewId webview) const {
    auto found = webviews.find(webview);
    return found == webviews.end() ? std::string() : found->second.url;
}

int FakeBackend::run(std::function<void()> on_ready) {
    // "ready" follows every window and web view made before run, and precedes whatever on_ready
    // triggers.
    order.push_back("ready");
    on_ready();
    for (;;) {
        // quit is seen only between tasks: the task that calls it finishes, and tasks still queued
        // are left unrun.
        if (quit_code_) break;
        auto task =
            next_task(stop_when_idle ? std::chrono::milliseconds(0) : std::chrono::hours(1));
        if (!task) {
            // This exit does not set ended_, so post keeps accepting tasks and drain can still run
            // them.
            if (stop_when_idle) return idle_exit_code;
            continue;
        }
        (*task)();
    }
    std::lock_guard lock(mutex_);
    // Set under the lock post takes, so every post after a quit answers false and drops its task.
    ended_ = true;
    return *quit_code_;
}

void FakeBackend::quit(int code) {
    // The first code wins; later calls change nothing.
    if (!quit_code_) quit_code_ = code;
}

bool FakeBackend::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    tasks_.push_back(std::move(task));
    queued_.notify_all();
    return true;
}

bool FakeBackend::is_loop_thread() const {
    return std::this_thread::get_id() == loop_thread_;
}

void FakeBackend::file_dialog(const dialog::FileDialogRequest&,
                              std::function<void(std::vector<std::filesystem::path>)> done) {
    ++file_dialogs;
    // The answer arrives before file_dialog returns.
    done(dialog_answer);
}

void FakeBackend::message_dialog(const dialog::MessageRequest&,
                                 std::function<void(std::optional<dialog::MessageButton>)> done) {
    ++message_dialogs;
    // The count still rises when the callback is dropped.
    if (!drop_message_dialogs) done(message_answer);
}

std::optional<std::function<void()>> FakeBackend::next_task(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate lets a notify from post end the wait early; with a zero wait the queue is
    // checked once. Tasks leave in the order they were posted.
    if (tasks_.empty()) queued_.wait_for(lock, wait, [&] { return !tasks_.empty(); });
    if (tasks_.empty()) return std::nullopt;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

int FakeBackend::drain() {
    int ran = 0;
    // Tasks queued by a running task join the same loop, so the count includes them.
    while (auto task = next_task(std::chrono::milliseconds(0))) {
        (*task)();
        ++ran;
    }
    return ran;
}

bool FakeBackend::drain_until(const std::function<bool()>& done, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Waiting in slices of at most 20 ms re-checks `done` even when no task arrives; with 50
        // ms to wait the slices run 20, 20 and 10 before the deadline answers false.
        auto slice = std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
            std::chrono::milliseconds(20));
        if (auto task = next_task(slice)) (*task)();
    }
    return true;
}

std::shared_ptr<std::optional<std::string>> FakeBackend::bridge_send(std::string_view webview_label,
                                                                     const std::string& message,
                                                                     const std::string& page_url) {
    const WebviewRecord* record = webview(webview_label);
    // An unknown label still sends, with web view id 0.
    WebviewId id = record ? record->id : 0;
    // Shared so the answer callback can still write after the caller has stopped waiting.
    auto reply = std::make_shared<std::optional<std::string>>();
    host_->on_bridge_message(id, message, page_url,
                             [reply](std::string envelope) { *reply = std::move(envelope); });
    return reply;
}

std::optional<std::string> FakeBackend::bridge_call(std::string_view webview_label,
                                                    const std::string& message,
                                                    const std::string& page_url,
                                                    std::chrono::milliseconds wait) {
    auto reply = bridge_send(webview_label, message, page_url);
    // A timed-out wait is not reported: the slot is simply still empty.
    drain_until([&] { return reply->has_value(); }, wait);
    return *reply;
}

std::optional<PageResponse> FakeBackend::page_request(const std::string& url,
                                                      std::chrono::milliseconds wait) {
    // The answer may be written from a thread other than the test's, so the slot has its own lock.
    struct Slot {
        std::mutex mutex;
        std::optional<PageResponse> response;
    };
    auto slot = std::make_shared<Slot>();
    host_->on_page_request(url, [slot, this](PageResponse response) {
        {
            std::lock_guard lock(slot->mutex);
            slot->response = std::move(response);
        }
        post([] {});  // wakes the waiting test
    });
    drain_until(
        [&] {
            std::lock_guard lock(slot->mutex);
            return slot->response.has_value();
        },
        wait);
    std::lock_guard lock(slot->mutex);
    // Read under the lock, as the answer may land after drain_until gave up.
    return slot->response;
}

void FakeBackend::user_closes(std::string_view label) {
    for (const auto& [id, record] : windows) {
        if (record.spec.label == label && !record.destroyed) {
            // Only asks the host; whether the window closes is the host's decision. An unknown or
            // destroyed label does nothing.
            host_->on_close_requested(id);
            return;
        }
    }
}

}  // namespace webshell::testing
