// The permission catalogues, the grant of window "main", and the gate's decisions with them.

#include <gtest/gtest.h>

#include "permissions.hpp"

namespace tovarine::setup {
namespace {

// The 95 keys granted to window "main", each written as plugin:<plugin>|<command> and kept in
// sorted order. They are compared with the iteration order of access->allowed, so that map must
// list its keys in this same order.
const std::vector<std::string> granted_keys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|toolkit_version",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
};

TEST(Permissions, CataloguesHoldPairedPermissionsAndTheirDefaultSets) {
    auto catalogues = build_permission_catalogues();
    // Each entry is a catalogue name with its permission count and the size of its default set.
    // Every count is even because each allow permission has a deny twin.
    const std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> sizes = {
        {"core", {0, 9}},           {"core:app", {32, 8}},   {"core:event", {8, 4}},
        {"core:image", {10, 5}},    {"core:menu", {44, 22}}, {"core:path", {16, 8}},
        {"core:resources", {2, 1}}, {"core:tray", {24, 12}}, {"core:webview", {36, 4}},
        {"core:window", {158, 28}}, {"dialog", {10, 3}},
    };
    // No other catalogues exist.
    ASSERT_EQ(catalogues.size(), sizes.size());
    std::size_t allow = 0;
    std::size_t deny = 0;
    auto it = catalogues.begin();
    for (const auto& [name, counts] : sizes) {
        // Catalogues iterate in name order.
        ASSERT_EQ(it->first, name);  // build order is also name order
        const auto& catalogue = it->second;
        EXPECT_EQ(catalogue.name, name);
        EXPECT_EQ(catalogue.permissions.size(), counts.first) << name;
        ASSERT_TRUE(catalogue.default_set) << name;
        EXPECT_EQ(catalogue.default_set->identifier, "default");
        EXPECT_EQ(catalogue.default_set->description, "");
        EXPECT_EQ(catalogue.default_set->permissions.size(), counts.second) << name;
        for (const auto& [id, permission] : catalogue.permissions) {
            EXPECT_EQ(id, permission.identifier);
            // No permission carries a description.
            EXPECT_FALSE(permission.description);
            if (id.starts_with("allow-")) {
                ++allow;
                // An allow permission allows exactly one command.
                ASSERT_EQ(permission.commands_allow.size(), 1u) << id;
                EXPECT_TRUE(permission.commands_deny.empty()) << id;
                // Each allow has its deny twin for the same command.
                auto twin = catalogue.permissions.find("deny-" + id.substr(6));
                ASSERT_NE(twin, catalogue.permissions.end()) << id;
                EXPECT_EQ(twin->second.commands_deny, permission.commands_allow);
                EXPECT_TRUE(twin->second.commands_allow.empty());
            } else {
                ++deny;
                // Every other identifier must begin with "deny-".
                EXPECT_TRUE(id.starts_with("deny-")) << id;
            }
        }
        // Every default member names a permission of the catalogue ("core" names other sets).
        for (const auto& member : catalogue.default_set->permissions) {
            // The defaults of "core" are references to the other catalogues' default sets, not to
            // its own permissions.
            if (name == "core") {
                EXPECT_TRUE(member.starts_with("core:") && member.ends_with(":default")) << member;
            } else {
                EXPECT_TRUE(catalogue.permissions.contains(member)) << name << " " << member;
            }
        }
        ++it;
    }
    // The permission counts add up to 340 (0+32+8+10+44+16+2+24+36+158+10), split evenly into 170
    // allows and 170 denies.
    EXPECT_EQ(allow, 170u);
    EXPECT_EQ(deny, 170u);

    const auto& window = catalogues.at("core:window").permissions;
    // Permission identifiers use hyphens, while command names keep their underscores.
    EXPECT_EQ(window.at("allow-start-dragging").commands_allow,
              std::vector<std::string>{"start_dragging"});
    EXPECT_EQ(window.at("deny-get-all-windows").commands_deny,
              std::vector<std::string>{"get_all_windows"});
    const auto& dialog = catalogues.at("dialog");
    // Several dialog permissions, such as ask and confirm, map to the same command, "message".
    EXPECT_EQ(dialog.permissions.at("allow-ask").commands_allow,
              std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.permissions.at("deny-confirm").commands_deny,
              std::vector<std::string>{"message"});
    const std::vector<std::string> dialog_defaults{"allow-message", "allow-save", "allow-open"};
    // The comparison is between vectors, so the order of the default set matters too.
    EXPECT_EQ(dialog.default_set->permissions, dialog_defaults);
    const std::vector<std::string> core_defaults{
        "core:path:default",      "core:event:default", "core:window:default",
        "core:webview:default",   "core:app:default",   "core:image:default",
        "core:resources:default", "core:menu:default",  "core:tray:default"};
    EXPECT_EQ(catalogues.at("core").default_set->permissions, core_defaults);
    // Only one position of the core:app default set is pinned.
    EXPECT_EQ(catalogues.at("core:app").default_set->permissions[2], "allow-toolkit-version");
}

TEST(Permissions, MainWindowAccessGrantsExactlyTheListedKeys) {
    auto access = build_main_window_access(build_permission_catalogues());
    // Building the access from the catalogues must succeed.
    ASSERT_TRUE(access);
    std::vector<std::string> keys;
    for (const auto& [key, grants] : access->allowed) {
        keys.push_back(key);
        // Each key has exactly one grant. It is for local pages and for window "main" only, with
        // no webviews, no remote URLs and no scope.
        ASSERT_EQ(grants.size(), 1u) << key;
        const auto& grant = grants[0];
        EXPECT_EQ(grant.origin, webshell::OriginKind::local);
        ASSERT_EQ(grant.windows.size(), 1u);
        EXPECT_EQ(grant.windows[0].text(), "main");
        EXPECT_TRUE(grant.webviews.empty());
        EXPECT_TRUE(grant.remote_urls.empty());
        EXPECT_FALSE(grant.scope_id);
    }
    EXPECT_EQ(keys.size(), 95u);
    EXPECT_EQ(keys, granted_keys);
    // The grant has no denials and no scopes. Program commands need no grants, which fits the next
    // test, where the wizard's commands run locally although no key lists them.
    EXPECT_TRUE(access->denied.empty());
    EXPECT_TRUE(access->command_scopes.empty());
    EXPECT_TRUE(access->global_scopes.empty());
    EXPECT_FALSE(access->program_commands_need_grants);
}

TEST(Permissions, PageAuthorityDecisions) {
    auto authority = build_page_authority();
    ASSERT_TRUE(authority);
    const auto local = webshell::CallOrigin::local();
    const auto remote = webshell::CallOrigin::remote("https://example.com/");
    // The window name is passed as both the window label and the webview label. The origin is
    // local unless another one is given.
    auto runs = [&](const char* key, const char* window = "main",
                    const webshell::CallOrigin* origin = nullptr) {
        return authority->check(key, window, window, origin ? *origin : local).has_value();
    };
    for (const char* key :
         {"plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
          "plugin:event|listen", "plugin:event|unlisten"}) {
        // Each of these keys is in granted_keys.
        EXPECT_TRUE(runs(key)) << key;
    }
    for (const char* key : {"plugin:window|maximize", "plugin:window|hide", "plugin:window|show",
                            "plugin:window|set_title", "plugin:dialog|message",
                            "plugin:dialog|open", "plugin:window|Close"}) {
        auto refused = authority->check(key, "main", "main", local);
        ASSERT_FALSE(refused) << key;
        // A refusal carries the text "Command <key> not allowed by ACL".
        EXPECT_EQ(refused.error(), std::string("Command ") + key + " not allowed by ACL");
    }
    for (const char* command : {"places", "pick_folder", "brell_state", "install_brell",
                                "open_brell", "open_notices", "open_url"}) {
        EXPECT_TRUE(runs(command)) << command;
        // The wizard's commands run only for a local origin.
        EXPECT_FALSE(runs(command, "main", &remote)) << command;
    }
    EXPECT_FALSE(runs("plugin:window|close", "main", &remote));
    // plugin:channel|fetch passes even from a remote origin, and although it is not among the
    // granted keys.
    EXPECT_TRUE(runs("plugin:channel|fetch", "main", &remote));
    EXPECT_FALSE(runs("plugin:window|close", "other"));
    // The window label must be exactly "main"; another name or another letter case is refused.
    EXPECT_FALSE(runs("plugin:event|listen", "Main"));
}

}  // namespace
}  // namespace tovarine::setup
