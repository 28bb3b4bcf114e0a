#include "support/windows/servers.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/files.hpp"

namespace tovarine::testing {

// Each forward slash becomes a backslash and the drive goes in front, so "/tmp/a/b" becomes
// "Z:\tmp\a\b". The path is taken to be absolute, and its leading slash supplies the separator
// after Z:.
std::string windows_path(std::string_view linux_path) {
    std::string path(linux_path);
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

std::string Servers::scripted(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(scripted_port) + std::string(path);
}

std::string Servers::other_ca(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(other_ca_port) + std::string(path);
}

std::string Servers::release_feed() const {
    return "https://127.0.0.1:" + std::to_string(release_port) + "/apps/brell/stable/latest.json";
}

namespace {

Servers load() {
    Servers s;
    // With the variable unset, the directory is empty and the file read is
    // Z:\wine-servers\servers.json.
    const std::string dir = platform::env_var("TOVARINE_BINARY_DIR").value_or("");
    const std::string file = windows_path(dir + "/wine-servers/servers.json");
    auto text = platform::read_file(file);
    // A failed read marks the test failed but still returns, with every port 0 and every string
    // empty, so each later request fails on its own.
    if (!text) {
        ADD_FAILURE() << "the servers are not running (" << file << "): " << text.error();
        return s;
    }
    // parse and at throw on malformed text or on a missing key; only the read itself is turned
    // into a test failure.
    const auto json = nlohmann::json::parse(*text);
    s.scripted_port = json.at("scripted_port").get<int>();
    s.other_ca_port = json.at("other_ca_port").get<int>();
    s.proxy_port = json.at("proxy_port").get<int>();
    s.release_port = json.at("release_port").get<int>();
    s.payload_file = windows_path(json.at("payload_file").get<std::string>());
    s.public_key = json.at("public_key").get<std::string>();
    s.prehashed_signature = json.at("signatures").at("prehashed").get<std::string>();
    s.legacy_signature = json.at("signatures").at("legacy").get<std::string>();
    s.release_mode_file = windows_path(json.at("release_mode_file").get<std::string>());
    return s;
}

}  // namespace

const Servers& servers() {
    // The static is initialised once, on the first call, even with concurrent callers. If that
    // first read fails, later tests do not retry it.
    static const Servers s = load();
    return s;
}

engine::StageReporter StageRecord::reporter() {
    // The lambda holds its own copy of the shared_ptr, so the list lives as long as any reporter
    // does. The lock keeps pushes from the engine's threads in step with reads in stages().
    return [shared = shared_](engine::InstallStage stage) {
        std::lock_guard lock(shared->mutex);
        shared->stages.push_back(stage);
    };
}

std::vector<engine::InstallStage> StageRecord::stages() const {
    std::lock_guard lock(shared_->mutex);
    // Returns a copy taken under the lock, so the caller can iterate while the reporter keeps
    // pushing.
    return shared_->stages;
}

std::string describe(const std::vector<engine::InstallStage>& stages) {
    std::string out;
    for (const auto& stage : stages) {
        if (!out.empty()) out += ", ";
        // A Downloading stage prints received and total, with ? for an unknown total, for example
        // "Downloading 512 of ?, Verifying". Any stage that is neither Downloading nor Verifying
        // is printed as Installing.
        if (const auto* d = std::get_if<engine::Downloading>(&stage)) {
            out += "Downloading " + std::to_string(d->received) + " of " +
                   (d->total ? std::to_string(*d->total) : "?");
        } else if (std::holds_alternative<engine::Verifying>(stage)) {
            out += "Verifying";
        } else {
            out += "Installing";
        }
    }
    return out;
}

}  // namespace tovarine::testing
