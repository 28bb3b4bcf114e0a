#pragma once
// What the command tests share: a sandbox for the user's folders and environment, the program's
// command handler in an application on the shell's screenless backend, the recording stand-in
// for started programs, and the local release service.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/release.hpp"
#include "platform/result.hpp"
#include "programs.hpp"
#include "webshell/app.hpp"
#include "webshell/dialog.hpp"
#include "webshell/testing.hpp"

namespace tovarine::setup::test {

// Environment variables set for a test and put back afterwards.
class EnvGuard {
  public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard();
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

  private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
  public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const;

  private:
    std::string path_;
};

// The shell's screenless backend, remembering the file dialogs it was asked for.
class DialogRecordingBackend : public webshell::testing::FakeBackend {
  public:
    std::vector<webshell::dialog::FileDialogRequest> dialog_requests;
    void file_dialog(const webshell::dialog::FileDialogRequest& request,
                     std::function<void(std::vector<std::filesystem::path>)> done) override;
};

// The programs of tools/ and the recording stand-in's record, as the engine's tests use them.
using testing::copy_program;
using testing::recorded_arguments;
using testing::tool_program;
using testing::wait_for_file;
// The folder of the dev profile's release files (certificates, keys, the signed demo installer).
std::string dev_release_folder();

// Marks the product installed: its uninstall entry names `folder` (and `version` unless none), and
// the program file is made there from `program` (an empty file when `program` is empty).
void install_product(const std::string& folder, std::optional<std::string> version,
                     const std::string& program = {});

// The user's world in a temporary folder: HOME (whose cache folder holds the program's folder of
// the user's own, for the download and the notices), XDG_CONFIG_HOME (the uninstall entries),
// TMPDIR and PATH (one folder, `bin`, with the recording stand-in as xdg-open); USERPROFILE and
// LOCALAPPDATA unset; no saved install root. An application with the program's commands (and the
// dialog plugin) runs on a screenless backend; call() plays the page.
class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The release source that install_brell uses; by default a feed nobody answers.
    engine::ReleaseSource source{"https://127.0.0.1:9/apps/brell/stable/latest.json", ""};

    // Calls a command as the page does; answers the reply envelope's JSON text.
    std::string call_text(std::string_view command,
                          const nlohmann::json& args = nlohmann::json::object(),
                          std::chrono::milliseconds wait = std::chrono::seconds(30));
    // The same, parsed.
    nlohmann::json call(std::string_view command,
                        const nlohmann::json& args = nlohmann::json::object(),
                        std::chrono::milliseconds wait = std::chrono::seconds(30));
    // A call the page makes without waiting for its answer; then the answer, parsed (null when none
    // came in time).
    using PendingCall = std::shared_ptr<std::optional<std::string>>;
    PendingCall start_call(std::string_view command, const nlohmann::json& args);
    nlohmann::json answer_of(const PendingCall& pending, std::chrono::milliseconds wait);
    // Subscribes the page to "setup:stage".
    void listen_to_stages();
    // The "setup:stage" payloads delivered to the page so far, as JSON text, in order.
    std::vector<std::string> stage_payloads() const;

    // The saved location record's bytes, or none.
    std::optional<std::string> location_record() const;

    TempFolder temp;
    EnvGuard env;
    std::string home;
    std::string bin;
    std::optional<webshell::Application> app;
    DialogRecordingBackend* fake = nullptr;
    bool with_dialogs = true;
};

nlohmann::json ok(nlohmann::json value);
nlohmann::json rejected(nlohmann::json value);

// tools/release-service/serve.py on a free port of 127.0.0.1 with the dev certificate, the signed
// demo installer and a state folder whose `mode` file the test may change.
class ReleaseService {
  public:
    explicit ReleaseService(std::string state_folder);
    ReleaseService(const ReleaseService&) = delete;
    ReleaseService& operator=(const ReleaseService&) = delete;
    ~ReleaseService();
    bool started() const { return port_ != 0; }
    int port() const { return port_; }
    std::string feed_address() const;
    void set_mode(std::string_view mode) const;

  private:
    std::string state_;
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace tovarine::setup::test
