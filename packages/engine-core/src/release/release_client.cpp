/*
 * Builds the HTTP client for release checks: redirects vetted by check_redirect, ten-second
 * connect limit, optional extra root.
 */
#include <chrono>

#include "engine/release.hpp"

namespace tovarine::engine {

Result<HttpClient> release_client(const ReleaseOptions& options) {
    return HttpClient::build(check_redirect(kReleaseCheck), std::chrono::seconds(10),
                             options.extra_root);
}

}  // namespace tovarine::engine
