#include "install_command.hpp"

#include <atomic>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/folders.hpp"
#include "engine/install_flow.hpp"
#include "engine/paths.hpp"
#include "engine/product.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace tovarine::setup {

namespace {

std::atomic<bool> install_claimed{false};

// Where the product goes, then the install flow: the installed version or the failure's text.
engine::Task<Result<std::string>> settle_root_and_install(
    webshell::AppHandle app, std::optional<std::string> root, ReleaseSourceMaker make_source,
    platform::ProcessStarted installer_started) {
    engine::ReleaseSource source = make_source();
    const bool installed =
        engine::find_installed(engine::product_display_name, engine::product_program_name)
            .has_value();

    // A new root counts only for a first install: a repair reinstalls where the product is. A
    // missing, null or blank root keeps whatever root is saved.
    if (root) {
        const std::string trimmed(platform::trim_unicode_white_space(*root));
        root.reset();
        if (!trimmed.empty() && !installed) {
            const std::optional<std::string> saved = engine::saved_root();
            if (!saved || !platform::native_path::equal(*saved, trimmed)) {
                if (auto checked = engine::check_install_folder(trimmed); !checked) {
                    co_return fail(std::move(checked.error()));
                }
                if (auto saved_now = engine::save_location(std::string_view(trimmed)); !saved_now) {
                    co_return fail(std::move(saved_now.error()));
                }
            }
        }
    }

    // Named before the co_await: g++ 12 destroys a capturing temporary inside one twice.
    const engine::StageReporter reporter = [app](engine::InstallStage stage) {
        report_stage(app, std::move(stage));
    };
    auto flow = engine::install_latest(std::move(source), reporter, std::move(installer_started));
    co_return co_await std::move(flow);
}

}  // namespace

Result<InstallClaim> InstallClaim::take() {
    if (install_claimed.exchange(true)) return fail(std::string(install_running_text));
    auto lock = platform::InstallLock::try_take();
    if (!lock || !*lock) {
        install_claimed.store(false);
        return fail(lock ? std::string(install_running_text) : std::move(lock.error()));
    }
    return InstallClaim(std::move(**lock));
}

InstallClaim::InstallClaim(InstallClaim&& other) noexcept
    : lock_(std::exchange(other.lock_, std::nullopt)) {}

InstallClaim::~InstallClaim() {
    release();
}

void InstallClaim::record_installer(const platform::ProcessIdentity& installer) {
    if (lock_) (void)lock_->record_installer(installer);
}

void InstallClaim::release() {
    if (!lock_) return;
    lock_.reset();
    install_claimed.store(false);
}

nlohmann::json stage_event(const engine::InstallStage& stage) {
    // nlohmann::json (not ordered_json) keeps object members sorted by name, which is the order the
    // page's payloads have always had: "received", "stage", "total".
    nlohmann::json event = nlohmann::json::object();
    std::visit(
        [&event](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, engine::Downloading>) {
                event["stage"] = "downloading";
                event["received"] = s.received;
                event["total"] = s.total ? nlohmann::json(*s.total) : nlohmann::json(nullptr);
            } else if constexpr (std::is_same_v<S, engine::Verifying>) {
                event["stage"] = "verifying";
            } else {
                event["stage"] = "installing";
            }
        },
        stage);
    return event;
}

void report_stage(const webshell::AppHandle& app, engine::InstallStage stage) {
    (void)app.emit(stage_event_name, stage_event(stage));
}

engine::Task<void> install_brell(webshell::AppHandle app, std::optional<std::string> root,
                                 webshell::Responder responder, ReleaseSourceMaker make_source,
                                 InstallClaim claim) {
    // The claim lives in this frame until the work below has ended, installer run and all; the
    // installer is recorded from the thread that started it, while nothing else touches the claim.
    platform::ProcessStarted installer_started = [&claim](const platform::ProcessIdentity& id) {
        claim.record_installer(id);
    };
    auto work = settle_root_and_install(std::move(app), std::move(root), std::move(make_source),
                                        std::move(installer_started));
    Result<std::string> version = co_await std::move(work);
    claim.release();
    if (version) {
        responder.resolve(nlohmann::json(std::move(*version)));
    } else {
        responder.reject(version.error());
    }
}

void start_install_brell(webshell::Invocation& call, ReleaseSourceMaker make_source) {
    auto root = call.arg<std::optional<std::string>>("root");
    if (!root) {
        call.reject(root.error());
        return;
    }
    auto claim = InstallClaim::take();
    if (!claim) {
        call.reject(claim.error());
        return;
    }
    // Nothing waits for the task: the page's pending call is the only one interested in its end.
    (void)engine::spawn(install_brell(call.app(), std::move(*root), call.take_responder(),
                                      std::move(make_source), std::move(*claim)));
}

}  // namespace tovarine::setup
