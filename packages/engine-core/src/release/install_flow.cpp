#include "engine/install_flow.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "engine/download.hpp"
#include "engine/installer_run.hpp"
#include "engine/paths.hpp"
#include "engine/product.hpp"
#include "platform/files.hpp"

namespace tovarine::engine {

Task<Result<std::string>> install_latest(ReleaseSource source, StageReporter reporter,
                                         platform::ProcessStarted installer_started) {
    FeedResult feed = co_await fetch_release(source.feed_address, source.options);
    if (!feed) co_return fail(std::move(feed.error()));
    if (!feed->has_value()) co_return fail("Tovarine Brell has no release yet.");
    ReleaseInfo release = std::move(**feed);

    // Values handed to awaited calls are named first: g++ 12 mishandles temporaries that live
    // across a co_await (see runtime.hpp).
    std::string app_id(product_app_id);
    Result<DownloadedInstaller> installer = co_await download_installer(
        std::move(release), std::move(app_id), source.public_key, reporter, source.options);
    if (!installer) co_return fail(std::move(installer.error()));

    reporter(Installing{});

    // A repair reinstalls where the product already is; a first install goes under the saved root,
    // or, without one, wherever the installer chooses.
    std::optional<InstalledProduct> existing =
        find_installed(product_display_name, product_program_name);
    std::optional<std::string> folder =
        existing ? app_folder(product_display_name, std::string_view(existing->folder))
                 : app_folder(product_display_name, std::nullopt);

    std::optional<platform::HeldProgram> held(std::move(installer->program));
    auto run =
        co_await run_blocking([&] { return run_installer(*held, folder, installer_started); });
    if (!run) co_return fail(std::move(run.error()));  // the blocking task itself failed
    if (!*run) co_return fail("Could not run the installer: " + run->error());
    const std::uint32_t exit_code = **run;
    // Let go of the installer, so that its file can be removed (Windows keeps a held file).
    held.reset();

    // The download is removed whatever the installer answered, through the folder it was made in;
    // a failure to remove is not reported.
    co_await run_blocking([&] { (void)installer->remove_file(); });

    if (exit_code != 0) {
        co_return fail("The installer stopped with code " +
                       std::to_string(static_cast<std::int32_t>(exit_code)) + ".");
    }

    std::optional<InstalledProduct> product =
        find_installed(product_display_name, product_program_name);
    if (!product) co_return fail("Setup finished, but Tovarine Brell was not found.");
    co_return std::move(product->version);
}

}  // namespace tovarine::engine
