#include <chrono>

#include "engine/release.hpp"

namespace tovarine::engine {

Result<HttpClient> release_client() {
    return HttpClient::build(check_redirect(kReleaseCheck), std::chrono::seconds(10));
}

}  // namespace tovarine::engine
