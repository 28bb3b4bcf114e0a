// The rule both backends follow when a web view's page process ends: the page is loaded again,
// unless it ended within a minute of the last reload, which gives up for good.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_restarts.hpp"

namespace webshell::detail {
namespace {

TEST(PageRestarts, ReloadsUnlessThePageEndedWithinAMinuteOfItsLastReload) {
    struct End {
        int seconds;  // since the first end
        bool reloads;
    };
    struct Case {
        const char* name;
        std::vector<End> ends;
    };
    const Case cases[] = {
        {"the first end reloads", {{0, true}}},
        {"a second end soon after gives up", {{0, true}, {1, false}}},
        {"a second end just inside the minute gives up", {{0, true}, {59, false}}},
        {"a minute after the reload it reloads again", {{0, true}, {60, true}}},
        {"long after the reload it reloads again", {{0, true}, {3600, true}, {7200, true}}},
        // The minute runs from the last reload, not the first.
        {"an end soon after a later reload gives up", {{0, true}, {60, true}, {119, false}}},
        {"once given up it stays so",
         {{0, true}, {10, false}, {70, false}, {3600, false}, {7200, false}}},
    };
    const auto start = PageRestarts::Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageRestarts restarts;
        for (const End& end : c.ends) {
            SCOPED_TRACE("end at " + std::to_string(end.seconds) + " s");
            EXPECT_EQ(restarts.may_reload(start + std::chrono::seconds(end.seconds)), end.reloads);
        }
    }
}

}  // namespace
}  // namespace webshell::detail
