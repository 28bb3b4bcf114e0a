#pragma once
// install_brell: settles where the product goes (a newly chosen install root is checked and saved
// first), then installs or repairs it from the release feed, telling the page each stage of the
// work as a "setup:stage" event.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/install_stage.hpp"
#include "engine/release.hpp"
#include "engine/runtime.hpp"
#include "platform/install_lock.hpp"
#include "platform/result.hpp"
#include "webshell/handles.hpp"
#include "webshell/invoke.hpp"

namespace tovarine::setup {

inline constexpr std::string_view stage_event_name = "setup:stage";

// The answer to an install_brell that comes while another one runs.
inline constexpr std::string_view install_running_text =
    "Tovarine Brell is already being installed. Wait for that install to finish.";

// The one install the user runs at a time: in this process, and through the install lock
// (platform::InstallLock) in all of the user's processes, so that a second window of the program
// does not install too. Two installs at once would download to the same file and run two
// installers into one folder, and a page that was reloaded during an install does not know one
// runs. Taken on the main thread when the call arrives; given back just before that call is
// answered, so the page may start the next install from the answer. The installer it started
// is recorded in the lock, which keeps the claim for as long as that installer runs, even after
// this process has ended.
class InstallClaim {
  public:
    // Fails with install_running_text while another install holds it (or an installer another
    // process started still runs), or with the text of the lock's own failure.
    static Result<InstallClaim> take();
    InstallClaim(InstallClaim&& other) noexcept;
    InstallClaim& operator=(InstallClaim&&) = delete;
    InstallClaim(const InstallClaim&) = delete;
    InstallClaim& operator=(const InstallClaim&) = delete;
    ~InstallClaim();
    // Records the installer the install started, as soon as it has started. A failure to write
    // it is dropped: the install goes on, held by this process alone.
    void record_installer(const platform::ProcessIdentity& installer);
    void release();

  private:
    explicit InstallClaim(platform::InstallLock lock) : lock_(std::move(lock)) {}
    std::optional<platform::InstallLock> lock_;  // none once given back
};

// Makes the release source of one install.
using ReleaseSourceMaker = std::function<engine::ReleaseSource()>;

// The payload of one "setup:stage" event: {"received":n,"stage":"downloading","total":n|null}, or
// {"stage":"verifying"} / {"stage":"installing"}. The object keeps its members sorted by name.
nlohmann::json stage_event(const engine::InstallStage& stage);

// Sends the stage to every page of the application. A failure to send is dropped: the install goes
// on whether or not the page heard of it.
void report_stage(const webshell::AppHandle& app, engine::InstallStage stage);

// The whole command after its arguments were read: answers the installed version, or rejects with
// the failure's text. The claim is given back before the answer.
engine::Task<void> install_brell(webshell::AppHandle app, std::optional<std::string> root,
                                 webshell::Responder responder, ReleaseSourceMaker make_source,
                                 InstallClaim claim);

// Reads "root" (text or null) from the call and starts install_brell on the async runtime; an
// argument of another type is answered with the shell's argument error at once, and a call while
// another install runs with install_running_text.
void start_install_brell(webshell::Invocation& call, ReleaseSourceMaker make_source);

}  // namespace tovarine::setup
