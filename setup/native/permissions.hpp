#pragma once
// The page's permissions: the permission lists the shell's core plugins and the dialog plugin
// publish, and the grant of the page in window "main", already resolved to command keys.
//
// The page shown in window "main", served by the shell itself, may call the commands of the nine
// core default sets plus the window's close, minimize and start_dragging; no dialog command; the
// program's own commands need no grant.

#include <map>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "webshell/acl.hpp"

namespace tovarine::setup {

using PermissionCatalogue = webshell::PermissionCatalogue;
using CommandGrant = webshell::CommandGrant;
// The resolved grant of window "main".
using MainWindowAccess = webshell::ResolvedAccess;

// The 11 catalogues by name: "core", the nine "core:<plugin>" ones and "dialog".
std::map<std::string, PermissionCatalogue> build_permission_catalogues();

// The grant of window "main" resolved from those catalogues: 95 command keys, each with one local
// grant for the window pattern "main". Fails only when the pattern does not compile.
Result<MainWindowAccess> build_main_window_access(
    const std::map<std::string, PermissionCatalogue>& catalogues);

// The catalogues and the grant together, as the shell's permission authority.
Result<webshell::Authority> build_page_authority();

}  // namespace tovarine::setup
