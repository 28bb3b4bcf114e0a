#pragma once
// The application's configuration: compiled-in constants turned into one AppContext at start-up,
// on the configuration thread, and handed whole to the shell.

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "asset_store.hpp"
#include "package_record.hpp"
#include "platform/result.hpp"
#include "webshell/acl.hpp"
#include "webshell/app.hpp"
#include "webshell/assets.hpp"
#include "webshell/config.hpp"

namespace tovarine::setup {

using ShellConfig = webshell::ShellConfig;
using WindowSpec = webshell::WindowSpec;

inline constexpr std::string_view product_name = "Tovarine Setup";
inline constexpr std::string_view version_text = "1.0.0";
inline constexpr std::string_view app_identifier = "com.tovarine.setup";
inline constexpr std::string_view main_window_label = "main";
// Build-time data: the local development server a development build could take its page from,
// and the folder the page store was filled from. This program serves its page from the store.
inline constexpr std::string_view dev_address = "http://localhost:48489/";
inline constexpr std::string_view page_folder = "../out";

struct AppContext {
    ShellConfig config;
    PackageRecord package;
    std::optional<webshell::Image> default_window_icon;
    webshell::Authority authority;
    std::unique_ptr<webshell::AssetSource> page_store;

    // What the shell builds the application from (the package facts stay with the program).
    webshell::Context into_shell_context() &&;
};

// Why the configuration could not be built, and where: the configuration thread reports both.
struct ConfigFailure {
    std::string message;
    std::source_location where;
};

// Builds the AppContext from the compiled-in constants and the page store. Runs once, on the
// configuration thread.
std::expected<AppContext, ConfigFailure> build_app_context(AssetStore store);

// The parts of that build that tests look at on their own.
WindowSpec main_window_spec();
Result<url::Url> parse_dev_address(std::string_view address);
Result<PackageRecord> make_package_record(std::string_view version);
// The page store behind the shell's four operations.
std::unique_ptr<webshell::AssetSource> make_page_source(AssetStore store);

}  // namespace tovarine::setup
