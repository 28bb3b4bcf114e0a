#pragma once
// What a backend does when the process that runs a web view's page ends: the page is loaded
// again once; when it ends again soon after that reload, something on the machine keeps ending it
// (a security program that kills every new page process, say), and reloading it again would only
// loop, so the program says so and ends.

#include <chrono>
#include <optional>

namespace webshell::detail {

// A second end of a page's process this soon after its reload ends the program.
inline constexpr std::chrono::seconds page_restart_window{60};

// The exit code of a program whose web view stopped working for good: its browser process ended,
// or its page's process kept ending.
inline constexpr int web_view_failure_exit_code = 1;

// One web view's reloads after its page's process ended. Loop thread only.
class PageRestarts {
  public:
    using Clock = std::chrono::steady_clock;

    // The page's process ended at `now`: true to load the page again, false when it ended within
    // `page_restart_window` of the last reload this answered for, which gives up for good.
    bool may_reload(Clock::time_point now) {
        if (gave_up_) return false;
        if (last_reload_ && now - *last_reload_ < page_restart_window) {
            gave_up_ = true;
            return false;
        }
        last_reload_ = now;
        return true;
    }

  private:
    std::optional<Clock::time_point> last_reload_;
    bool gave_up_ = false;
};

}  // namespace webshell::detail
