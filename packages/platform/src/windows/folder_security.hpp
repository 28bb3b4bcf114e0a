#pragma once
// Who may write to a folder of the program's own on Windows (see private_folder): the folder's
// owner and access list, judged against the current user's account.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tovarine::platform::folder_security {

// The SIDs of the account the program runs as: the user's, and the default owner of what it creates
// (the user's own SID, or the Administrators group for an elevated administrator).
struct Account {
    std::vector<unsigned char> user;
    std::vector<unsigned char> default_owner;
};

std::optional<Account> current_account();

// SDDL of a folder of the user's alone: owned by the user, with one entry giving the user every
// right, inherited by what the folder holds, and nothing inherited from the folder above.
std::wstring user_only_sddl(const Account& account);

// Whether a folder's descriptor (its owner and access list) is one this program could have made
// for the account: owned by the user or the account's default owner, with an access list that
// lets no account but the user write to the folder or, inherited, to the files made in it. The
// system and the administrators, who can take any folder anyway, may hold rights, as they do in a
// user's own temporary folder. No access list at all lets everyone in.
bool only_user_may_write(PSECURITY_DESCRIPTOR descriptor, const Account& account);

// Makes the folder with the user-only descriptor; ERROR_SUCCESS or the system's error code.
DWORD create_user_only_folder(const std::wstring& path, const Account& account);

// Whether the folder at `path` is a folder (not a link to one elsewhere) whose descriptor passes
// only_user_may_write.
bool is_users_own_folder(const std::wstring& path, const Account& account);

}  // namespace tovarine::platform::folder_security
