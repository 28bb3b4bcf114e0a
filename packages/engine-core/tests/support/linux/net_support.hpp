#pragma once
// Helpers of the network tests: environment and temporary-folder scopes, a minisign key made with
// the real minisign tool, and a stage reporter that records what it is given.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/install_stage.hpp"

namespace tovarine::test {

// Sets (or, with none, unsets) an environment variable for the scope and restores it after.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Unsets every proxy variable for the scope, so that a machine's own proxy settings never reach
// the local test servers.
class NoProxyEnvironment {
  public:
    NoProxyEnvironment();

  private:
    std::vector<std::unique_ptr<ScopedEnv>> saved_;
};

// A fresh folder, removed with everything in it at the end of the scope.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

// A minisign key pair without a password, made by the minisign tool. Texts are base64 of the whole
// key or signature file, as the release feed and the built-in key carry them.
class MinisignKey {
  public:
    MinisignKey();
    const std::string& public_key_text() const { return public_key_text_; }
    // Signatures over the BLAKE2b-512 hash of the bytes ("ED"), or with `legacy` over the bytes
    // themselves ("Ed").
    std::string sign(std::string_view bytes, bool legacy = false) const;
    std::string sign_file(const std::string& path, bool legacy = false) const;

  private:
    TempFolder folder_;
    std::string public_key_text_;
};

std::string base64(std::string_view bytes);
std::string read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, std::string_view bytes);
bool exists(const std::string& path);

// Records every stage it is handed.
class StageLog {
  public:
    engine::StageReporter reporter();
    std::vector<engine::InstallStage> stages() const;
    // True when every report came on one of the runtime's worker threads.
    bool all_on_worker_threads() const;

  private:
    mutable std::mutex mutex_;
    std::vector<engine::InstallStage> stages_;
    bool all_on_workers_ = true;
};

std::string describe(const engine::InstallStage& stage);
std::string describe(const std::vector<engine::InstallStage>& stages);

}  // namespace tovarine::test
