#include "setup_hook.hpp"

#include "app_context.hpp"

namespace tovarine::setup {

Result<void> setup_hook(webshell::Application& app) {
    if (auto main = app.get_webview_window(main_window_label)) {
        // The window's own handles are released on leaving this scope (window, then web view);
        // that never closes or hides anything.
        (void)app.request_window(main->window.id(), webshell::WindowRequest::show);
    }
    return {};
}

}  // namespace tovarine::setup
