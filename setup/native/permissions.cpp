// The permission catalogues and the page's grant.

#include "permissions.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tovarine::setup {

namespace {

struct CatalogueData {
    std::string_view name;
    // The default set: commands (allowed), or for "core" the names of other catalogues' sets.
    std::vector<std::string_view> defaults;
    // The plugin's other commands. Every command of a plugin, in its default set or not, gets a
    // permission pair.
    std::vector<std::string_view> further;
};

// In build order. The default sets are the published ones; the further commands are the shell's
// other commands of each plugin, which this program does not grant.
std::vector<CatalogueData> catalogue_data() {
    // Commands are listed with underscores; permission_name hyphenates them only for permission
    // names. The "core" entry lists whole set names such as "core:window:default", which
    // build_main_window_access cuts at the last ':' to find each catalogue.
    return {
        {"core",
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"},
         {}},
        {"core:app",
         {"version", "name", "toolkit_version", "identifier", "bundle_type", "register_listener",
          "remove_listener", "supports_multiple_windows"},
         {"show", "hide", "exit", "restart", "default_window_icon", "set_theme", "set_badge_count",
          "request_user_attention"}},
        {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {}},
        {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
        {"core:menu",
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "set_as_windows_menu_for_nsapp",
          "set_as_help_menu_for_nsapp",
          "is_checked",
          "set_checked",
          "set_icon"},
         {}},
        {"core:path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"},
         {}},
        {"core:resources", {"close"}, {}},
        {"core:tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
          "set_show_menu_on_left_click"},
         {}},
        {"core:webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
         {"create_webview", "create_webview_window", "webview_close", "webview_show",
          "webview_hide", "set_webview_size", "set_webview_position", "set_webview_focus",
          "set_webview_zoom", "set_webview_background_color", "set_webview_auto_resize", "reparent",
          "clear_all_browsing_data", "print"}},
        {"core:window",
         {"get_all_windows",    "scale_factor",
          "inner_position",     "outer_position",
          "inner_size",         "outer_size",
          "is_fullscreen",      "is_minimized",
          "is_maximized",       "is_focused",
          "is_decorated",       "is_resizable",
          "is_maximizable",     "is_minimizable",
          "is_closable",        "is_visible",
          "is_enabled",         "title",
          "current_monitor",    "primary_monitor",
          "monitor_from_point", "available_monitors",
          "cursor_position",    "theme",
          "is_always_on_top",   "activity_name",
          "scene_identifier",   "internal_toggle_maximize"},
         {"close",
          "minimize",
          "start_dragging",
          "create",
          "destroy",
          "show",
          "hide",
          "center",
          "maximize",
          "unmaximize",
          "toggle_maximize",
          "unminimize",
          "request_user_attention",
          "set_title",
          "set_size",
          "set_min_size",
          "set_max_size",
          "set_size_constraints",
          "set_position",
          "set_resizable",
          "set_maximizable",
          "set_minimizable",
          "set_closable",
          "set_decorations",
          "set_shadow",
          "set_always_on_top",
          "set_always_on_bottom",
          "set_fullscreen",
          "set_simple_fullscreen",
          "set_focus",
          "set_focusable",
          "set_enabled",
          "set_icon",
          "set_skip_taskbar",
          "set_content_protected",
          "set_visible_on_all_workspaces",
          "set_cursor_grab",
          "set_cursor_visible",
          "set_cursor_icon",
          "set_cursor_position",
          "set_ignore_cursor_events",
          "set_progress_bar",
          "set_badge_count",
          "set_badge_label",
          "set_overlay_icon",
          "set_background_color",
          "set_theme",
          "set_title_bar_style",
          "set_effects",
          "start_resize_dragging",
          "is_always_on_bottom"}},
        // "ask" and "confirm" are kinds of message box: their permissions name the command
        // "message".
        {"dialog", {"message", "save", "open"}, {"ask", "confirm"}},
    };
}

// The three window permissions the page's own title bar needs, beyond the default sets.
constexpr std::array<std::string_view, 3> title_bar_permissions{"allow-close", "allow-minimize",
                                                                "allow-start-dragging"};

// For example, "start_dragging" becomes "start-dragging", giving allow-start-dragging and
// deny-start-dragging, while the command the permission targets keeps its underscores.
std::string permission_name(std::string_view command) {
    std::string name(command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// Only the dialog catalogue remaps, so allow-ask and allow-confirm both allow the command
// "message"; every other command targets itself.
std::string command_of(std::string_view catalogue, std::string_view command) {
    if (catalogue == "dialog" && (command == "ask" || command == "confirm")) return "message";
    return std::string(command);
}

// "core:window" gives "window"; another plugin's catalogue is named after the plugin.
std::string plugin_of(std::string_view catalogue) {
    // The 5 skipped characters are "core:".
    return catalogue.starts_with("core:") ? std::string(catalogue.substr(5))
                                          : std::string(catalogue);
}

// For example, catalogue "core:window" with "start_dragging" gives "plugin:window|start_dragging",
// and "dialog" with "message" gives "plugin:dialog|message".
std::string command_key(std::string_view catalogue, std::string_view command) {
    return "plugin:" + plugin_of(catalogue) + "|" + std::string(command);
}

// map::emplace keeps an existing entry, so a command listed twice in one catalogue keeps its first
// pair. For "ask" the pair is allow-ask and deny-ask, both aimed at "message".
void add_permission_pair(PermissionCatalogue& catalogue, std::string_view command) {
    std::string name = permission_name(command);
    std::string target = command_of(catalogue.name, command);
    catalogue.permissions.emplace(
        "allow-" + name, webshell::Permission{"allow-" + name, {target}, {}, std::nullopt});
    catalogue.permissions.emplace("deny-" + name,
                                  webshell::Permission{"deny-" + name, {}, {target}, std::nullopt});
}

}  // namespace

// Every catalogue gets a set named "default". For "core" its members are copied verbatim as set
// names. For a plugin catalogue each default command becomes "allow-<name>", e.g. "bundle_type"
// gives "allow-bundle-type", the same name add_permission_pair stores, so the set's members
// resolve.
std::map<std::string, PermissionCatalogue> build_permission_catalogues() {
    std::map<std::string, PermissionCatalogue> catalogues;
    for (const auto& data : catalogue_data()) {
        PermissionCatalogue catalogue;
        catalogue.name = std::string(data.name);
        webshell::PermissionSet defaults;
        defaults.identifier = "default";
        for (auto member : data.defaults) {
            defaults.permissions.push_back(
                data.name == "core" ? std::string(member) : "allow-" + permission_name(member));
        }
        catalogue.default_set = std::move(defaults);
        // "core" only gathers other catalogues' default sets; it has no commands of its own.
        if (data.name != "core") {
            for (auto command : data.defaults) add_permission_pair(catalogue, command);
            for (auto command : data.further) add_permission_pair(catalogue, command);
        }
        // Catalogues are keyed by their own name, which build_main_window_access relies on when it
        // looks up "core" and the names cut from core's set.
        catalogues.emplace(catalogue.name, std::move(catalogue));
    }
    return catalogues;
}

Result<MainWindowAccess> build_main_window_access(
    const std::map<std::string, PermissionCatalogue>& catalogues) {
    // The keys: every command allowed by a member of the sets that "core"'s default set names,
    // plus the title bar's three window commands.
    std::vector<std::string> keys;
    // A permission name the catalogue does not hold adds no keys and raises no failure.
    auto allow = [&](const PermissionCatalogue& catalogue, const std::string& permission) {
        auto found = catalogue.permissions.find(permission);
        if (found == catalogue.permissions.end()) return;
        for (const auto& command : found->second.commands_allow)
            keys.push_back(command_key(catalogue.name, command));
    };
    // map::at throws std::out_of_range for an absent name. Every name core's set yields
    // ("core:path" through "core:tray") is built by build_permission_catalogues.
    const auto& core = catalogues.at("core");
    for (const auto& set : core.default_set->permissions) {
        // "core:window:default" names the default set of catalogue "core:window".
        std::string catalogue_name = set.substr(0, set.rfind(':'));
        const auto& catalogue = catalogues.at(catalogue_name);
        // "dialog" is not named in core's set, so none of its commands get keys. Of
        // "core:window"'s further commands, only the title bar's three below are granted.
        for (const auto& member : catalogue.default_set->permissions) allow(catalogue, member);
    }
    for (auto permission : title_bar_permissions)
        allow(catalogues.at("core:window"), std::string(permission));
    // std::unique removes only adjacent repeats, so the sort must come first; it also leaves the
    // keys in text order.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    MainWindowAccess access;
    for (const auto& key : keys) {
        // The pattern is compiled anew for each key. With no keys, nothing compiles, and an empty
        // access is answered without failure.
        auto pattern = webshell::Pattern::compile("main");
        if (!pattern) return fail(pattern.error());
        CommandGrant grant;
        grant.origin = webshell::OriginKind::local;
        grant.windows.push_back(std::move(*pattern));
        access.allowed.emplace(key, std::vector<CommandGrant>{std::move(grant)});
    }
    access.program_commands_need_grants = false;
    return access;
}

Result<webshell::Authority> build_page_authority() {
    // The access is resolved from the catalogues before they are moved into the Authority; the
    // other order would read a moved-from map.
    auto catalogues = build_permission_catalogues();
    auto access = build_main_window_access(catalogues);
    if (!access) return fail(access.error());
    return webshell::Authority(std::move(catalogues), std::move(*access));
}

}  // namespace tovarine::setup
