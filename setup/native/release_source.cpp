/*
 * Builds the release source from the feed address and key compiled into the program.
 */
#include "release_source.hpp"

#include "release_config.hpp"

namespace tovarine::setup {

engine::ReleaseSource built_in_release_source() {
    return {std::string(release_config::feed_address), std::string(release_config::public_key)};
}

}  // namespace tovarine::setup
