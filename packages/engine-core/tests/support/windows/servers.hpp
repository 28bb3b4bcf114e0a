#pragma once
// The Linux servers of the release-road tests under Wine (support/wine_servers.py, started by CTest
// as the fixture of these tests): where they listen and what they serve.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/install_stage.hpp"

namespace tovarine::testing {

struct Servers {
    int scripted_port = 0;     // HTTPS, the dev profile's certificate: feeds, redirects, downloads
    int other_ca_port = 0;     // HTTPS, a certificate of a CA the build does not trust
    int proxy_port = 0;        // plain HTTP proxy for CONNECT
    int release_port = 0;      // the local release service with the Windows demo installer
    std::string payload_file;  // what /installer/slow serves, as a Windows path
    std::string public_key;    // the dev profile's minisign public key text
    std::string prehashed_signature;  // the payload's signatures by the minisign tool
    std::string legacy_signature;
    std::string release_mode_file;  // the release service's mode file, as a Windows path

    std::string scripted(std::string_view path) const;
    std::string other_ca(std::string_view path) const;
    std::string release_feed() const;
};

// Read once from the fixture's servers.json; a failed read fails the calling test.
const Servers& servers();

// A Linux path as Wine shows it: on drive Z:.
std::string windows_path(std::string_view linux_path);

// Every stage handed to the reporter, in order.
class StageRecord {
  public:
    engine::StageReporter reporter();
    std::vector<engine::InstallStage> stages() const;

  private:
    struct Shared {
        std::mutex mutex;
        std::vector<engine::InstallStage> stages;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

std::string describe(const std::vector<engine::InstallStage>& stages);

}  // namespace tovarine::testing
