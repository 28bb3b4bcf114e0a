#pragma once
// The permission gate: which built-in commands a page may call, decided by the calling page's
// origin, its window's label and its web view's label.
//
// Built-in commands are named by keys "plugin:<plugin>|<command>". The program's own commands (keys
// without that prefix) need no grant when a local page calls them, unless the access says so.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace webshell {

// A wildcard pattern: "*" matches any run of characters (also none), "?" any one character,
// "[...]" one character of a set ("[!...]" or "[^...]" negates, "a-z" ranges), "\" takes the next
// character literally. Everything else matches itself, byte for byte.
class Pattern {
  public:
    // Fails on an unclosed "[" or a trailing "\".
    static tovarine::Result<Pattern> compile(std::string_view text);
    bool matches(std::string_view candidate) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// One entry of a plugin's published permission list.
struct Permission {
    std::string identifier;  // "allow-<name>" or "deny-<name>"
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::string> description;
};

struct PermissionSet {
    std::string identifier = "default";
    std::string description;
    std::vector<std::string> permissions;  // members: "<name>" or "<catalogue>:<set>"
};

// The permission list that one plugin publishes.
struct PermissionCatalogue {
    std::string name;  // "core", "core:<plugin>" or a plugin's own name
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;  // by identifier
};

enum class OriginKind { local, remote };

// The page a call comes from: one the shell serves itself, or a remote page with its address.
struct CallOrigin {
    OriginKind kind = OriginKind::local;
    std::string url;  // the page's address (remote pages)

    static CallOrigin local() { return {OriginKind::local, {}}; }
    static CallOrigin remote(std::string url) { return {OriginKind::remote, std::move(url)}; }
};

// One way in which a page may call one command.
struct CommandGrant {
    OriginKind origin = OriginKind::local;
    std::vector<Pattern> remote_urls;  // remote grants: the page's address must match one
    std::vector<Pattern> windows;      // matched against the calling window's label
    std::vector<Pattern> webviews;     // matched against the calling web view's label
    std::optional<std::uint64_t> scope_id;
};

struct ScopeValues {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// The resolved permissions: what a program compiles in, already expanded to command keys.
struct ResolvedAccess {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, ScopeValues> command_scopes;
    std::map<std::string, ScopeValues> global_scopes;  // by plugin
    bool program_commands_need_grants = false;
};

// The command that the page bridge uses to collect data sent over channels; the gate lets it
// through for every page.
inline constexpr std::string_view channel_fetch_command = "plugin:channel|fetch";

// The rejection text of a refused call: "Command <command> not allowed by ACL".
std::string not_allowed_text(std::string_view command);

class Authority {
  public:
    Authority() = default;  // grants nothing
    Authority(std::map<std::string, PermissionCatalogue> catalogues, ResolvedAccess access);

    // Whether the call may run; a refusal carries not_allowed_text(command).
    tovarine::Result<void> check(std::string_view command, std::string_view window_label,
                                 std::string_view webview_label, const CallOrigin& origin) const;

    const std::map<std::string, PermissionCatalogue>& catalogues() const { return catalogues_; }
    const ResolvedAccess& access() const { return access_; }

  private:
    std::map<std::string, PermissionCatalogue> catalogues_;
    ResolvedAccess access_;
};

}  // namespace webshell
