// The release feed's reading. A feed that reads gives a release whose version has no leading "v",
// and that release written back into a feed of its own reads the same.

#include <cstdint>
#include <nlohmann/json.hpp>

#include "engine/release.hpp"
#include "fuzz_support.hpp"

namespace engine = tovarine::engine;
using tovarine::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = engine::read_feed(tovarine::fuzz::text_of(data, size));
    if (!read) {
        check(!read.error().empty(), "a failure has a text");
        return 0;
    }
    check(read->has_value(), "reading a feed never answers no release");
    const engine::ReleaseInfo& release = **read;
    check(!release.version.starts_with('v'), "the version has no leading v", release.version);

    const nlohmann::json feed = {
        {"version", "v" + release.version},
        {"platforms",
         {{"windows-x86_64-nsis", {{"url", release.url}, {"signature", release.signature}}}}}};
    const auto again = engine::read_feed(feed.dump());
    check(again && again->has_value() && **again == release,
          "a release written back into a feed reads the same", feed.dump());
    return 0;
}
