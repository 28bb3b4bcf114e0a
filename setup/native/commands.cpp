/*
 * Answers the wizard page's commands, matched by exact name in handle_command. places,
 * brell_state, open_brell, open_url and open_notices build their reply or rejection in the handler
 * itself. pick_folder and install_brell are passed to their own starters, and install_brell also
 * receives a release source maker. Replies use ordered_json, so keys come out in the order they
 * are set.
 */
#include "commands.hpp"

#include <utility>

#include "engine/openers.hpp"
#include "engine/paths.hpp"
#include "pick_folder.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "release_source.hpp"

namespace tovarine::setup {
namespace {

using nlohmann::ordered_json;

// An absent text becomes JSON null; a present one is shown as display text.
ordered_json text_or_null(const std::optional<std::string>& os_text) {
    return os_text ? ordered_json(platform::display_text(*os_text)) : ordered_json(nullptr);
}

void places(webshell::Invocation& call) {
    const auto product =
        engine::find_installed(engine::product_display_name, engine::product_program_name);
    // LOCALAPPDATA is passed as read; places_reply decides whether it is valid Unicode.
    call.resolve_json_text(
        places_reply(engine::list_drives(), platform::env_var("LOCALAPPDATA"), engine::saved_root(),
                     product ? std::optional<std::string>(product->folder) : std::nullopt));
}

void brell_state(webshell::Invocation& call) {
    call.resolve_json_text(product_state(
        engine::find_installed(engine::product_display_name, engine::product_program_name)));
}

void open_brell(webshell::Invocation& call) {
    const auto product =
        engine::find_installed(engine::product_display_name, engine::product_program_name);
    if (!product) {
        call.reject(not_installed_text);
        return;
    }
    // Started like the openers' programs, but named by its full path; nothing waits for it.
    platform::Command command(product->program_file, product->program_file);
    // The program gets a Unicode environment block.
    command.creation_flags(platform::create_unicode_environment);
    if (auto started = platform::start_detached(command); !started) {
        // The start error follows the lead, giving "Could not open Tovarine Brell: " and then the
        // system's text.
        call.reject(std::string(open_failed_lead) + started.error());
        return;
    }
    // Setup's work is done once the product runs: the event loop ends after this handler returns.
    call.app().exit(0);
    // The call is still resolved, so the page's pending call ends even though the application is
    // exiting.
    call.resolve(nullptr);
}

void open_url(webshell::Invocation& call) {
    // A missing or non-string url is rejected with the argument's own error text.
    auto url = call.arg<std::string>("url");
    if (!url) {
        call.reject(url.error());
        return;
    }
    if (!is_https_link(*url)) {
        call.reject(https_only_text);
        return;
    }
    if (auto opened = engine::open_in_browser(*url); !opened) {
        call.reject(opened.error());
        return;
    }
    call.resolve(nullptr);
}

void open_notices(webshell::Invocation& call) {
    // The notices file is written first, then opened in Notepad; a failure at either step rejects
    // with that step's text.
    auto path = write_notices_file();
    if (!path) {
        call.reject(path.error());
        return;
    }
    if (auto opened = engine::open_in_notepad(*path); !opened) {
        call.reject(opened.error());
        return;
    }
    call.resolve(nullptr);
}

}  // namespace

std::string places_reply(const std::vector<engine::DriveRecord>& drives,
                         const std::optional<std::string>& default_dir,
                         const std::optional<std::string>& root,
                         const std::optional<std::string>& brell_dir) {
    ordered_json reply = ordered_json::object();
    ordered_json& list = reply["drives"] = ordered_json::array();
    for (const auto& drive : drives) {
        // Removable drives are left out entirely, so each item in the list has removable set to
        // false.
        if (drive.removable) continue;
        ordered_json item = ordered_json::object();
        // Like every path in the reply, shown with U+FFFD where it is not valid Unicode: one odd
        // mount point does not take the whole list away.
        item["name"] = platform::display_text(drive.name);
        item["mount"] = platform::display_text(drive.mount);
        item["total"] = drive.total;
        item["free"] = drive.free;
        item["removable"] = drive.removable;
        list.push_back(std::move(item));
    }
    // Unlike the other paths, defaultDir becomes null when it is not valid Unicode instead of
    // being shown with U+FFFD.
    reply["defaultDir"] = default_dir && platform::is_unicode(*default_dir)
                              ? ordered_json(*default_dir)
                              : ordered_json(nullptr);
    reply["root"] = text_or_null(root);
    reply["brellDir"] = text_or_null(brell_dir);
    // Compact, control characters as \u00xx in lower case, everything beyond ASCII as UTF-8.
    return reply.dump();
}

std::string product_state(const std::optional<engine::InstalledProduct>& product) {
    ordered_json reply = ordered_json::object();
    reply["installed"] = product.has_value();
    // When no product is found, the reply is {"installed":false,"version":null}.
    reply["version"] =
        product ? ordered_json(platform::display_text(product->version)) : ordered_json(nullptr);
    return reply.dump();
}

bool is_https_link(std::string_view link) {
    return link.starts_with("https://");
}

bool handle_command(webshell::Invocation& call, const ReleaseSourceMaker& make_source) {
    const std::string& name = call.command();
    if (name == "places") {
        places(call);
    } else if (name == "brell_state") {
        brell_state(call);
    } else if (name == "open_brell") {
        open_brell(call);
    } else if (name == "open_url") {
        open_url(call);
    } else if (name == "open_notices") {
        open_notices(call);
    } else if (name == "pick_folder") {
        start_pick_folder(call);
    } else if (name == "install_brell") {
        start_install_brell(call, make_source);
    } else {
        // Any other name is left for the shell, and the call is not touched.
        return false;
    }
    return true;
}

bool handle_command(webshell::Invocation& call) {
    // The default overload uses the built-in release source for installs.
    return handle_command(call, built_in_release_source);
}

}  // namespace tovarine::setup
