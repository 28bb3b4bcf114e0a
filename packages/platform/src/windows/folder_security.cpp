/*
 * Reads the current process's user and default-owner SIDs, builds a protected user-only security
 * descriptor for new folders, and judges whether an existing folder's owner and access list fit
 * that pattern. current_account reads the process token through token_sid. create_user_only_folder
 * turns user_only_sddl into a descriptor for CreateDirectoryW. is_users_own_folder opens the
 * folder itself, never a link target, reads its descriptor, and passes it to only_user_may_write,
 * which checks each allow entry with may_write. Account keeps SIDs as byte vectors that sid_of
 * reads in place, so an Account must outlive every PSID taken from it.
 */
#include "folder_security.hpp"

#include <aclapi.h>
#include <sddl.h>

namespace tovarine::platform::folder_security {
namespace {

std::optional<std::vector<unsigned char>> token_sid(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    // The first call only learns the needed size; it fails by design with a null buffer.
    DWORD size = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    if (!size || !::GetTokenInformation(token, kind, info.data(), size, &size)) return std::nullopt;
    // The two classes return different structures, each pointing at a SID inside `info`.
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    // The SID lies in `info`, which is freed on return, so its bytes are copied out.
    return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

// The PSID points into the vector and lasts only as long as the vector stays unchanged.
PSID sid_of(const std::vector<unsigned char>& bytes) {
    return const_cast<unsigned char*>(bytes.data());
}

// Rights over a folder that let an account put files in it, change or remove what is there, or
// give itself those rights.
constexpr ACCESS_MASK write_rights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA |
                                     FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool may_write(PSID sid, const Account& account) {
    return ::EqualSid(sid, sid_of(account.user)) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           // Stands for whoever makes a file in the folder: no one but the user can.
           ::IsWellKnownSid(sid, WinCreatorOwnerSid);
}

}  // namespace

std::optional<Account> current_account() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    auto user = token_sid(token, TokenUser);
    auto owner = token_sid(token, TokenOwner);
    ::CloseHandle(token);
    if (!user || !owner) return std::nullopt;
    return Account{std::move(*user), std::move(*owner)};
}

std::wstring user_only_sddl(const Account& account) {
    LPWSTR user = nullptr;
    if (!::ConvertSidToStringSidW(sid_of(account.user), &user)) return {};
    // For a user SID S, this yields "O:SD:P(A;OICI;FA;;;S)": P blocks entries inherited from the
    // parent, and OICI passes the entry to the files and subfolders made inside.
    std::wstring sddl = L"O:" + std::wstring(user) + L"D:P(A;OICI;FA;;;" + user + L")";
    ::LocalFree(user);
    return sddl;
}

bool only_user_may_write(PSECURITY_DESCRIPTOR descriptor, const Account& account) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner) return false;
    // An elevated administrator's folders are owned by the Administrators group, so the default
    // owner also counts.
    if (!::EqualSid(owner, sid_of(account.user)) &&
        !::EqualSid(owner, sid_of(account.default_owner)))
        return false;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    // A descriptor with no access list grants everyone every right, so it fails.
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Deny entries only take rights away.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        // Any other kind of entry (object, callback, conditional) is not one this program makes.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // An entry applies to the folder or, inherited, to the files made in it; neither may let
        // another account write.
        if ((allowed->Mask & write_rights) && !may_write(sid, account)) return false;
    }
    // An empty list, with AceCount 0, passes because it grants no one anything.
    return true;
}

DWORD create_user_only_folder(const std::wstring& path, const Account& account) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            user_only_sddl(account).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return ::GetLastError();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // The error code is taken before LocalFree, which could change the thread's last error.
    const DWORD code =
        ::CreateDirectoryW(path.c_str(), &attributes) ? ERROR_SUCCESS : ::GetLastError();
    ::LocalFree(descriptor);
    return code;
}

bool is_users_own_folder(const std::wstring& path, const Account& account) {
    // BACKUP_SEMANTICS is needed to open a directory, and OPEN_REPARSE_POINT opens a link itself
    // so that its attributes show it.
    HANDLE h = ::CreateFileW(
        path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Both reads use one handle, so the attributes and the descriptor describe the same object.
    const bool read =
        ::GetFileInformationByHandle(h, &info) &&
        ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS;
    ::CloseHandle(h);
    const bool own = read && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                     only_user_may_write(descriptor, account);
    if (descriptor) ::LocalFree(descriptor);
    return own;
}

}  // namespace tovarine::platform::folder_security
